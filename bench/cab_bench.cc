// The cabinet writer beside gcab, the other MSZIP cabinet writer on this machine, on two corpora:
// the README's 20 MB of log-like text, and text that Debian installs (the licences, man pages
// decompressed, /usr/share/doc) with a generated access log, which no setting was tuned on. For
// each, throughput and output size over input size of ours on 1, 2, 4 and every usable core and
// of `gcab -c -z`; our levels to show the trade; `cabextract -t` over our set; and the peak
// resident memory of `trevel cab create` and of gcab, each run as a child process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "diagserver/cab/cab_writer.h"
#include "diagserver/cab/mszip_pool.h"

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

// Lines of a web server's access log: clients, times that move on, requests for the pages of
// the text corpus, statuses and sizes. The same seed gives the same bytes.
std::string AccessLog(const std::vector<std::string>& pages, size_t size, uint32_t seed) {
  static const char* const kAgents[] = {
      "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/131.0.0.0 Safari/537.36",
      "curl/8.11.1",
      "Wget/1.25.0",
      "Debian APT-HTTP/1.3 (2.9.18)",
      "python-requests/2.32.3"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const int kStatuses[] = {200, 200, 200, 200, 200, 200, 304, 304, 404, 301, 500};
  std::mt19937 random(seed);
  const auto below = [&](size_t n) { return static_cast<unsigned>(random() % n); };
  std::string text;
  unsigned seconds = 0;
  char line[512];
  while (text.size() < size) {
    seconds += below(3);
    std::snprintf(line, sizeof line,
                  "10.%u.%u.%u - - [%02u/%s/2026:%02u:%02u:%02u +0000] \"GET /doc/%s HTTP/1.1\" "
                  "%d %u \"-\" \"%s\"\n",
                  below(4), below(256), below(256), 1 + seconds / 86400 % 28,
                  kMonths[seconds / 2419200 % 12], seconds / 3600 % 24, seconds / 60 % 60,
                  seconds % 60, pages[below(pages.size())].c_str(), kStatuses[below(11)],
                  below(200000), kAgents[below(6)]);
    text.append(line);
  }
  text.resize(size);
  return text;
}

// A file's text, decompressed when it is gzip's (gzread passes other files through); empty when
// it cannot be read or looks binary (a NUL in its first 4 KiB).
std::string TextOf(const std::string& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) return "";
  std::string text;
  char buffer[65536];
  int n = 0;
  while ((n = gzread(in, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  const bool ok = n == 0;
  gzclose(in);
  if (!ok || text.find('\0') < std::min<size_t>(text.size(), 4096)) return "";
  return text;
}

// The regular files under `root` (no links), in name order.
std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && !it->is_symlink()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// FNV-1a of a path: the order in which Spread takes files.
uint64_t PathHash(const std::filesystem::path& path) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : path.string())
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

// Files of `files` taken in the order of their paths' hashes until the bytes on disk come to
// about `bytes`, then put back in name order: a spread across the whole tree, fixed before
// anything was measured, which a package installed later changes only by those of its own files
// that hash before the cut.
std::vector<std::filesystem::path> Spread(std::vector<std::filesystem::path> files, size_t bytes) {
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return PathHash(a) < PathHash(b); });
  size_t taken = 0;
  size_t onDisk = 0;
  while (taken < files.size() && onDisk < bytes)
    onDisk += std::filesystem::file_size(files[taken++]);
  files.resize(taken);
  std::sort(files.begin(), files.end());
  return files;
}

enum class Kind { kTrace, kText };

