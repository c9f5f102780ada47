/*
 * Writes stamped lines to a text file and moves, copies or deletes the earlier ones. Open stores
 * the caller's mode and options, lets the registry override them, deals with the existing file and
 * then opens its own. Write filters, stamps and flushes each line, while Close and Maintain share
 * the rotation helpers with Open. Those private helpers expect their caller to hold m_mutex,
 * except in the constructors; the mutex is not recursive, so they must not call a public method
 * that locks it.
 */
#include "common/logfile.h"

#include <clocale>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <locale.h>

#include "common/logpath.h"
#include "common/regkey.h"
#include "platform/syscall.h"

namespace {

constexpr size_t kMaxPath = 259;

// A null text becomes an empty string, so the constructor accepts null arguments.
std::string Cut(const char* text, size_t limit) {
  std::string s = text ? text : "";
  if (s.size() > limit) s.resize(limit);
  return s;
}

// "date time  " in the user's locale: the short date and the time format of LC_TIME.
std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[96];
  // A locale object of its own takes the time format from the user's environment without changing
  // the process-wide locale, which other threads may be using. If it cannot be made, the current
  // locale serves.
  locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  const size_t n = user ? strftime_l(stamp, sizeof stamp, "%x %X  ", &local, user)
                        : std::strftime(stamp, sizeof stamp, "%x %X  ", &local);
  if (user) freelocale(user);
  return std::string(stamp, n);
}

uint32_t MoveFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return ec ? platform::Win32FromErrno(ec.value()) : platform::kErrorSuccess;
}

}  // namespace

CLLogFile::CLLogFile() { ReadSettings(); }

CLLogFile::CLLogFile(const char* prefix, const char* path, const char* suffix,
                     uint32_t filterLevel, uint32_t debugLevel)
    : m_prefix(Cut(prefix, 4)),
      m_debugLevel(debugLevel),
      m_filterLevel(filterLevel),
      m_suffix(Cut(suffix, kMaxPath)),
      m_path(Cut(path, kMaxPath)) {
  // Runs after the initialisers, so that registry values win over the arguments.
  ReadSettings();
}

CLLogFile::~CLLogFile() {
  std::lock_guard lock(m_mutex);
  // Skipped when no file is open, so that a close option that moves the file does not rotate again
  // after an earlier Close.
  if (m_file) CloseLocked(m_closeOptions);
}

// Registry values override the object's own; 0 (or a missing value) keeps them.
void CLLogFile::ReadSettings() {
  CLRegKey key("Utilities", RK_ROOT_COMPONENTS, RK_READ);
  m_enabled = key.ReadDword("DisableLogging", 0) == 0;
  if (const char* path = key.ReadString("PathName", nullptr)) {
    m_path = Cut(path, kMaxPath);
    m_pathFromSettings = true;
  }
  auto keep = [&key](const char* name, uint32_t* field) {
    if (const uint32_t value = key.ReadDword(name, 0)) *field = value;
  };
  keep("OpenMode", &m_openMode);
  keep("OpenOptions", &m_openOptions);
  keep("CloseOptions", &m_closeOptions);
  keep("DebugLevel", &m_debugLevel);
  keep("FilterLevel", &m_filterLevel);
}

// Options 4 keep one ".old" copy unless the path came from "PathName".
uint32_t CLLogFile::EffectiveOptions() const {
  if (m_openOptions != LOGROT_OLD_UNLESS_PATH) return m_openOptions;
  return m_pathFromSettings ? LOGROT_NONE : LOGROT_OLD;
}

bool CLLogFile::Open(uint32_t openMode, uint32_t openOptions) {
  std::lock_guard lock(m_mutex);
  // An open file stays as it is, and the new mode and options are not stored.
  if (m_file) return true;
  m_openMode = openMode;
  m_openOptions = openOptions;
  // Must follow the two assignments, since non-zero registry values replace the arguments. Reading
  // again here lets changed settings take effect at the next opening.
  ReadSettings();
  if (!m_enabled) return false;
  const uint32_t options = EffectiveOptions();
  if (!m_path.empty()) {
    m_basePath = m_path;
    // A known path is rotated here: creating moves the old file away before "w" starts a new one,
    // while appending copies it and goes on in the original.
    if (m_openMode == LOGOPEN_CREATE && options != LOGROT_NONE) RotateByMoving();
    else if (m_openMode == LOGOPEN_APPEND && options != LOGROT_NONE) CopyToRotationName();
    else if (m_openMode != LOGOPEN_CREATE && m_openMode != LOGOPEN_APPEND) return false;
  } else {
    const int mode = options == LOGROT_OLD ? LOGPATH_OLD
                     : options == LOGROT_NUMBERED ? LOGPATH_NUMBERED
                                                   : LOGPATH_PLAIN;
    char path[kMaxPath + 1];
    // The plain call only builds the name and touches no file. With app.Log and app.Log.1 present
    // and numbered generations, m_basePath becomes app.Log, and the second call names app.Log.2 as
    // the file to write.
    if (MakeLogPath(path, sizeof path, m_suffix.c_str(), LOGPATH_PLAIN) != 0) return false;
    m_basePath = path;
    if (MakeLogPath(path, sizeof path, m_suffix.c_str(), mode) != 0) return false;
    m_path = path;
  }
  const char* how = m_openMode == LOGOPEN_APPEND ? "a" : "w";
  m_file.reset(std::fopen(m_path.c_str(), how));
  platform::NoteSysFailure(!m_file, "fopen");
  return m_file != nullptr;
}

