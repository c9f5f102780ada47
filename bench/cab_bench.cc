// The cabinet writer on 20 MB of log-like text, beside gcab, the other MSZIP cabinet writer on
// this machine: throughput and output size over input size for ours (at the default zlib levels,
// and at lower ones to show the trade) and for `gcab -c -z`; `cabextract -t` over our set; and
// the peak resident memory of `trevel cab create` and of gcab, each run as a child process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "diagserver/cab_writer.h"

extern char** environ;

namespace {

constexpr size_t kCorpusBytes = 20'000'000;
constexpr int kCorpusFiles = 8;

// Lines as a service's trace writes them: a time that moves on, a thread, a level, a component
// and one of 120 messages, the common ones far more often than the rare ones (the k-th with weight
// 1/k), each with numbers, addresses or node names in it. A 32 KiB block holds only some of the
// messages, so a block that keeps the history compresses better than one on its own, as on a
// real trace. The same seed gives the same bytes.
class TraceLines {
 public:
  explicit TraceLines(uint32_t seed) : m_random(seed) {
    std::vector<std::string> vocabulary(1500);
    for (std::string& word : vocabulary) {
      for (unsigned n = 3 + Below(8); n > 0; --n)
        word.push_back(static_cast<char>('a' + Below(26)));
    }
    static const char* const kFields[] = {"%u", "0x%x", "%u ms", "NODE%u"};
    double weight = 0;
    for (int k = 1; k <= 120; ++k) {
      std::vector<std::string> words;
      for (unsigned n = 4 + Below(7); n > 0; --n) words.push_back(vocabulary[Below(1500)]);
      for (unsigned n = 1 + Below(3); n > 0; --n) {
        words.insert(words.begin() + Below(static_cast<uint32_t>(words.size()) + 1),
                     kFields[Below(4)]);
      }
      std::string message;
      for (const std::string& word : words) message.append(message.empty() ? "" : " ").append(word);
      m_messages.push_back(message);
      m_weights.push_back(weight += 1.0 / k);
    }
  }

  std::string Make(size_t size) {
    std::string text;
    text.reserve(size + 256);
    while (text.size() < size) AppendLine(&text);
    text.resize(size);
    return text;
  }

 private:
  unsigned Below(uint32_t n) { return static_cast<unsigned>(m_random() % n); }

  void AppendLine(std::string* text) {
    static const char* const kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"};
    static const char* const kParts[] = {"cairnd.receive", "cairnd.request",  "engine.device",
                                         "cloud.sync",     "directory.store", "update.notice",
                                         "harrowd.report", "tray.alert"};
    m_ms += Below(40);
    char head[96];
    std::snprintf(head, sizeof head, "2026-12-16 %02u:%02u:%02u.%03u [%5u] %-5s %-16s ",
                  m_ms / 3600000 % 24, m_ms / 60000 % 60, m_ms / 1000 % 60, m_ms % 1000,
                  1000 + Below(512), kLevels[Below(6)], kParts[Below(8)]);
    text->append(head);
    AppendMessage(text);
    text->push_back('\n');
  }

  // A message with its fields filled: %u a number, %x a 32-bit value.
  void AppendMessage(std::string* text) {
    const double pick = std::uniform_real_distribution<double>(0, m_weights.back())(m_random);
    const size_t index =
        std::upper_bound(m_weights.begin(), m_weights.end(), pick) - m_weights.begin();
    const std::string& message = m_messages[std::min(index, m_messages.size() - 1)];
    char field[16];
    for (size_t i = 0; i < message.size(); ++i) {
      if (message[i] != '%') {
        text->push_back(message[i]);
        continue;
      }
      if (message[++i] == 'u') {
        std::snprintf(field, sizeof field, "%u", Below(100000));
      } else {
        std::snprintf(field, sizeof field, "%08x", static_cast<unsigned>(m_random()));
      }
      text->append(field);
    }
  }

  std::mt19937 m_random;
  std::vector<std::string> m_messages;
  std::vector<double> m_weights;  // cumulative
  unsigned m_ms = 0;
};

// The corpus, written once into a temporary folder that goes at exit.
class Corpus {
 public:
  Corpus() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cabbench.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return;
    m_dir = tmpl;
    for (int i = 0; i < kCorpusFiles; ++i) {
      m_files.push_back(m_dir + "/trace" + std::to_string(i) + ".txt");
      std::ofstream(m_files.back(), std::ios::binary)
          << TraceLines(1000 + static_cast<uint32_t>(i)).Make(kCorpusBytes / kCorpusFiles);
    }
  }
  ~Corpus() {
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }

  bool Ok() const { return !m_dir.empty(); }
  const std::string& Dir() const { return m_dir; }
  const std::vector<std::string>& Files() const { return m_files; }

  // A fresh empty folder for one writer's output.
  std::string Output(const std::string& name) const {
    const std::string dir = m_dir + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
  }

 private:
  std::string m_dir;
  std::vector<std::string> m_files;
};

const Corpus& TheCorpus() {
  static const Corpus corpus;
  return corpus;
}

