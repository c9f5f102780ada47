// The cabinet writer: packs files into a set of Microsoft cabinet files with MSZIP compression
// (zlib), folders closed past a compressed-size threshold, and cabinets closed and continued in
// the next one at a maximum size. Each cabinet is written under a temporary name "<final>.XXXXXX"
// beside its final name, which the whole set takes only once it is complete. Its failures are the
// compressor codes below plus the errno. The blocks are compressed on threads of the writer's own
// (see MszipPool); the cabinets are the same bytes whatever their number.
// Thread-compatible: callers synchronise.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace harrowd {

// The compressor's error codes, as its callers trace them.
enum class CabError : int {
  kNone = 0,
  kOpenFile = 1,
  kReadFile = 2,
  kAllocFail = 3,
  kTempFile = 4,
  kBadCompressType = 5,
  kCabFile = 6,
  kUserAbort = 7,
  kCompress = 8,
};

// The text of an error code; "Unknown error" for a code outside the table.
const char* CabErrorText(int code);

struct CabStatus {
  CabError error = CabError::kNone;
  int err = 0;  // errno of the call that failed, 0 when there was none
  bool ok() const { return error == CabError::kNone; }
};

// zlib's level and memory level for MSZIP blocks: see README.md's "Speed" for how they were
// chosen. At the default level the match search is tuned beyond zlib's own (mszip_pool.cc).
inline constexpr int kDefaultCabLevel = 5;
inline constexpr int kDefaultCabMemLevel = 8;

struct CabParams {
  std::string directory;  // the cabinets' folder
  uint32_t maxCabinetSize = 1440000;
  uint32_t folderThreshold = 3000000;
  uint16_t setId = 0;
  int firstCabinet = 1;
  int firstDisk = 1;
  // The file name of cabinet N and the name of disk N (N counts from the first numbers above).
  std::function<std::string(int)> cabinetName;
  std::function<std::string(int)> diskName;
  int level = kDefaultCabLevel;
  int memLevel = kDefaultCabMemLevel;
  // Threads that compress blocks: 1 compresses on the caller's thread; 0 takes one for each core
  // the process may run on, at most kMaxCabThreads.
  int threads = 0;
};

inline constexpr int kMaxCabThreads = 64;

// The smallest maximum cabinet size the writer takes: room for two whole data blocks.
inline constexpr uint32_t kMinCabinetSize = 80000;

struct CabinetWritten {
  std::string path;
  uint64_t size = 0;
};

class CabWriter {
 public:
  virtual ~CabWriter() = default;

  // Adds the file at `source` under `name` (a bare name of at most 255 bytes).
  virtual CabStatus AddFile(const std::string& source, const std::string& name) = 0;
  // Writes out the last folder and cabinet and gives every cabinet of the set its final name,
  // the first cabinet last. The set is complete only after this succeeds; a writer that fails,
  // or is destroyed before, removes every cabinet it wrote, under either name.
  virtual CabStatus Finish() = 0;
  // The cabinets written so far, in order, by their final paths (where they are found only once
  // Finish has succeeded); none after a failure.
  virtual const std::vector<CabinetWritten>& Cabinets() const = 0;
};

// A writer for `params`; kAllocFail when zlib or a thread cannot start, kBadCompressType for a bad
// level or memory level, kCabFile for a maximum size below kMinCabinetSize, a missing name
// function or a number of threads outside 0 to kMaxCabThreads.
CabStatus MakeCabWriter(CabParams params, std::unique_ptr<CabWriter>* writer);

// MS-DOS date and time of `when` in local time; times before 1980 give 1 January 1980, 00:00.
struct DosStamp {
  uint16_t date = 0;
  uint16_t time = 0;
};
DosStamp DosStampOf(time_t when);

// The attributes a file is stored with. Linux has no such bits, so: read-only when its owner may
// not write it, hidden when its name starts with '.', never system, and archive always, as
// Windows sets it on every file written since the last backup, which report files always are; a
// name beyond ASCII is marked as UTF-8, which Linux names are, so that readers do not take it for
// a code page's.
uint16_t CabAttributesOf(const struct stat& st, std::string_view name);

}  // namespace harrowd
