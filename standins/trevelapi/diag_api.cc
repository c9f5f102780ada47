// ICLDiag: crash dumps are the files of the machine root's dumps folder, the newest first. A
// command runs to its end when it is started and its output waits under a handle until the
// caller ends it. The "dump ..." commands are answered here; every other command is one for the
// debugger.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/syscall.h"
#include "standins/trevelapi/batch_debugger.h"
#include "standins/trevelapi/command_output.h"
#include "standins/trevelapi/trevelapi.h"

namespace trevelapi {
namespace {

namespace fs = std::filesystem;
using com::E_INVALIDARG;
using com::E_POINTER;
using com::S_OK;

// The spacing inside these names must match exactly. "dump  path" with two spaces is none of them,
// so it goes to the debugger, which refuses it because "dump" is not an inspection command.
constexpr std::string_view kPathCommand = "dump path";
constexpr std::string_view kOpenCommand = "dump open in";
constexpr std::string_view kCloseCommand = "dump close in";

std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  // Blank text has to leave here, since substr would throw on npos as a start.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The argument after `name` when `command` is that command (nothing after it gives ""); none
// when it is another command.
std::optional<std::string_view> ArgumentOf(std::string_view command, std::string_view name) {
  if (command.substr(0, name.size()) != name) return std::nullopt;
  const std::string_view rest = command.substr(name.size());
  // The name must end at a blank: "dump pathology" is another command, while "dump path /a b"
  // gives "/a b", inner blanks kept.
  if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') return std::nullopt;
  return Trimmed(rest);
}

// Where this machine keeps its crash dumps.
fs::path DumpsFolder() { return fs::path(platform::MachineRoot()) / "dumps"; }

// The newest regular file of `folder` by modification time (the greater name of two alike).
std::optional<fs::path> NewestFile(const fs::path& folder) {
  std::optional<fs::path> newest;
  fs::file_time_type newestTime;
  std::error_code ec;
  // A folder that is missing or cannot be opened sets ec and gives an empty range, so the result
  // is the same as for no files.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const fs::file_time_type time = entry.last_write_time(ec);
    // A file removed since it was listed has no time to compare and is passed over.
    if (ec) continue;
    // newestTime means nothing until a first file is taken, hence the test of newest before it.
    if (!newest || time > newestTime || (time == newestTime && entry.path() > *newest)) {
      newest = entry.path();
      newestTime = time;
    }
  }
  return newest;
}

class DiagApi final : public ICLDiag {
 public:
  HRESULT ExecuteDbgExtCmd(int32_t mode, const std::string& command, uint32_t* handle) override;
  HRESULT GetNextResultSeg(uint32_t handle, uint32_t maxLength, std::string* segment,
                           uint32_t* charCount, bool* more) override;
  HRESULT EndDbgExtCmd(uint32_t handle) override;
  HRESULT GetCrashDumpFile(std::string* path) override;

 private:
  HRESULT Run(std::string_view command, std::string* output);
  HRESULT SetDumpFolder(std::string_view folder, std::string* output);
  HRESULT OpenDump(std::string_view file, std::string* output);
  HRESULT RunDebugger(const std::string& command, std::string* output);