void CLLogFile::Close(uint32_t closeOptions) {
  std::lock_guard lock(m_mutex);
  CloseLocked(closeOptions);
}

void CLLogFile::CloseLocked(uint32_t closeOptions) {
  if (m_file) {
    std::fputs("Log file closed.", m_file.get());
    // Closed before the move below, which RotateByMoving refuses while m_file is set.
    m_file.reset();
  }
  if (closeOptions == LOGCLOSE_MOVE || closeOptions == LOGCLOSE_MOVE_TOO) RotateByMoving();
  if (closeOptions == LOGCLOSE_PRUNE) DeleteEarlierGenerations();
}

void CLLogFile::Write(const char* line) {
  std::lock_guard lock(m_mutex);
  WriteLocked(line);
}

void CLLogFile::WriteLocked(const char* line) {
  // A line passes only when the filter level is below the debug level, as with the defaults 1 and
  // 5. Filter level 5 or debug level 1 silences everything.
  if (m_filterLevel == 5 || m_debugLevel == 1 || m_filterLevel >= m_debugLevel) return;
  if (!m_headerWritten && !m_header.empty()) {
    // Set before the nested call, which would otherwise find the header still due and recurse
    // without end.
    m_headerWritten = true;
    WriteLocked((m_header + "\n").c_str());
  }
  // Kept even when no file is open, so LastLine still reports a line that went nowhere else.
  m_lastLine = Cut(line, kLogLineSize - 1);
  if (!m_file) return;
  const std::string text = LocalStamp() + m_prefix + line;
  std::fputs(text.c_str(), m_file.get());
  std::fflush(m_file.get());
}

uint32_t CLLogFile::Maintain(uint32_t action) {
  std::lock_guard lock(m_mutex);
  if (action == LOGMAINT_DELETE) {
    // Closes without a follow-up action, so the file is still under m_path when it is removed.
    CloseLocked(LOGCLOSE_NOTHING);
    return std::remove(m_path.c_str()) == 0 ? platform::kErrorSuccess
                                           : platform::Win32FromErrno(errno);
  }
  if (m_file) return platform::kErrorOpenFiles;
  switch (action) {
    case LOGMAINT_ROTATE: return RotateByMoving();
    case LOGMAINT_PRUNE: return DeleteEarlierGenerations();
    case LOGMAINT_COPY: return CopyToRotationName();
    default: return platform::kErrorInvalidParameter;
  }
}

// ".old" for options 2; one past the highest existing generation for options 3.
std::string CLLogFile::RotationName() const {
  const uint32_t options = EffectiveOptions();
  if (options == LOGROT_OLD) return m_path + ".old";
  if (options == LOGROT_NUMBERED) {
    // With app.Log, app.Log.1 and app.Log.2 present the highest is 2 and the result app.Log.3.
    // app.Log alone counts as 0 and gives app.Log.1.
    return m_basePath + "." + std::to_string(HighestLogGeneration(m_basePath) + 1);
  }
  return "";
}

uint32_t CLLogFile::RotateByMoving() {
  if (m_file) return platform::kErrorOpenFiles;
  const std::string to = RotationName();
  // An empty name means that the options ask for no rotation, which counts as success.
  if (to.empty() || m_path.empty()) return platform::kErrorSuccess;
  if (EffectiveOptions() == LOGROT_OLD) std::remove(to.c_str());
  return MoveFile(m_path, to);
}

uint32_t CLLogFile::CopyToRotationName() {
  const std::string to = RotationName();
  if (to.empty() || m_path.empty()) return platform::kErrorSuccess;
  std::error_code ec;
  std::filesystem::copy_file(m_path, to, std::filesystem::copy_options::none, ec);
  return ec ? platform::Win32FromErrno(ec.value()) : platform::kErrorSuccess;
}

// Every numbered generation but the current file goes (name.1, name.2, ...), or the one ".old"
// copy.
uint32_t CLLogFile::DeleteEarlierGenerations() {
  if (m_path.empty()) return platform::kErrorSuccess;
  const uint32_t options = EffectiveOptions();
  if (options == LOGROT_OLD) std::remove((m_path + ".old").c_str());
  if (options != LOGROT_NUMBERED) return platform::kErrorSuccess;
  for (const LogGeneration& g : ListLogGenerations(m_basePath)) {
    // The list matches by prefix only, so the name is rebuilt from its number and compared:
    // app.Log.3 goes, while app.Log.03 and app.Log.bak.3, which also count as 3, stay.
    const bool numbered = g.number > 0 && g.path == m_basePath + "." + std::to_string(g.number);
    if (numbered && g.path != m_path) std::remove(g.path.c_str());
  }
  return platform::kErrorSuccess;
}

void CLLogFile::SetHeader(const char* header) {
  std::lock_guard lock(m_mutex);
  m_header = Cut(header, kMaxPath);
  // Makes the new header due before the next line that passes the filter, even if an earlier
  // header was written.
  m_headerWritten = false;
}

bool CLLogFile::IsOpen() const {
  std::lock_guard lock(m_mutex);
  return m_file != nullptr;
}

std::string CLLogFile::Path() const {
  std::lock_guard lock(m_mutex);
  return m_path;
}

std::string CLLogFile::LastLine() const {
  std::lock_guard lock(m_mutex);
  return m_lastLine;
}