uint64_t FolderBytes(const std::string& dir) {
  uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) bytes += entry.file_size();
  return bytes;
}

struct ChildRun {
  bool ok = false;
  long maxRssKb = 0;  // when run under /usr/bin/time
};

// Runs `args` with its output thrown away; ok when it exits with 0.
ChildRun RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ChildRun run;
  if (spawned != 0) return run;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return run;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The same with its peak resident memory. A spawned child's peak counts the pages it shared with
// this process before its exec, so /usr/bin/time, small itself, starts it and reports it.
ChildRun RunMeasured(const std::vector<std::string>& args) {
  const std::string report = TheCorpus().Dir() + "/peak_rss_kb";
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
  timed.insert(timed.end(), args.begin(), args.end());
  ChildRun run = RunChild(timed);
  std::ifstream(report) >> run.maxRssKb;
  run.ok = run.ok && run.maxRssKb > 0;
  return run;
}

std::string CabinetName(int n) { return "report_" + std::to_string(n) + ".cab"; }

bool WriteOurs(const std::string& dir, int level, int memLevel) {
  harrowd::CabParams params;
  params.directory = dir;
  params.setId = 12345;
  params.level = level;
  params.memLevel = memLevel;
  params.cabinetName = CabinetName;
  params.diskName = [](int n) { return "Disk" + std::to_string(n); };
  std::unique_ptr<harrowd::CabWriter> writer;
  if (!harrowd::MakeCabWriter(params, &writer).ok()) return false;
  for (const std::string& file : TheCorpus().Files()) {
    if (!writer->AddFile(file, std::filesystem::path(file).filename()).ok()) return false;
  }
  return writer->Finish().ok();
}

void Finish(benchmark::State& state, const std::string& dir) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusBytes));
  state.counters["size_ratio"] = static_cast<double>(FolderBytes(dir)) / kCorpusBytes;
}

void WriterAt(benchmark::State& state, int level, int memLevel) {
  if (!TheCorpus().Ok()) return state.SkipWithError("no temporary folder");
  const std::string dir = TheCorpus().Output("ours");
  for (auto _ : state) {
    state.PauseTiming();
    TheCorpus().Output("ours");
    state.ResumeTiming();
    if (!WriteOurs(dir, level, memLevel)) return state.SkipWithError("the writer failed");
  }
  Finish(state, dir);
}

// Ours at the default levels: the figure the goals compare with gcab.
void BM_CabWriter(benchmark::State& state) {
  WriterAt(state, harrowd::kDefaultCabLevel, harrowd::kDefaultCabMemLevel);
}
BENCHMARK(BM_CabWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Ours at level (first argument) and memory level (second).
void BM_CabWriterLevel(benchmark::State& state) {
  WriterAt(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
BENCHMARK(BM_CabWriterLevel)
    ->ArgsProduct({{3, 4, 5, 6}, {8, 9}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// A cabinet program run on the corpus as a child into the fresh folder `name`, whose cabinet
// name (or pattern) is the last word of `head`; its speed, size ratio and peak memory.
void ChildWriter(benchmark::State& state, const std::string& name, std::vector<std::string> head) {
  if (!TheCorpus().Ok()) return state.SkipWithError("no temporary folder");
  const std::string dir = TheCorpus().Output(name);
  head.back() = dir + "/" + head.back();
  head.insert(head.end(), TheCorpus().Files().begin(), TheCorpus().Files().end());
  long maxRssKb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TheCorpus().Output(name);
    state.ResumeTiming();
    const ChildRun run = RunMeasured(head);
    if (!run.ok) return state.SkipWithError((head[0] + " or /usr/bin/time failed").c_str());
    maxRssKb = run.maxRssKb;
  }
  Finish(state, dir);
  state.counters["peak_rss_MB"] = maxRssKb / 1024.0;
}

void BM_Gcab(benchmark::State& state) {
  ChildWriter(state, "gcab", {"gcab", "-c", "-z", "-n", "gcab.cab"});
}
BENCHMARK(BM_Gcab)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// cabextract testing our whole set (every checksum and every block inflated).
void BM_CabextractTest(benchmark::State& state) {
  if (!TheCorpus().Ok()) return state.SkipWithError("no temporary folder");
  const std::string dir = TheCorpus().Output("extract");
  if (!WriteOurs(dir, harrowd::kDefaultCabLevel, harrowd::kDefaultCabMemLevel)) {
    return state.SkipWithError("the writer failed");
  }
  for (auto _ : state) {
    if (!RunChild({"cabextract", "-q", "-t", dir + "/" + CabinetName(1)}).ok) {
      return state.SkipWithError("cabextract failed or is not installed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCorpusBytes));
}
BENCHMARK(BM_CabextractTest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// `trevel cab create` on the corpus: its peak resident memory.
void BM_TrevelCabCreate(benchmark::State& state) {
  ChildWriter(state, "trevel", {TREVEL_BIN, "cab", "create", "report_%d.cab"});
}
BENCHMARK(BM_TrevelCabCreate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
