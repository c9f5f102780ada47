/*
 * Decodes a cabinet's headers in one forward pass over bytes held in memory. A cursor hands out
 * pointers into those bytes and refuses any step past their end, so the decoding steps share only
 * its position and the output struct. The order is fixed: the header's flags decide whether
 * reserve sizes and neighbour names follow, and its counts drive the folder and file loops. The
 * first step that fails ends the decoding with a reason.
 */
#include "diagserver/cab/cab_reader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace harrowd {
namespace {

// A cursor over the header bytes that refuses to pass their end.
class HeaderCursor {
 public:
  explicit HeaderCursor(const std::string& bytes) : m_bytes(bytes) {}

  const uint8_t* Take(size_t size) {
    // Subtracting from the size, not adding to the position, avoids overflow, but holds only while
    // m_at is at most the size. With 100 bytes and m_at at 90, Take(10) succeeds, while Take(11)
    // returns null and leaves m_at at 90.
    if (size > m_bytes.size() - m_at) return nullptr;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(m_bytes.data()) + m_at;
    m_at += size;
    return at;
  }

  bool Skip(size_t size) { return Take(size) != nullptr; }

  // A NUL-terminated name of at most 255 bytes.
  bool Name(std::string* name) {
    const size_t end = m_bytes.find('\0', m_at);
    // The limit leaves out the NUL, and an empty name is accepted.
    if (end == std::string::npos || end - m_at > cab::kMaxNameLength) return false;
    name->assign(m_bytes, m_at, end - m_at);
    m_at = end + 1;
    return true;
  }

  // Unchecked: call Within first, or the subtraction in Take wraps round.
  void Seek(size_t at) { m_at = at; }
  bool Within(size_t at) const { return at <= m_bytes.size(); }

 private:
  const std::string& m_bytes;
  size_t m_at = 0;
};

bool Refuse(std::string* why, const char* text) {
  *why = text;
  return false;
}

// The reserve sizes that follow the fixed header when its flag asks for them.
bool ReadReserve(HeaderCursor* cursor, size_t* folderReserve) {
  const uint8_t* sizes = cursor->Take(4);
  if (sizes == nullptr) return false;
  *folderReserve = sizes[2];
  // The header's own reserve is skipped here; the folder reserve recurs after each folder record,
  // so ReadFolders skips it.
  return cursor->Skip(cab::GetU16(sizes));
}

bool ReadNames(HeaderCursor* cursor, CabinetHeaders* out) {
  const uint16_t flags = out->header.flags;
  // The previous cabinet's names come before the next one's, so they must be consumed first.
  if ((flags & cab::kFlagPrevCabinet) &&
      (!cursor->Name(&out->prevCabinet) || !cursor->Name(&out->prevDisk))) {
    return false;
  }
  return !(flags & cab::kFlagNextCabinet) ||
         (cursor->Name(&out->nextCabinet) && cursor->Name(&out->nextDisk));
}

bool ReadFolders(HeaderCursor* cursor, size_t reserve, CabinetHeaders* out) {
  for (uint16_t i = 0; i < out->header.folders; ++i) {
    const uint8_t* folder = cursor->Take(cab::FolderLayout::kSize);
    if (folder == nullptr || !cursor->Skip(reserve)) return false;
    out->folders.push_back(cab::DecodeFolder(folder));
  }
  return true;
}

bool ReadFiles(HeaderCursor* cursor, CabinetHeaders* out) {
  // The count is not trusted for allocation: each entry must first be found in the bytes.
  for (uint16_t i = 0; i < out->header.files; ++i) {
    const uint8_t* file = cursor->Take(cab::FileLayout::kFixedSize);
    CabinetEntry entry;
    if (file == nullptr || !cursor->Name(&entry.name)) return false;
    entry.fields = cab::DecodeFile(file);
    out->files.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

// On failure `out` may keep what was decoded before the bad part.
bool DecodeCabinetHeaders(const std::string& bytes, CabinetHeaders* out, std::string* why) {
  *out = CabinetHeaders();
  HeaderCursor cursor(bytes);
  const uint8_t* fixed = cursor.Take(cab::HeaderLayout::kSize);
  if (fixed == nullptr) return Refuse(why, "too short for a cabinet header");
  if (std::memcmp(fixed, cab::kSignature, sizeof cab::kSignature) != 0) {
    return Refuse(why, "not a cabinet file");
  }
  out->header = cab::DecodeHeader(fixed);
  size_t folderReserve = 0;
  if ((out->header.flags & cab::kFlagReservePresent) && !ReadReserve(&cursor, &folderReserve)) {
    return Refuse(why, "reserve sizes past the end");
  }
  if (!ReadNames(&cursor, out)) return Refuse(why, "damaged cabinet or disk name");
  if (!ReadFolders(&cursor, folderReserve, out)) return Refuse(why, "folders past the end");
  // An offset equal to the size passes, which suits a cabinet without files; with files, the first
  // Take then fails.
  if (!cursor.Within(out->header.filesOffset)) return Refuse(why, "file entries past the end");
  cursor.Seek(out->header.filesOffset);
  if (!ReadFiles(&cursor, out)) return Refuse(why, "damaged file entry");
  return true;
}

bool ReadCabinetHeaders(const std::string& path, CabinetHeaders* out, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return Refuse(why, std::strerror(errno));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Refuse(why, "read error");
  return DecodeCabinetHeaders(bytes, out, why);
}

}  // namespace harrowd
