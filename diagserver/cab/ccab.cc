#include "diagserver/cab/ccab.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "diagserver/cab/cab_leftovers.h"
#include "diagserver/cab/cab_writer.h"
#include "platform/com/hresult.h"
#include "platform/string_printf.h"
#include "platform/unique_fd.h"

namespace harrowd {
namespace {

constexpr uint32_t kMaxCabinetSize = 1440000;
constexpr uint32_t kFolderThreshold = 3000000;
constexpr uint16_t kSetId = 12345;
constexpr int kFirstCabinet = 1;
constexpr int kFirstDisk = 1;

bool IsTextFileName(const char* name) {
  const size_t length = std::strlen(name);
  return length >= 4 && strcasecmp(name + length - 4, ".txt") == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DiskName(int number) { return "Disk" + std::to_string(number); }

}  // namespace

CCab::CCab(std::string reportDirectory, std::string nameText, CabTraceSink trace)
    : CCab(std::move(reportDirectory), std::move(nameText), std::move(trace), std::time(nullptr)) {}

CCab::CCab(std::string reportDirectory, std::string nameText, CabTraceSink trace, time_t created)
    : m_directory(std::move(reportDirectory)),
      m_nameText(std::move(nameText)),
      m_trace(std::move(trace)) {
  localtime_r(&created, &m_created);
}

std::string CCab::CabinetName(int number) const {
  return platform::StringPrintf("Tech_Report_%s_%4d%02d%02d%02d%02d%02d_%d.cab", m_nameText.c_str(),
                                m_created.tm_year + 1900, m_created.tm_mon + 1, m_created.tm_mday,
                                m_created.tm_hour, m_created.tm_min, m_created.tm_sec, number);
}

int32_t CCab::GenerateCabFiles() {
  Trace("GenerateCabFiles\n");
  RemoveLeftovers();
  const std::vector<std::string> files = TextFiles();
  if (files.empty()) {
    Trace("CCab::GenerateCabFiles() exiting because no files to cabify.\n");
    return com::E_FAIL;
  }
  return Pack(files, BackUpFirstCabinet());
}

void CCab::Trace(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string line = platform::StringPrintfV(format, args);
  va_end(args);
  m_trace(line);
}

// A report that did not finish (the server killed while it packed) leaves cabinets that no
// reader takes; they go before this report packs. The prefix is that of CabinetName's names.
void CCab::RemoveLeftovers() const {
  for (const std::string& name :
       RemoveCabinetLeftovers(m_directory, "Tech_Report_" + m_nameText + "_")) {
    Trace("Removed %s, not part of a whole cabinet set\n", name.c_str());
  }
}

// The directory's "*.txt" entries that are not directories, by name, so that a set packs in the
// same order wherever it is made.
std::vector<std::string> CCab::TextFiles() const {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(m_directory.c_str()), ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (IsTextFileName(entry->d_name) && !IsDirectory(m_directory + "/" + entry->d_name)) {
      names.emplace_back(entry->d_name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A cabinet already under the first cabinet's name, which only a report made within the same
// second leaves, becomes its ".bak" backup. "Exclusive" is an open for reading and writing that
// also holds the file's lock.
bool CCab::BackUpFirstCabinet() const {
  const std::string path = m_directory + "/" + CabinetName(kFirstCabinet);
  const platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    Trace("Check if cab file exist %d\n", errno);
    return false;
  }
  std::string backup = path;
  return std::rename(path.c_str(), backup.append(".bak").c_str()) == 0;
}

void CCab::RestoreBackup(bool backedUp) const {
  if (!backedUp) return;
  const std::string path = m_directory + "/" + CabinetName(kFirstCabinet);
  std::string backup = path;
  std::rename(backup.append(".bak").c_str(), path.c_str());
}

int32_t CCab::Pack(const std::vector<std::string>& files, bool backedUp) const {
  CabParams params;
  params.directory = m_directory;
  params.maxCabinetSize = kMaxCabinetSize;
  params.folderThreshold = kFolderThreshold;
  params.setId = kSetId;
  params.firstCabinet = kFirstCabinet;
  params.firstDisk = kFirstDisk;
  params.cabinetName = [this](int number) { return CabinetName(number); };
  params.diskName = DiskName;
  std::unique_ptr<CabWriter> writer;
  CabStatus status = MakeCabWriter(std::move(params), &writer);
  if (!status.ok()) {
    RestoreBackup(backedUp);
    Trace("FCICreate() failed: code %d [%s]\n", static_cast<int>(status.error),
          CabErrorText(static_cast<int>(status.error)));
    return 0;
  }
  for (const std::string& name : files) {
    const std::string path = m_directory + "/" + name;
    status = writer->AddFile(path, name);
    if (!status.ok()) {
      Trace("FCIAddFile(,%s,) failed: code %d [%s]\n", path.c_str(), static_cast<int>(status.error),
            CabErrorText(static_cast<int>(status.error)));
      writer.reset();
      RestoreBackup(backedUp);
      return 0;
    }
  }
  status = writer->Finish();
  if (!status.ok()) {
    Trace("FCIAddFile() failed: code %d [%s]\n", static_cast<int>(status.error),
          CabErrorText(static_cast<int>(status.error)));
    writer.reset();
    RestoreBackup(backedUp);
    return 0;
  }
  return 1;
}

}  // namespace harrowd
