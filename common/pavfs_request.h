// The request block of the pooled file system driver's API device "\\.\PavfsIFS" and the two
// functions the administration library uses, as both sides of the device see them. The block is
// 52 bytes: a version word, the function code, the status the driver writes and 40 bytes of
// arguments. The device sits across a socket, so a pointer argument cannot name the caller's
// memory: the block and the areas its pointers name travel as one control buffer, and a pointer
// word holds the offset of its area in that buffer. All words are little-endian.
// Safe for concurrent use: constants and pure functions.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

static_assert(std::endian::native == std::endian::little, "driver blocks are little-endian");

inline constexpr char kPavfsDevice[] = "\\\\.\\PavfsIFS";
inline constexpr uint32_t IOCTL_PAVFS_API = 0xFDE82EE0;
inline constexpr uint32_t kPavfsApiVersion = 0x100;

// The result of a request whose device cannot be opened or whose control fails.
inline constexpr uint32_t kPavfsUnreachable = 0xE777001B;
// The stand-in's answers: a drive letter that names no mounted drive, a block it cannot read.
inline constexpr uint32_t kPavfsNotMounted = 0xE7770002;
inline constexpr uint32_t kPavfsBadRequest = 0xE7770057;

enum : uint32_t {
  PAVFS_API_QUERY_DRIVE = 8,               // PavfsApiQueryDrive
  PAVFS_API_BYPASS_FILE_SECURITY_W = 23,   // PavfsApiBypassFileSecurityW
};

// A status whose two top bits are both set is a failure.
constexpr bool PavfsFailed(uint32_t status) { return (status >> 30) == 3; }

struct PavfsApiBlock {
  uint32_t version;
  uint32_t function;
  uint32_t status;
  uint8_t arguments[40];
};
static_assert(sizeof(PavfsApiBlock) == 52);
static_assert(offsetof(PavfsApiBlock, function) == 4);
static_assert(offsetof(PavfsApiBlock, status) == 8);
static_assert(offsetof(PavfsApiBlock, arguments) == 12);

// PavfsApiQueryDrive arguments: the letter, then where the file set name (a counted wide
// string: byte length, then at most 16 characters) and the root (260 wide characters) go.
struct PavfsQueryDriveArgs {
  uint8_t letter;
  uint8_t unused[3];
  uint32_t fileSetAt;
  uint32_t rootAt;
};
static_assert(offsetof(PavfsQueryDriveArgs, fileSetAt) == 4);
static_assert(offsetof(PavfsQueryDriveArgs, rootAt) == 8);

// PavfsApiBypassFileSecurityW arguments: where the wide path is, its length in characters, and
// 1 to bypass or 0 to restore.
struct PavfsBypassArgs {
  uint32_t pathAt;
  uint32_t pathLength;
  uint8_t bypass;
};
static_assert(offsetof(PavfsBypassArgs, pathLength) == 4);
static_assert(offsetof(PavfsBypassArgs, bypass) == 8);

inline constexpr size_t kPavfsFileSetChars = 16;
inline constexpr size_t kPavfsFileSetArea = 2 + 2 * kPavfsFileSetChars;
inline constexpr size_t kPavfsRootChars = 260;

// The requesting side: the control buffer of each request, and what an answered one says.
std::vector<std::byte> BuildQueryDrive(char letter);
// False when `path` is no well-formed UTF-8.
bool BuildBypassFileSecurity(const std::string& path, bool bypass, std::vector<std::byte>* buffer);
uint32_t AnsweredStatus(std::span<const std::byte> buffer);
// The file set name and root of an answered PavfsApiQueryDrive; false when they cannot be read.
bool ReadQueryDriveAnswer(std::span<const std::byte> buffer, std::string* fileSet, std::string* root);

// The driver's side: a received buffer, checked before it is acted on.
struct PavfsRequest {
  uint32_t function = 0;
  char letter = 0;          // PavfsApiQueryDrive
  std::string path;         // PavfsApiBypassFileSecurityW
  bool bypass = false;      // PavfsApiBypassFileSecurityW
};
// False for a short block, another version, an unknown function, or argument areas that lie
// outside the buffer or hold no well-formed text.
bool ParsePavfsRequest(std::span<const std::byte> buffer, PavfsRequest* request);
// Writes the status, and for a successful PavfsApiQueryDrive its file set name and root, into the
// received buffer. False when they do not fit their areas (nothing written then).
// REQUIRES: ParsePavfsRequest accepted `buffer`.
bool WriteQueryDriveAnswer(std::span<std::byte> buffer, const std::string& fileSet, const std::string& root);
void WriteAnswerStatus(std::span<std::byte> buffer, uint32_t status);

// Where the stand-in keeps the pooled drive of `letter`: drives/<L> in the machine root.
std::string PooledDriveFolder(char letter);
