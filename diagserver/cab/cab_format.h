// The Microsoft cabinet file format as this writer and its header reader use it: the signature,
// flags and markers, the fixed layouts of the header, folder, file and data records (all little
// endian, no padding), their encoders, and the data block checksum.
// Safe for concurrent use: constants and pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace harrowd::cab {

inline constexpr uint8_t kSignature[4] = {'M', 'S', 'C', 'F'};
inline constexpr uint8_t kVersionMinor = 3;
inline constexpr uint8_t kVersionMajor = 1;

// Header flags.
inline constexpr uint16_t kFlagPrevCabinet = 0x0001;
inline constexpr uint16_t kFlagNextCabinet = 0x0002;
inline constexpr uint16_t kFlagReservePresent = 0x0004;

// Folder compression types.
inline constexpr uint16_t kCompressNone = 0;
inline constexpr uint16_t kCompressMszip = 1;

// A file's folder index when its data is not all in this cabinet.
inline constexpr uint16_t kFolderContinuedFromPrev = 0xFFFD;
inline constexpr uint16_t kFolderContinuedToNext = 0xFFFE;
inline constexpr uint16_t kFolderContinuedPrevAndNext = 0xFFFF;

// File attributes.
inline constexpr uint16_t kAttribReadOnly = 0x01;
inline constexpr uint16_t kAttribHidden = 0x02;
inline constexpr uint16_t kAttribSystem = 0x04;
inline constexpr uint16_t kAttribArchive = 0x20;
inline constexpr uint16_t kAttribExecute = 0x40;
inline constexpr uint16_t kAttribNameIsUtf = 0x80;

// An MSZIP data block: "CK" then one raw deflate stream of at most 32 KiB of input.
inline constexpr uint8_t kMszipSignature[2] = {'C', 'K'};
inline constexpr size_t kMaxBlockInput = 32768;
// Names in the header (cabinet, disk and file names) are at most this long, without their NUL.
inline constexpr size_t kMaxNameLength = 255;

// CFHEADER without reserve fields: offsets of its fields.
struct HeaderLayout {
  static constexpr size_t kSignature = 0;
  static constexpr size_t kCabinetSize = 8;
  static constexpr size_t kFilesOffset = 16;
  static constexpr size_t kVersionMinor = 24;
  static constexpr size_t kVersionMajor = 25;
  static constexpr size_t kFolders = 26;
  static constexpr size_t kFiles = 28;
  static constexpr size_t kFlags = 30;
  static constexpr size_t kSetId = 32;
  static constexpr size_t kCabinetIndex = 34;
  static constexpr size_t kSize = 36;
};
static_assert(HeaderLayout::kCabinetIndex + 2 == HeaderLayout::kSize);

// CFFOLDER without reserve.
struct FolderLayout {
  static constexpr size_t kDataOffset = 0;
  static constexpr size_t kBlocks = 4;
  static constexpr size_t kCompression = 6;
  static constexpr size_t kSize = 8;
};
static_assert(FolderLayout::kCompression + 2 == FolderLayout::kSize);

// CFFILE, followed by the NUL-terminated name.
struct FileLayout {
  static constexpr size_t kSize = 0;
  static constexpr size_t kFolderOffset = 4;
  static constexpr size_t kFolder = 8;
  static constexpr size_t kDate = 10;
  static constexpr size_t kTime = 12;
  static constexpr size_t kAttribs = 14;
  static constexpr size_t kFixedSize = 16;
};
static_assert(FileLayout::kAttribs + 2 == FileLayout::kFixedSize);

// CFDATA without reserve, followed by the block's bytes.
struct DataLayout {
  static constexpr size_t kChecksum = 0;
  static constexpr size_t kCompressedSize = 4;
  static constexpr size_t kUncompressedSize = 6;
  static constexpr size_t kFixedSize = 8;
};
static_assert(DataLayout::kUncompressedSize + 2 == DataLayout::kFixedSize);

struct HeaderFields {
  uint32_t cabinetSize = 0;
  uint32_t filesOffset = 0;
  uint16_t folders = 0;
  uint16_t files = 0;
  uint16_t flags = 0;
  uint16_t setId = 0;
  uint16_t cabinetIndex = 0;
};

struct FolderFields {
  uint32_t dataOffset = 0;
  uint16_t blocks = 0;
  uint16_t compression = kCompressMszip;
};

struct FileFields {
  uint32_t size = 0;
  uint32_t folderOffset = 0;
  uint16_t folder = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t attribs = 0;
};

void PutU16(uint8_t* at, uint16_t value);
void PutU32(uint8_t* at, uint32_t value);
uint16_t GetU16(const uint8_t* at);
uint32_t GetU32(const uint8_t* at);

void EncodeHeader(const HeaderFields& header, uint8_t out[HeaderLayout::kSize]);
void EncodeFolder(const FolderFields& folder, uint8_t out[FolderLayout::kSize]);
void EncodeFile(const FileFields& file, uint8_t out[FileLayout::kFixedSize]);

HeaderFields DecodeHeader(const uint8_t in[HeaderLayout::kSize]);
FolderFields DecodeFolder(const uint8_t in[FolderLayout::kSize]);
FileFields DecodeFile(const uint8_t in[FileLayout::kFixedSize]);

// The checksum of a data record: over the block's bytes, then over its two size fields, each
// folded in 32-bit little-endian words with the odd trailing bytes taken high byte first.
uint32_t DataChecksum(std::span<const uint8_t> block, uint16_t compressedSize,
                      uint16_t uncompressedSize);

}  // namespace harrowd::cab