// A corpus, written once into a temporary folder that goes at exit.
class Corpus {
 public:
  explicit Corpus(Kind kind) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cabbench.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return;
    m_dir = tmpl;
    if (kind == Kind::kTrace) {
      for (int i = 0; i < kCorpusFiles; ++i) {
        Add("trace" + std::to_string(i) + ".txt",
            TraceLines(1000 + static_cast<uint32_t>(i)).Make(kCorpusBytes / kCorpusFiles));
      }
    } else {
      MakeText();
    }
  }
  ~Corpus() {
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }

  bool Ok() const { return !m_dir.empty() && !m_files.empty(); }
  const std::string& Dir() const { return m_dir; }
  const std::vector<std::string>& Files() const { return m_files; }
  size_t Bytes() const { return m_bytes; }

  // A fresh empty folder for one writer's output.
  std::string Output(const std::string& name) const {
    const std::string dir = m_dir + "/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
  }

 private:
  // The licences whole; man pages of sections 1 to 8 in English and the files under
  // /usr/share/doc, each spread to about 3 MB on disk; then 4 MB of access log.
  void MakeText() {
    std::vector<std::filesystem::path> sources = FilesUnder("/usr/share/common-licenses");
    std::vector<std::filesystem::path> man;
    for (int section = 1; section <= 8; ++section) {
      const auto files = FilesUnder("/usr/share/man/man" + std::to_string(section));
      man.insert(man.end(), files.begin(), files.end());
    }
    for (auto& part : {Spread(man, 3'000'000), Spread(FilesUnder("/usr/share/doc"), 3'000'000)})
      sources.insert(sources.end(), part.begin(), part.end());
    std::vector<std::string> pages;
    for (const auto& source : sources) {
      std::string name = source.filename().string();
      if (name.ends_with(".gz")) name.resize(name.size() - 3);
      name = std::to_string(m_files.size()) + "_" + name.substr(0, 200);
      const std::string text = TextOf(source.string());
      if (text.empty()) continue;
      pages.push_back(name);
      Add(name, text);
    }
    if (!pages.empty()) Add("access.log", AccessLog(pages, 4'000'000, 7));
  }

  void Add(const std::string& name, const std::string& text) {
    m_files.push_back(m_dir + "/" + name);
    std::ofstream(m_files.back(), std::ios::binary) << text;
    m_bytes += text.size();
  }

  std::string m_dir;
  std::vector<std::string> m_files;
  size_t m_bytes = 0;
};

const Corpus& TheCorpus(Kind kind) {
  static const Corpus trace(Kind::kTrace);
  static const Corpus text(Kind::kText);
  return kind == Kind::kTrace ? trace : text;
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
ChildRun RunMeasured(const Corpus& corpus, const std::vector<std::string>& args) {
  const std::string report = corpus.Dir() + "/peak_rss_kb";
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
  timed.insert(timed.end(), args.begin(), args.end());
  ChildRun run = RunChild(timed);
  std::ifstream(report) >> run.maxRssKb;
  run.ok = run.ok && run.maxRssKb > 0;
  return run;
}

std::string CabinetName(int n) { return "report_" + std::to_string(n) + ".cab"; }

struct Setting {
  int level = harrowd::kDefaultCabLevel;
  int memLevel = harrowd::kDefaultCabMemLevel;
  int threads = 0;
};

bool WriteOurs(const Corpus& corpus, const std::string& dir, const Setting& setting) {
  harrowd::CabParams params;
  params.directory = dir;
  params.setId = 12345;
  params.level = setting.level;
  params.memLevel = setting.memLevel;
  params.threads = setting.threads;
  params.cabinetName = CabinetName;
  params.diskName = [](int n) { return "Disk" + std::to_string(n); };
  std::unique_ptr<harrowd::CabWriter> writer;
  if (!harrowd::MakeCabWriter(params, &writer).ok()) return false;
  for (const std::string& file : corpus.Files()) {
    if (!writer->AddFile(file, std::filesystem::path(file).filename()).ok()) return false;
  }
  return writer->Finish().ok();
}

const Corpus* CorpusOf(benchmark::State& state) {
  const Corpus& corpus = TheCorpus(static_cast<Kind>(state.range(0)));
  if (!corpus.Ok()) {
    state.SkipWithError("no temporary folder or no text");
    return nullptr;
  }
  return &corpus;
}

void Finish(benchmark::State& state, const Corpus& corpus, const std::string& dir) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.Bytes()));
  state.counters["size_ratio"] = static_cast<double>(FolderBytes(dir)) / corpus.Bytes();
  state.counters["input_MB"] = corpus.Bytes() / 1e6;
  state.counters["files"] = static_cast<double>(corpus.Files().size());
}