  BatchDebugger m_debugger;
  // Only OpenDump resolves names against this folder. The search for the newest dump keeps to
  // DumpsFolder(), whatever "dump path" has set.
  fs::path m_dumpFolder = DumpsFolder();
  std::string m_selectedDump;  // empty: the newest
  // Incremented before use, so the first handle is 1 and the 0 written on failure does not name
  // its output.
  uint32_t m_lastHandle = 0;
  std::map<uint32_t, CommandOutput> m_outputs;
};

HRESULT DiagApi::SetDumpFolder(std::string_view folder, std::string* output) {
  // Without an argument the command only reports the folder. A new one is taken unchecked, so a
  // wrong folder shows up when OpenDump finds no file in it.
  if (!folder.empty()) m_dumpFolder = fs::path(folder);
  output->assign(kPathCommand).append(" ").append(m_dumpFolder.string()).append("\n");
  return S_OK;
}

HRESULT DiagApi::OpenDump(std::string_view file, std::string* output) {
  if (file.empty()) return E_INVALIDARG;
  const fs::path path = m_dumpFolder / fs::path(file);  // an absolute name replaces the folder
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return com::HresultFromWin32(platform::kErrorFileNotFound);
  // Set only once the file is known to exist, so a failed open keeps the former selection.
  m_selectedDump = path.string();
  output->assign(kOpenCommand).append(" ").append(m_selectedDump).append("\n");
  return S_OK;
}

HRESULT DiagApi::RunDebugger(const std::string& command, std::string* output) {
  std::string dump = m_selectedDump;
  if (dump.empty()) {
    // Looked up for each command, so a dump that arrives between two commands becomes the subject
    // of the second. With no dump at all, this failure comes before the command is even vetted.
    if (const HRESULT hr = GetCrashDumpFile(&dump); com::Failed(hr)) return hr;
  }
  return m_debugger.Run(dump, command, output);
}

HRESULT DiagApi::Run(std::string_view command, std::string* output) {
  output->clear();
  command = Trimmed(command);
  if (const auto folder = ArgumentOf(command, kPathCommand)) return SetDumpFolder(*folder, output);
  if (const auto file = ArgumentOf(command, kOpenCommand)) return OpenDump(*file, output);
  if (const auto rest = ArgumentOf(command, kCloseCommand)) {
    if (!rest->empty()) return E_INVALIDARG;
    // Later commands go back to the newest dump; closing when none is open succeeds too.
    m_selectedDump.clear();
    return S_OK;
  }
  return RunDebugger(std::string(command), output);
}

HRESULT DiagApi::ExecuteDbgExtCmd(int32_t, const std::string& command, uint32_t* handle) {
  if (handle == nullptr) return E_POINTER;
  *handle = 0;
  std::string output;
  // The command runs on the caller's thread, for up to the debugger's deadline. A failure issues
  // no handle, so there is nothing to end, and any partial output is dropped.
  if (const HRESULT hr = Run(command, &output); com::Failed(hr)) return hr;
  *handle = ++m_lastHandle;
  // The text stays in memory until EndDbgExtCmd, even after its last segment was read.
  m_outputs.emplace(*handle, CommandOutput(std::move(output)));
  return S_OK;
}

HRESULT DiagApi::GetNextResultSeg(uint32_t handle, uint32_t maxLength, std::string* segment,
                                  uint32_t* charCount, bool* more) {
  if (segment == nullptr || charCount == nullptr || more == nullptr) return E_POINTER;
  // Cleared before the handle is looked up, so a failed call leaves no segment of an earlier one
  // behind.
  segment->clear();
  *charCount = 0;
  *more = false;
  const auto found = m_outputs.find(handle);
  if (found == m_outputs.end()) return com::HresultFromWin32(platform::kErrorInvalidHandle);
  // Refused here because Next asserts a length above zero.
  if (maxLength == 0) return E_INVALIDARG;
  found->second.Next(maxLength, segment, more);
  *charCount = static_cast<uint32_t>(segment->size());
  return S_OK;
}

HRESULT DiagApi::EndDbgExtCmd(uint32_t handle) {
  // erase gives 0 for a handle that was never issued or has already ended, so ending one twice
  // fails the second time.
  return m_outputs.erase(handle) == 1 ? S_OK : com::HresultFromWin32(platform::kErrorInvalidHandle);
}

HRESULT DiagApi::GetCrashDumpFile(std::string* path) {
  if (path == nullptr) return E_POINTER;
  path->clear();
  const std::optional<fs::path> newest = NewestFile(DumpsFolder());
  if (!newest) return com::HresultFromWin32(platform::kErrorFileNotFound);
  *path = newest->string();
  return S_OK;
}

}  // namespace

std::unique_ptr<ICLDiag> CreateDiagApi() { return std::make_unique<DiagApi>(); }

}  // namespace trevelapi
