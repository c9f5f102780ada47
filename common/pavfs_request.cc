/*
 * Both ends of the exchange meet here: the requesting side lays out a block, the driver's side
 * checks and decodes it, and the answer goes back into the same buffer, where the requester reads
 * the status first and the texts after it. Words are copied in and out at byte offsets counted
 * from the start of the buffer. Text is converted between UTF-8 and little-endian UTF-16.
 */
#include "common/pavfs_request.h"

#include <cstring>
#include <optional>

#include "platform/host.h"
#include "platform/utf16.h"

namespace {

constexpr size_t kArgsAt = offsetof(PavfsApiBlock, arguments);
constexpr size_t kFileSetAt = sizeof(PavfsApiBlock);
constexpr size_t kRootAt = kFileSetAt + kPavfsFileSetArea;
// With a 52-byte block, a 34-byte name area and 520 bytes of root, the name starts at 52, the root
// at 86, and the whole buffer is 606 bytes.
constexpr size_t kQueryDriveSize = kRootAt + 2 * kPavfsRootChars;

template <typename T>
T ReadAt(std::span<const std::byte> buffer, size_t at) {
  T value;
  // A byte copy works at unaligned positions too. Nothing is bounds-checked here, so the caller
  // must already know that `at` plus the size of T lies inside the buffer.
  std::memcpy(&value, buffer.data() + at, sizeof value);
  return value;
}

template <typename T>
void WriteAt(std::span<std::byte> buffer, size_t at, const T& value) {
  std::memcpy(buffer.data() + at, &value, sizeof value);
}

std::vector<std::byte> NewBlock(uint32_t function, size_t size) {
  // The vector starts zeroed, so areas the driver leaves alone read back as empty text. `size`
  // must be at least that of the block.
  std::vector<std::byte> buffer(size);
  const PavfsApiBlock block{kPavfsApiVersion, function, 0, {}};
  WriteAt(std::span(buffer), 0, block);
  return buffer;
}

std::span<const uint8_t> Bytes(std::span<const std::byte> buffer, size_t at, size_t size) {
  return {reinterpret_cast<const uint8_t*>(buffer.data()) + at, size};
}

// The wide characters of the area up to its first zero character.
std::span<const uint8_t> UntilZero(std::span<const uint8_t> area) {
  // Only a unit with both bytes zero ends the text: "A" is 41 00 and counts as one. Without such a
  // unit the whole area is taken.
  size_t units = 0;
  while (2 * units + 1 < area.size() && (area[2 * units] != 0 || area[2 * units + 1] != 0)) ++units;
  return area.first(2 * units);
}

bool ReadCountedName(std::span<const std::byte> buffer, size_t at, std::string* out) {
  const uint16_t bytes = ReadAt<uint16_t>(buffer, at);
  // The count is in bytes and comes from the other side; above 32 the read would run on into the
  // root area.
  if (bytes > 2 * kPavfsFileSetChars) return false;
  return platform::ReadUtf16Le(Bytes(buffer, at + 2, bytes), std::string::npos, out);
}

// Writes `text` as wide characters into `area` of `capacity` characters; its length in
// characters, or nothing when it does not fit.
std::optional<size_t> WriteWide(std::span<std::byte> buffer, size_t at, size_t capacity, const std::string& text) {
  const std::optional<size_t> units = platform::Utf16Units(text);
  // Capacity counts UTF-16 units, so a character outside the basic plane uses two of them.
  if (!units || *units > capacity) return std::nullopt;
  platform::WriteUtf16Le(text, {reinterpret_cast<uint8_t*>(buffer.data()) + at, 2 * *units});
  return units;
}

bool ParseQueryDrive(std::span<const std::byte> buffer, PavfsRequest* request) {
  const auto args = ReadAt<PavfsQueryDriveArgs>(buffer, kArgsAt);
  // Only the fixed layout passes, which lets WriteQueryDriveAnswer use the constant offsets
  // without reading the arguments again.
  if (args.fileSetAt != kFileSetAt || args.rootAt != kRootAt || buffer.size() != kQueryDriveSize) return false;
  request->letter = static_cast<char>(args.letter);
  return true;
}

bool ParseBypass(std::span<const std::byte> buffer, PavfsRequest* request) {
  const auto args = ReadAt<PavfsBypassArgs>(buffer, kArgsAt);
  if (args.pathAt != sizeof(PavfsApiBlock) || args.bypass > 1) return false;
  // Halving the remaining room avoids doubling a 32-bit length, where 0x80000000 would wrap to 0.
  // In a 60-byte buffer 8 bytes follow the block, so at most 4 characters pass.
  if (args.pathLength > (buffer.size() - args.pathAt) / 2) return false;
  request->bypass = args.bypass == 1;
  return platform::ReadUtf16Le(Bytes(buffer, args.pathAt, 2 * size_t{args.pathLength}), std::string::npos,
                               &request->path);
}

}  // namespace

