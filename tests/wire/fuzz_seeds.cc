// Writes one file per message type (tests/wire/sample_messages.h) into the folder named on
// the command line: the seed corpus of the message reader's fuzz target. Exit 1 on a write error.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/wire/sample_messages.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
    return 2;
  }
  for (const testmsg::SampleMessage& sample : testmsg::AllSampleMessages()) {
    const std::string path = std::string(argv[1]) + "/" + sample.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sample.bytes.data()),
              static_cast<std::streamsize>(sample.bytes.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
