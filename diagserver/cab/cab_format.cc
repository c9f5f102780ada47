/*
 * Converts cabinet records between field structs and their little-endian bytes, and computes the
 * data block checksum. The encoders and decoders place each field by the layout offsets through
 * the Put and Get helpers, byte by byte, so neither host byte order nor alignment matters. Buffers
 * are the caller's and must hold the full fixed size of the record.
 */
#include "diagserver/cab/cab_format.h"

#include <cstring>

namespace harrowd::cab {

void PutU16(uint8_t* at, uint16_t value) {
  // Low byte first: 0x1234 is stored as 34 12.
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* at, uint32_t value) {
  PutU16(at, static_cast<uint16_t>(value));
  PutU16(at + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t GetU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

uint32_t GetU32(const uint8_t* at) {
  // The cast comes before the shift because a uint16_t promotes to int, where a high half of
  // 0x8000 or more would overflow into the sign bit.
  return GetU16(at) | static_cast<uint32_t>(GetU16(at + 2)) << 16;
}

void EncodeHeader(const HeaderFields& header, uint8_t out[HeaderLayout::kSize]) {
  // Bytes 4-7, 12-15 and 20-23 have no field here, and this is what makes them zero.
  std::memset(out, 0, HeaderLayout::kSize);
  std::memcpy(out + HeaderLayout::kSignature, kSignature, sizeof kSignature);
  PutU32(out + HeaderLayout::kCabinetSize, header.cabinetSize);
  PutU32(out + HeaderLayout::kFilesOffset, header.filesOffset);
  out[HeaderLayout::kVersionMinor] = kVersionMinor;
  out[HeaderLayout::kVersionMajor] = kVersionMajor;
  PutU16(out + HeaderLayout::kFolders, header.folders);
  PutU16(out + HeaderLayout::kFiles, header.files);
  PutU16(out + HeaderLayout::kFlags, header.flags);
  PutU16(out + HeaderLayout::kSetId, header.setId);
  PutU16(out + HeaderLayout::kCabinetIndex, header.cabinetIndex);
}

void EncodeFolder(const FolderFields& folder, uint8_t out[FolderLayout::kSize]) {
  // No clearing is needed: the three fields fill all 8 bytes.
  PutU32(out + FolderLayout::kDataOffset, folder.dataOffset);
  PutU16(out + FolderLayout::kBlocks, folder.blocks);
  PutU16(out + FolderLayout::kCompression, folder.compression);
}

void EncodeFile(const FileFields& file, uint8_t out[FileLayout::kFixedSize]) {
  PutU32(out + FileLayout::kSize, file.size);
  PutU32(out + FileLayout::kFolderOffset, file.folderOffset);
  PutU16(out + FileLayout::kFolder, file.folder);
  PutU16(out + FileLayout::kDate, file.date);
  PutU16(out + FileLayout::kTime, file.time);
  PutU16(out + FileLayout::kAttribs, file.attribs);
}

HeaderFields DecodeHeader(const uint8_t in[HeaderLayout::kSize]) {
  // The signature and version bytes are not looked at or returned.
  HeaderFields header;
  header.cabinetSize = GetU32(in + HeaderLayout::kCabinetSize);
  header.filesOffset = GetU32(in + HeaderLayout::kFilesOffset);
  header.folders = GetU16(in + HeaderLayout::kFolders);
  header.files = GetU16(in + HeaderLayout::kFiles);
  header.flags = GetU16(in + HeaderLayout::kFlags);
  header.setId = GetU16(in + HeaderLayout::kSetId);
  header.cabinetIndex = GetU16(in + HeaderLayout::kCabinetIndex);
  return header;
}

FolderFields DecodeFolder(const uint8_t in[FolderLayout::kSize]) {
  // The values are matched to FolderFields by position, so this order must follow the struct's
  // declaration.
  return {GetU32(in + FolderLayout::kDataOffset), GetU16(in + FolderLayout::kBlocks),
          GetU16(in + FolderLayout::kCompression)};
}

FileFields DecodeFile(const uint8_t in[FileLayout::kFixedSize]) {
  return {GetU32(in + FileLayout::kSize),   GetU32(in + FileLayout::kFolderOffset),
          GetU16(in + FileLayout::kFolder), GetU16(in + FileLayout::kDate),
          GetU16(in + FileLayout::kTime),   GetU16(in + FileLayout::kAttribs)};
}

uint32_t DataChecksum(std::span<const uint8_t> block, uint16_t compressedSize,
                      uint16_t uncompressedSize) {
  uint32_t sum = 0;
  const size_t words = block.size() / 4;
  for (size_t i = 0; i < words; ++i) sum ^= GetU32(block.data() + 4 * i);
  uint32_t tail = 0;
  // Up to three bytes remain. 01 02 03 give 0x010203, where a little-endian read would give
  // 0x030201.
  for (size_t i = 4 * words; i < block.size(); ++i) tail = tail << 8 | block[i];
  sum ^= tail;
  // The sizes form one word, as they lie in the record. With those three bytes as the whole block,
  // compressed size 3 and uncompressed size 5 give 0x00050003, and the result is 0x00040200.
  return sum ^ (compressedSize | static_cast<uint32_t>(uncompressedSize) << 16);
}

}  // namespace harrowd::cab
