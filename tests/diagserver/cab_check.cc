/*
 * Makes repeatable test files, runs outside cabinet readers on a cabinet and compares what they
 * extract with the sources. The two public mismatch functions differ just in their command lines;
 * a shared routine tests the cabinet, empties the scratch folder, extracts into it and then
 * compares names, bytes and file count. A mismatch travels back as text, the first one found
 * ending the check, and an empty string means that all matched.
 */
#include "tests/diagserver/cab_check.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace testsupport {
namespace {

std::string BareName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

bool HaveProgram(const std::string& program) {
  // The program name is passed as $0 rather than pasted into the script, so the shell does not
  // interpret characters in it. A shell is needed because "command" is built into it.
  return RunCommand({"sh", "-c", "command -v \"$0\"", program}).status == 0;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, so the file is flushed and closed before the function returns and a
  // reader can open it at once.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  // The cast keeps the low 8 bits of each 32-bit number.
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

std::string LogText(size_t size, unsigned seed) {
  static const char* const kWords[] = {"node",  "joined",  "left",   "anchor", "sync",     "ok",
                                       "retry", "timeout", "engine", "quorum", "directory"};
  std::mt19937 generator(seed);
  // Gives 0 to n - 1, so n must not be 0.
  const auto below = [&](unsigned n) { return static_cast<unsigned>(generator() % n); };
  std::string text;
  while (text.size() < size) {
    char stamp[64];
    // Days run from 1 to 28, and a stamp such as "2026-12-28 23:59:59.999 [63] " takes 29
    // characters, well within the buffer.
    std::snprintf(stamp, sizeof stamp, "2026-12-%02u %02u:%02u:%02u.%03u [%u] ", 1 + below(28),
                  below(24), below(60), below(60), below(1000), below(64));
    text.append(stamp);
    for (unsigned words = 3 + below(8); words > 0; --words) {
      text.append(kWords[below(std::size(kWords))]).append(" ");
    }
    text.append(std::to_string(below(100000))).append("\n");
  }
  // Whole lines overshoot the size, so the last one is cut, possibly without its newline. A size
  // of 0 skips the loop and gives an empty text.
  text.resize(size);
  return text;
}

namespace {

// Empty when `scratch` holds exactly the files `sources` name, with their bytes.
std::string FolderMismatch(const std::vector<std::string>& sources, const std::string& scratch) {
  for (const std::string& source : sources) {
    const std::string extracted = scratch + "/" + BareName(source);
    // Checked first because FileBytes gives an empty string for a missing file, which would match
    // an empty source.
    if (!std::filesystem::exists(extracted)) return BareName(source) + " was not extracted";
    if (FileBytes(extracted) != FileBytes(source)) return BareName(source) + " differs";
  }
  const auto extracted = std::filesystem::directory_iterator(scratch);
  const auto count = std::distance(begin(extracted), end(extracted));
  // All the sources were found above, so this catches additional entries in the folder.
  if (static_cast<size_t>(count) != sources.size()) {
    return "extracted " + std::to_string(count) + " files, packed " +
           std::to_string(sources.size());
  }
  return "";
}

// `check` and then `extract` (which writes into `scratch`) must succeed without warnings.
std::string ReaderMismatch(const std::vector<std::string>& check,
                           const std::vector<std::string>& extract,
                           const std::vector<std::string>& sources, const std::string& scratch) {
  const CliRun test = RunCommand(check);
  if (test.status != 0) return check[0] + " " + check[1] + " failed:\n" + test.out;
  // A reader can print a warning and still exit with 0, so the status alone is not enough.
  if (test.out.find("WARNING") != std::string::npos) return check[0] + " warned:\n" + test.out;
  // Files left by an earlier run could stand in for ones that were not extracted, or upset the
  // count.
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  const CliRun extracted = RunCommand(extract);
  if (extracted.status != 0) return extract[0] + " failed to extract:\n" + extracted.out;
  return FolderMismatch(sources, scratch);
}

}  // namespace

std::string ExtractedMismatch(const std::string& cabinet, const std::vector<std::string>& sources,
                              const std::string& scratch) {
  return ReaderMismatch({"cabextract", "-t", cabinet}, {"cabextract", "-q", "-d", scratch, cabinet},
                        sources, scratch);
}

std::string GcabMismatch(const std::string& cabinet, const std::vector<std::string>& sources,
                         const std::string& scratch) {
  return ReaderMismatch({"gcab", "-t", cabinet}, {"gcab", "-x", "-C", scratch, cabinet}, sources,
                        scratch);
}

}  // namespace testsupport
