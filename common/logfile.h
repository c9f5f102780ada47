// CLLogFile: the text log sink. Each line goes to the end of the file with the local date and
// time and a short prefix, and is flushed; earlier files are kept as one ".old" copy or as
// numbered generations. Settings under the Utilities key override the object's own.
// Safe for concurrent use: Write may be called from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "common/logprintf.h"

// Open modes.
enum : uint32_t { LOGOPEN_CREATE = 1, LOGOPEN_APPEND = 2 };
// Rotation options, on open and for the generations kept.
enum : uint32_t { LOGROT_NONE = 1, LOGROT_OLD = 2, LOGROT_NUMBERED = 3, LOGROT_OLD_UNLESS_PATH = 4 };
// What Close does after closing.
enum : uint32_t { LOGCLOSE_NOTHING = 1, LOGCLOSE_MOVE = 2, LOGCLOSE_MOVE_TOO = 3, LOGCLOSE_PRUNE = 4 };
// Maintain actions.
enum : uint32_t { LOGMAINT_ROTATE = 1, LOGMAINT_PRUNE = 2, LOGMAINT_DELETE = 3, LOGMAINT_COPY = 4 };

class CLLogFile final : public CLLogSink {
 public:
  CLLogFile();
  CLLogFile(const char* prefix, const char* path, const char* suffix, uint32_t filterLevel,
            uint32_t debugLevel);
  ~CLLogFile() override;
  CLLogFile(const CLLogFile&) = delete;
  CLLogFile& operator=(const CLLogFile&) = delete;

  bool Open(uint32_t openMode, uint32_t openOptions);
  void Close(uint32_t closeOptions);
  void Close() { Close(m_closeOptions); }
  void Write(const char* line) override;
  // Returns a Win32 error: 2401 (ERROR_OPEN_FILES) for a rotation while the file is open.
  uint32_t Maintain(uint32_t action);

  // A line written once, before the first line.
  void SetHeader(const char* header);
  bool IsOpen() const;
  std::string Path() const;
  std::string LastLine() const;

 private:
  using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

  void ReadSettings();
  uint32_t EffectiveOptions() const;
  std::string RotationName() const;
  uint32_t RotateByMoving();
  uint32_t CopyToRotationName();
  uint32_t DeleteEarlierGenerations();
  void WriteLocked(const char* line);
  void CloseLocked(uint32_t closeOptions);

  mutable std::mutex m_mutex;
  // Guarded by m_mutex:
  std::string m_prefix = "ML: ";
  uint32_t m_debugLevel = 5;
  uint32_t m_filterLevel = 1;
  bool m_enabled = true;
  std::string m_suffix = ".Log";
  std::string m_path;
  std::string m_basePath;  // m_path without its generation number
  bool m_pathFromSettings = false;
  FilePtr m_file{nullptr, &std::fclose};
  std::string m_lastLine;
  bool m_headerWritten = false;
  std::string m_header;
  uint32_t m_openMode = LOGOPEN_CREATE;
  uint32_t m_openOptions = LOGROT_OLD;
  uint32_t m_closeOptions = LOGCLOSE_NOTHING;
};
