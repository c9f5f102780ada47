// The cabinet builder of a technical report: packs every text file of the report directory into a
// set of cabinets named after the report's name text and the builder's creation time, keeping a
// cabinet of the same name as a ".bak" backup that it puts back when packing fails. Before it
// packs, it removes the cabinets that an earlier report which did not finish left behind.
// Thread-compatible: callers synchronise (one builder per report, on the report's thread).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace harrowd {

// Receives each trace line, formatted and with its newline.
using CabTraceSink = std::function<void(const std::string& line)>;

class CCab {
 public:
  // `reportDirectory` is RootDirectory/AST/TechReport; `nameText` the name the cloud interface
  // gives. The builder's time is now, or `created` (local time is taken from it, in seconds).
  CCab(std::string reportDirectory, std::string nameText, CabTraceSink trace);
  CCab(std::string reportDirectory, std::string nameText, CabTraceSink trace, time_t created);

  // 1 when the set was written, 0 after a writer failure, E_FAIL without a text file.
  int32_t GenerateCabFiles();

  // The file name of cabinet `number` of this builder's set.
  std::string CabinetName(int number) const;

 private:
  void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void RemoveLeftovers() const;
  std::vector<std::string> TextFiles() const;
  bool BackUpFirstCabinet() const;
  void RestoreBackup(bool backedUp) const;
  int32_t Pack(const std::vector<std::string>& files, bool backedUp) const;

  const std::string m_directory;
  const std::string m_nameText;
  const CabTraceSink m_trace;
  tm m_created{};
};

}  // namespace harrowd