std::vector<std::byte> BuildQueryDrive(char letter) {
  std::vector<std::byte> buffer = NewBlock(PAVFS_API_QUERY_DRIVE, kQueryDriveSize);
  const PavfsQueryDriveArgs args{static_cast<uint8_t>(letter), {}, kFileSetAt, kRootAt};
  WriteAt(std::span(buffer), kArgsAt, args);
  return buffer;
}

bool BuildBypassFileSecurity(const std::string& path, bool bypass, std::vector<std::byte>* buffer) {
  const std::optional<size_t> units = platform::Utf16Units(path);
  if (!units) return false;
  *buffer = NewBlock(PAVFS_API_BYPASS_FILE_SECURITY_W, sizeof(PavfsApiBlock) + 2 * *units);
  const PavfsBypassArgs args{sizeof(PavfsApiBlock), static_cast<uint32_t>(*units), static_cast<uint8_t>(bypass)};
  WriteAt(std::span(*buffer), kArgsAt, args);
  // The result needs no check, because the capacity is the count just taken from the same path.
  WriteWide(*buffer, sizeof(PavfsApiBlock), *units, path);
  return true;
}

uint32_t AnsweredStatus(std::span<const std::byte> buffer) {
  if (buffer.size() < sizeof(PavfsApiBlock)) return kPavfsUnreachable;
  return ReadAt<uint32_t>(buffer, offsetof(PavfsApiBlock, status));
}

bool ReadQueryDriveAnswer(std::span<const std::byte> buffer, std::string* fileSet, std::string* root) {
  if (buffer.size() != kQueryDriveSize) return false;
  // The name is read before the root, so on false `fileSet` may already have changed.
  return ReadCountedName(buffer, kFileSetAt, fileSet) &&
         platform::ReadUtf16Le(UntilZero(Bytes(buffer, kRootAt, 2 * kPavfsRootChars)), std::string::npos, root);
}

bool ParsePavfsRequest(std::span<const std::byte> buffer, PavfsRequest* request) {
  // This check must come first: the argument reads in both parsers and the subtraction in
  // ParseBypass rely on a whole block being present.
  if (buffer.size() < sizeof(PavfsApiBlock)) return false;
  const auto block = ReadAt<PavfsApiBlock>(buffer, 0);
  if (block.version != kPavfsApiVersion) return false;
  request->function = block.function;
  if (block.function == PAVFS_API_QUERY_DRIVE) return ParseQueryDrive(buffer, request);
  if (block.function == PAVFS_API_BYPASS_FILE_SECURITY_W) return ParseBypass(buffer, request);
  return false;
}

bool WriteQueryDriveAnswer(std::span<std::byte> buffer, const std::string& fileSet, const std::string& root) {
  // Working on a copy keeps the received buffer unchanged when the name fits but the root does
  // not.
  std::vector<std::byte> answer(buffer.begin(), buffer.end());
  const std::optional<size_t> nameUnits = WriteWide(answer, kFileSetAt + 2, kPavfsFileSetChars, fileSet);
  // The root keeps room for its terminating zero character.
  if (!nameUnits || !WriteWide(answer, kRootAt, kPavfsRootChars - 1, root)) return false;
  // The stored count is in bytes, so a name of 5 units is recorded as 10.
  WriteAt(std::span(answer), kFileSetAt, static_cast<uint16_t>(2 * *nameUnits));
  std::memcpy(buffer.data(), answer.data(), answer.size());
  WriteAnswerStatus(buffer, 0);
  return true;
}

void WriteAnswerStatus(std::span<std::byte> buffer, uint32_t status) {
  WriteAt(buffer, offsetof(PavfsApiBlock, status), status);
}

std::string PooledDriveFolder(char letter) {
  return platform::MachineRoot().append("/drives/").append(1, letter);
}
