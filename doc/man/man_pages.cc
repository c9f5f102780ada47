// man_pages: writes the manual page of every program into the folder it is given, from the same
// descriptions of the command lines that the programs print as their usage. Run by the build.
#include <cstdio>
#include <fstream>
#include <string>

#include "cairnd/cairnd_usage.h"
#include "common/program_doc.h"
#include "diagserver/host/harrowd_usage.h"
#include "standins/vortan/vortand_usage.h"
#include "tools/usage.h"
#include "trayui/harrowui_usage.h"

namespace {

bool Write(const std::string& folder, const cmdline::ProgramDoc& program) {
  const std::string path = folder + "/" + std::string(program.name) + "." + std::to_string(program.section);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << cmdline::ManPage(program);
  if (out.flush()) return true;
  std::fprintf(stderr, "man_pages: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: man_pages FOLDER\n");
    return cmdline::kExitUsage;
  }
  const cmdline::ProgramDoc* const programs[] = {&TrevelDoc(), &CairndDoc(), &harrowd::HarrowdDoc(), &VortandDoc(),
                                                 &trayui::HarrowuiDoc()};
  for (const cmdline::ProgramDoc* program : programs) {
    if (!Write(argv[1], *program)) return 1;
  }
  return 0;
}
