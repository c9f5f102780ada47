// A writer process for the event log store tests: waits for one byte on its standard input (the
// start gate that lets several writers begin together), then appends `count` records whose
// strings are "<tag>:<n>" for n = 0..count-1, and exits 0 when every append worked.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/eventlog.h"
#include "tests/platform/store_records.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: eventstore_writer STORE TAG COUNT\n");
    return 2;
  }
  std::unique_ptr<platform::EventStoreWriter> writer;
  if (platform::EventStoreWriter::Open(storetest::TestStore(argv[1]), storetest::kUnreachedBound,
                                        &writer) != 0) return 1;
  char gate;
  if (read(STDIN_FILENO, &gate, 1) != 1) return 1;
  const int count = std::atoi(argv[3]);
  for (int n = 0; n < count; ++n) {
    const std::string text = std::string(argv[2]) + ":" + std::to_string(n);
    if (writer->Append(storetest::MakeRecord(text)) != 0) return 1;
  }
  return 0;
}
