/*
 * Creates cabinet files from a list of input files, or lists the headers of an existing set, as
 * the "cab" subcommand. CabCommand picks the verb and hands the remaining arguments on. Creation
 * parses them into one CreateArgs, feeds each file to a writer, finishes it and only then prints
 * the cabinets written. Listing reads one cabinet's headers at a time and follows the next-cabinet
 * names until one is empty. Errors travel up as texts or status values and become an exit code at
 * the verb's own function.
 */
#include "tools/cab_command.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "diagserver/cab/cab_reader.h"
#include "diagserver/cab/cab_writer.h"
#include "platform/number_text.h"
#include "platform/terminal_text.h"
#include "tools/usage.h"

namespace tools {
namespace {

using harrowd::CabinetEntry;
using harrowd::CabinetHeaders;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

int Usage(std::string_view message) { return UsageError("cab", message); }

int Fail(const std::string& message) {
  std::fprintf(stderr, "trevel cab: %s\n", message.c_str());
  return kExitFailed;
}

// Without a slash the result is ".", so that appending "/" and a name still gives a path in the
// current folder. "out/a.cab" gives "out".
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string BareName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `pattern` with its one "%d" replaced by `number`.
std::string Numbered(const std::string& pattern, int number) {
  // The pattern must contain "%d", which ParseCreate has checked: with npos, at + 2 would wrap
  // round to 1 and repeat most of the pattern. For "part%d.cab" and 3, the prefix is "part", the
  // tail starts at index 6, and the result is "part3.cab".
  const size_t at = pattern.find("%d");
  std::string name = pattern.substr(0, at);
  return name.append(std::to_string(number)).append(pattern, at + 2);
}

struct CreateArgs {
  harrowd::CabParams params;
  std::string pattern;  // bare name with one %d
  std::vector<std::string> files;
};

// The value of an option that takes a number of bytes; an error text when it is not one.
std::optional<std::string> TakeBytes(int argc, char** argv, int* i, uint32_t* value) {
  if (*i + 1 >= argc) return std::string(argv[*i]) + " needs a number of bytes";
  // Moves the caller's index onto the value, so ParseCreate's own ++i then steps past option and
  // value together. The error text below therefore quotes the value, not the option.
  const std::optional<uint32_t> parsed = platform::ParseU32(argv[++*i]);
  if (!parsed) return std::string("not a number of bytes: ") + argv[*i];
  *value = *parsed;
  return std::nullopt;
}

// The returned text is the error; nullopt means success. Options must come before the pattern,
// since the loop stops at the first argument without a leading '-'.
std::optional<std::string> ParseCreate(int argc, char** argv, CreateArgs* args) {
  int i = 0;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::optional<std::string> error;
    if (std::strcmp(argv[i], "--max-size") == 0) {
      error = TakeBytes(argc, argv, &i, &args->params.maxCabinetSize);
    } else if (std::strcmp(argv[i], "--folder-threshold") == 0) {
      error = TakeBytes(argc, argv, &i, &args->params.folderThreshold);
    } else {
      error = std::string("unknown option ") + argv[i];
    }
    if (error) return error;
  }
  // Checked after the loop, so it covers the size left in params whether or not the option was
  // given.
  if (args->params.maxCabinetSize < harrowd::kMinCabinetSize) {
    return "--max-size must be at least " + std::to_string(harrowd::kMinCabinetSize);
  }
  if (argc - i < 2) return std::string("create needs a name pattern and at least one file");
  const std::string pattern = argv[i];
  args->pattern = BareName(pattern);
  // Only the bare name is tested, so a '%' in the folder part is allowed. The npos test comes
  // first because the next one computes at + 2. "a%%d" is refused by the last test: its "%d" is at
  // 2 but its first '%' is at 1.
  const size_t at = args->pattern.find("%d");
  if (at == std::string::npos || args->pattern.find('%', at + 2) != std::string::npos ||
      args->pattern.find('%') != at) {
    return "the name pattern needs one %d and no other %: " + pattern;
  }
  args->params.directory = Folder(pattern);
  args->files.assign(argv + i + 1, argv + argc);
  return std::nullopt;
}

// The system's error text is added only when err is nonzero, as zero means there is no errno value
// to explain.
std::string FailureText(const harrowd::CabStatus& status) {
  std::string text = harrowd::CabErrorText(static_cast<int>(status.error));
  if (status.err != 0) text.append(": ").append(std::strerror(status.err));
  return text;
}

int Create(int argc, char** argv) {
  CreateArgs args;
  if (const std::optional<std::string> error = ParseCreate(argc, argv, &args)) return Usage(*error);
  // Captures args by reference, so args has to outlive the writer; it does, being declared first
  // and therefore destroyed last.
  args.params.cabinetName = [&](int n) { return Numbered(args.pattern, n); };
  args.params.diskName = [](int n) { return "Disk" + std::to_string(n); };
  std::unique_ptr<harrowd::CabWriter> writer;
  harrowd::CabStatus status = harrowd::MakeCabWriter(args.params, &writer);
  // A failed MakeCabWriter skips this loop and Finish and is reported below, so the writer is not
  // dereferenced. A failure in AddFile returns at once to name the file concerned.
  for (size_t i = 0; status.ok() && i < args.files.size(); ++i) {
    status = writer->AddFile(args.files[i], BareName(args.files[i]));
    if (!status.ok()) return Fail(args.files[i] + ": " + FailureText(status));
  }
  if (status.ok()) status = writer->Finish();
  if (!status.ok()) return Fail(FailureText(status));
  uint64_t total = 0;
  for (const harrowd::CabinetWritten& cabinet : writer->Cabinets()) {
    std::printf("%s  %llu bytes\n", platform::TerminalSafe(cabinet.path).c_str(),
                static_cast<unsigned long long>(cabinet.size));
    total += cabinet.size;
  }
  std::printf("%zu files in %zu cabinets, %llu bytes\n", args.files.size(),
              writer->Cabinets().size(), static_cast<unsigned long long>(total));
  return kExitOk;
}

// A bit's place in the table is also its place in the text, so the dashes must be as many as the
// table's rows. Read-only plus archive gives "r--a-".
std::string AttribText(uint16_t attribs) {
  std::string text = "-----";
  const std::pair<uint16_t, char> bits[] = {{harrowd::cab::kAttribReadOnly, 'r'},
                                            {harrowd::cab::kAttribHidden, 'h'},
                                            {harrowd::cab::kAttribSystem, 's'},
                                            {harrowd::cab::kAttribArchive, 'a'},
                                            {harrowd::cab::kAttribExecute, 'x'}};
  for (size_t i = 0; i < std::size(bits); ++i) {
    if (attribs & bits[i].first) text[i] = bits[i].second;
  }
  return text;
}

// A file's folder field is either an index into this cabinet's folders or one of three reserved
// values saying that its data crosses a cabinet boundary.
std::string FolderText(uint16_t folder) {
  switch (folder) {
    case harrowd::cab::kFolderContinuedFromPrev: return "from previous";
    case harrowd::cab::kFolderContinuedToNext: return "to next";
    case harrowd::cab::kFolderContinuedPrevAndNext: return "previous and next";
    default: return std::to_string(folder);
  }
}

// Takes two values because a file continued in both directions has its own mark, which has to
// count for either direction.
bool Marked(const CabinetHeaders& cabinet, uint16_t a, uint16_t b) {
  for (const CabinetEntry& file : cabinet.files) {
    if (file.fields.folder == a || file.fields.folder == b) return true;
  }
  return false;
}

void PrintFolders(const CabinetHeaders& cabinet) {
  const bool fromPrev = Marked(cabinet, harrowd::cab::kFolderContinuedFromPrev,
                               harrowd::cab::kFolderContinuedPrevAndNext);
  const bool toNext = Marked(cabinet, harrowd::cab::kFolderContinuedToNext,
                             harrowd::cab::kFolderContinuedPrevAndNext);
  for (size_t i = 0; i < cabinet.folders.size(); ++i) {
    const harrowd::cab::FolderFields& folder = cabinet.folders[i];
    // The marks belong to files, so the folder is inferred: data from the previous cabinet can
    // only be in the first folder, and data running on only in the last. A sole folder may show
    // both notes.
    std::printf("  folder %zu: %s, %u data blocks%s%s\n", i,
                folder.compression == harrowd::cab::kCompressMszip ? "MSZIP" : "other",
                folder.blocks, i == 0 && fromPrev ? ", continued from the previous cabinet" : "",
                i + 1 == cabinet.folders.size() && toNext ? ", continued in the next cabinet" : "");
  }
}

void PrintFiles(const CabinetHeaders& cabinet) {
  std::printf("  %10s  %-19s  %-5s  %-17s  %s\n", "size", "date and time", "attr", "folder",
              "name");
  for (const CabinetEntry& file : cabinet.files) {
    // Date and time are packed in the MS-DOS form: years from 1980 in the top 7 bits, then month
    // and day; hours, minutes and seconds in steps of two. Date 0x5A21 prints as 2025-01-01 and
    // time 0x6C2F as 13:33:30.
    const uint16_t date = file.fields.date;
    const uint16_t time = file.fields.time;
    std::printf("  %10u  %04d-%02d-%02d %02d:%02d:%02d  %s  %-17s  %s\n", file.fields.size,
                1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63,
                (time & 31) * 2, AttribText(file.fields.attribs).c_str(),
                FolderText(file.fields.folder).c_str(), platform::TerminalSafe(file.name).c_str());
  }
}

void PrintCabinet(const std::string& path, const CabinetHeaders& cabinet) {
  // The stored index counts from zero, hence the + 1u for display.
  std::printf("%s: cabinet %u of set %u, %u bytes, %u folders, %u files\n", platform::TerminalSafe(path).c_str(),
              cabinet.header.cabinetIndex + 1u, cabinet.header.setId, cabinet.header.cabinetSize,
              cabinet.header.folders, cabinet.header.files);
  if (!cabinet.prevCabinet.empty()) {
    std::printf("  previous: %s on %s\n", platform::TerminalSafe(cabinet.prevCabinet).c_str(),
                platform::TerminalSafe(cabinet.prevDisk).c_str());
  }
  if (!cabinet.nextCabinet.empty()) {
    std::printf("  next: %s on %s\n", platform::TerminalSafe(cabinet.nextCabinet).c_str(),
                platform::TerminalSafe(cabinet.nextDisk).c_str());
  }
  PrintFolders(cabinet);
  PrintFiles(cabinet);
}

int List(int argc, char** argv) {
  if (argc != 1) return Usage("list takes one cabinet file");
  std::string path = argv[0];
  std::set<std::string> seen;
  // Insertion fails when a path comes up again, which ends a set whose links form a loop. If
  // "d/a.cab" names b.cab and that names a.cab, both are printed once and the command then fails.
  while (seen.insert(path).second) {
    CabinetHeaders cabinet;
    std::string why;
    if (!harrowd::ReadCabinetHeaders(path, &cabinet, &why)) return Fail(path + ": " + why);
    PrintCabinet(path, cabinet);
    if (cabinet.nextCabinet.empty()) return kExitOk;
    // The header's name is looked up beside the current cabinet, not in the working directory.
    // Only next links are followed, so cabinets before the given one are not listed.
    path = Folder(path).append("/").append(cabinet.nextCabinet);
  }
  return Fail(path + ": the set names this cabinet twice");
}

}  // namespace

// Expects argv[0] to be the verb, not the program name; each verb's function gets the arguments
// after it.
int CabCommand(int argc, char** argv) {
  if (argc < 1) return Usage("missing create or list");
  const std::string_view verb = argv[0];
  if (verb == "create") return Create(argc - 1, argv + 1);
  if (verb == "list") return List(argc - 1, argv + 1);
  return Usage("unknown verb " + std::string(verb));
}

}  // namespace tools