void WriterAt(benchmark::State& state, const Setting& setting) {
  const Corpus* corpus = CorpusOf(state);
  if (corpus == nullptr) return;
  const std::string dir = corpus->Output("ours");
  for (auto _ : state) {
    state.PauseTiming();
    corpus->Output("ours");
    state.ResumeTiming();
    if (!WriteOurs(*corpus, dir, setting)) return state.SkipWithError("the writer failed");
  }
  Finish(state, *corpus, dir);
  state.counters["threads"] = setting.threads > 0 ? setting.threads : harrowd::UsableCores();
}

// Ours at the default levels on corpus (first argument: 0 trace, 1 text) with threads (second;
// 0 for one per usable core): the figures the goals compare with gcab.
void BM_CabWriter(benchmark::State& state) {
  WriterAt(state, {harrowd::kDefaultCabLevel, harrowd::kDefaultCabMemLevel,
                   static_cast<int>(state.range(1))});
}
BENCHMARK(BM_CabWriter)
    ->ArgsProduct({{0, 1}, {1, 2, 4, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// Ours on one thread on corpus (first argument) at level (second) and memory level (third).
void BM_CabWriterLevel(benchmark::State& state) {
  WriterAt(state, {static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), 1});
}
BENCHMARK(BM_CabWriterLevel)
    ->ArgsProduct({{0, 1}, {3, 4, 5, 6, 9}, {8}})
    ->Args({0, 5, 9})
    ->Args({1, 5, 9})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// A cabinet program run on the corpus as a child into the fresh folder `name`, whose cabinet
// name (or pattern) is the last word of `head`; its speed, size ratio and peak memory.
void ChildWriter(benchmark::State& state, const std::string& name, std::vector<std::string> head) {
  const Corpus* corpus = CorpusOf(state);
  if (corpus == nullptr) return;
  const std::string dir = corpus->Output(name);
  head.back() = dir + "/" + head.back();
  head.insert(head.end(), corpus->Files().begin(), corpus->Files().end());
  long maxRssKb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    corpus->Output(name);
    state.ResumeTiming();
    const ChildRun run = RunMeasured(*corpus, head);
    if (!run.ok) return state.SkipWithError((head[0] + " or /usr/bin/time failed").c_str());
    maxRssKb = run.maxRssKb;
  }
  Finish(state, *corpus, dir);
  state.counters["peak_rss_MB"] = maxRssKb / 1024.0;
}

// gcab on corpus (the argument).
void BM_Gcab(benchmark::State& state) {
  ChildWriter(state, "gcab", {"gcab", "-c", "-z", "-n", "gcab.cab"});
}
BENCHMARK(BM_Gcab)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// cabextract testing our whole set of corpus (the argument): every checksum and every block
// inflated.
void BM_CabextractTest(benchmark::State& state) {
  const Corpus* corpus = CorpusOf(state);
  if (corpus == nullptr) return;
  const std::string dir = corpus->Output("extract");
  if (!WriteOurs(*corpus, dir, {})) return state.SkipWithError("the writer failed");
  for (auto _ : state) {
    if (!RunChild({"cabextract", "-q", "-t", dir + "/" + CabinetName(1)}).ok) {
      return state.SkipWithError("cabextract failed or is not installed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus->Bytes()));
}
BENCHMARK(BM_CabextractTest)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// `trevel cab create` on corpus (the argument): its peak resident memory.
void BM_TrevelCabCreate(benchmark::State& state) {
  ChildWriter(state, "trevel", {TREVEL_BIN, "cab", "create", "report_%d.cab"});
}
BENCHMARK(BM_TrevelCabCreate)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
