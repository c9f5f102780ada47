// The registry store's hot paths, each on a database of its own in a temporary folder (on the
// same disk as the machine root would be, so commits pay for their fsync): reading a DWORD,
// writing a node entry (six SetValue calls, six durable transactions) and enumerating 64 keys.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/registry.h"
#include "platform/syscall.h"

namespace {

using platform::kErrorSuccess;
using platform::RegKey;
using platform::Registry;

constexpr uint32_t kReadWrite = platform::kRegAccessRead | platform::kRegAccessWrite;

// A fresh database with one key, removed with its folder at the end.
class Store {
 public:
  // A failure is reported through the benchmark state, not thrown, and leaves the object partly
  // built, so a caller must check ok() before it touches registry() or key().
  explicit Store(benchmark::State& state) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "regbench.XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, hence the mutable string. dir_ is set only
    // after it succeeds, so the destructor has no folder to delete when it fails.
    if (mkdtemp(tmpl.data()) == nullptr) {
      state.SkipWithError("mkdtemp failed");
      return;
    }
    dir_ = tmpl;
    uint32_t error = kErrorSuccess;
    registry_ = Registry::OpenFile(dir_ + "/registry.db", &error);
    bool existed = false;
    if (registry_ == nullptr ||
        registry_->CreateKey(registry_->Root(platform::RegRoot::kLocalMachine),
                             "Software\\Bench\\Node", 0, kReadWrite, &key_,
                             &existed) != kErrorSuccess) {
      state.SkipWithError("cannot open the registry");
    }
  }
  // The order matters: the key is closed while its registry still exists, and the registry is
  // released before the folder holding its database file is deleted.
  ~Store() {
    key_.Close();
    registry_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  Registry& registry() { return *registry_; }
  const RegKey& key() const { return key_; }
  bool ok() const { return registry_ != nullptr && key_.IsOpen(); }

 private:
  std::string dir_;
  std::unique_ptr<Registry> registry_;
  RegKey key_;
};

void BM_ReadDword(benchmark::State& state) {
  Store store(state);
  if (!store.ok()) return;
  uint32_t votes = 1;
  // Written once ahead of the timed loop, so the measurement covers reads alone.
  if (store.registry().SetValue(store.key(), "Votes", platform::kRegDword, &votes, 4) !=
      kErrorSuccess) {
    return state.SkipWithError("the value to read could not be written");
  }
  for (auto _ : state) {
    uint32_t type = 0;
    uint32_t value = 0;
    // Passed by address along with the value, so it is set to 4 again each round and nothing
    // carries over from the previous call.
    uint32_t size = sizeof value;
    if (store.registry().QueryValue(store.key(), "Votes", &type, &value, &size) != kErrorSuccess) {
      state.SkipWithError("QueryValue failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ReadDword);

// The six values of a node's directory entry, as the service writes them.
void BM_WriteNodeEntry(benchmark::State& state) {
  Store store(state);
  if (!store.ok()) return;
  Registry& reg = store.registry();
  const RegKey& key = store.key();
  // An array, not a pointer, so sizeof gives 6: five characters and the terminating null, which is
  // stored too.
  const char name[] = "NODE7";
  const unsigned char permaClid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight bytes are given and the other ten are zero, so the full 18 are written.
  const unsigned char address[18] = {2, 0, 0x1c, 0xbe, 127, 0, 0, 1};
  uint32_t clid = 0;
  const uint32_t nodeType = 1;
  const uint32_t votes = 1;
  for (auto _ : state) {
    // Changes the Clid value every round, starting at 1; the other five values are rewritten
    // unchanged.
    ++clid;
    // The codes are ORed together, so all six writes are attempted even after a failure, and the
    // result tells only that something failed, not which call.
    uint32_t error = reg.SetValue(key, "NodeName", platform::kRegSz, name, sizeof name);
    error |= reg.SetValue(key, "Clid", platform::kRegDword, &clid, 4);
    error |= reg.SetValue(key, "PermaClid", platform::kRegBinary, permaClid, sizeof permaClid);
    error |= reg.SetValue(key, "Address", platform::kRegBinary, address, sizeof address);
    error |= reg.SetValue(key, "NodeType", platform::kRegDword, &nodeType, 4);
    error |= reg.SetValue(key, "Votes", platform::kRegDword, &votes, 4);
    if (error != kErrorSuccess) {
      state.SkipWithError("SetValue failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 6);
}
// Time spent waiting for the disk uses no CPU time, so the wall clock has to drive the iteration
// count and the rates.
BENCHMARK(BM_WriteNodeEntry)->UseRealTime();

void BM_EnumerateSubKeys(benchmark::State& state) {
  constexpr uint32_t kKeys = 64;
  Store store(state);
  if (!store.ok()) return;
  Registry& reg = store.registry();
  for (uint32_t i = 0; i < kKeys; ++i) {
    RegKey sub;
    bool existed = false;
    if (reg.CreateKey(store.key(), "Sub" + std::to_string(i), 0, kReadWrite, &sub, &existed) !=
        kErrorSuccess) {
      return state.SkipWithError("the keys to enumerate could not be created");
    }
  }
  std::string name;
  for (auto _ : state) {
    // The count doubles as the next index: indexes 0 to 63 succeed and the call with 64 ends the
    // loop. Any other error would end it as well, which the comparison with kKeys catches.
    uint32_t count = 0;
    while (reg.EnumKey(store.key(), count, &name) == kErrorSuccess) ++count;
    if (count != kKeys) {
      state.SkipWithError("wrong number of sub-keys");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_EnumerateSubKeys);

}  // namespace

BENCHMARK_MAIN();
