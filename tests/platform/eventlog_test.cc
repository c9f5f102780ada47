// The event log store: numbering on append, framing checks on read, repair of a torn tail,
// writers in several threads and processes that must never tear or lose a record, the modes the
// files are made with, the bound, readers that never wait on writers, and the dying process's
// writer.
#include "platform/eventlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/syscall.h"
#include "platform/unique_fd.h"
#include "tests/platform/store_records.h"

extern char** environ;

namespace platform {
namespace {

using storetest::MakeRecord;
using storetest::TextOf;

std::vector<std::byte> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

void WriteFile(const std::string& path, std::span<const std::byte> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class EventStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = testing::TempDir() + "/eventstore-" +
            testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_path = m_dir + "/Vortan.evt";
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  uint32_t OpenWriter(std::unique_ptr<EventStoreWriter>* writer,
                      uint64_t bound = storetest::kUnreachedBound) {
    return EventStoreWriter::Open(storetest::TestStore(m_path), bound, writer);
  }

  uint32_t Append(const std::string& text, uint32_t* number = nullptr) {
    std::unique_ptr<EventStoreWriter> writer;
    const uint32_t opened = OpenWriter(&writer);
    if (opened != kErrorSuccess) return opened;
    return writer->Append(MakeRecord(text), number);
  }

  // Every record from `from` on through a fresh reader.
  uint32_t ReadAll(std::vector<EventStoreRecord>* out, uint32_t from = 1) {
    EventStoreReader reader(m_path);
    return reader.Read(from, SIZE_MAX, out);
  }

  static std::vector<std::string> Texts(const std::vector<EventStoreRecord>& records) {
    std::vector<std::string> texts;
    for (const EventStoreRecord& r : records) texts.push_back(TextOf(r.bytes));
    return texts;
  }

  std::string m_dir;
  std::string m_path;
};

TEST_F(EventStoreTest, AppendNumbersRecordsAndStampsTheTimeWritten) {
  const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  for (const char* text : {"one", "two", "three"}) ASSERT_EQ(Append(text), kErrorSuccess);
  const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  std::vector<EventStoreRecord> records;
  ASSERT_EQ(ReadAll(&records), kErrorSuccess);
  ASSERT_EQ(records.size(), 3u);
  const char* texts[] = {"one", "two", "three"};
  for (uint32_t i = 0; i < 3; ++i) {
    const EventStoreRecord& r = records[i];
    EXPECT_EQ(r.number, i + 1);
    EventRecordHeader h;
    std::memcpy(&h, r.bytes.data(), sizeof h);
    EXPECT_EQ(h.recordNumber, i + 1);
    EXPECT_GE(h.timeWritten, before);
    EXPECT_LE(h.timeWritten, after);
    // Everything but the two fields the store fills is stored as sent.
    std::vector<std::byte> sent = MakeRecord(texts[i]);
    std::memcpy(sent.data() + 8, &h.recordNumber, 4);
    std::memcpy(sent.data() + 16, &h.timeWritten, 4);
    EXPECT_EQ(r.bytes, sent);
  }
}

TEST_F(EventStoreTest, RefusesRecordsThatAreNotFramed) {
  std::unique_ptr<EventStoreWriter> writer;
  ASSERT_EQ(OpenWriter(&writer), kErrorSuccess);
  const std::vector<std::byte> good = MakeRecord("framed");
  auto withWord = [&](size_t offset, uint32_t value) {
    std::vector<std::byte> r = good;
    std::memcpy(r.data() + offset, &value, 4);
    return r;
  };
  const uint32_t size = static_cast<uint32_t>(good.size());
  std::vector<std::byte> oddSize = good;
  oddSize.push_back(std::byte{0});
  std::vector<std::byte> huge(kEventRecordMaxLength + 4);
  const uint32_t hugeSize = static_cast<uint32_t>(huge.size());
  std::memcpy(huge.data(), &hugeSize, 4);
  std::memcpy(huge.data() + hugeSize - 4, &hugeSize, 4);
  const std::vector<std::byte> bad[] = {
      withWord(0, size + 4), withWord(size - 4, size - 4), oddSize,
      std::vector<std::byte>(good.begin(), good.begin() + 56), huge, {}};
  for (const auto& record : bad) EXPECT_EQ(writer->Append(record), kErrorInvalidParameter);
  EXPECT_EQ(std::filesystem::file_size(m_path), 0u);
}

TEST_F(EventStoreTest, ReadsFromANumberWithALimit) {
  std::vector<EventStoreRecord> none;
  EXPECT_EQ(ReadAll(&none), kErrorSuccess);  // no store yet: empty
  EXPECT_TRUE(none.empty());
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(Append(std::string("r").append(std::to_string(i))), kErrorSuccess);
  }
  EventStoreReader reader(m_path);
  struct Case {
    uint32_t from;
    size_t max;
    std::vector<std::string> texts;
  } cases[] = {
      {3, 10, {"r3", "r4", "r5"}}, {1, 2, {"r1", "r2"}}, {2, 1, {"r2"}},
      {5, 1, {"r5"}},              {6, 9, {}},           {1, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<EventStoreRecord> records;
    EXPECT_EQ(reader.Read(c.from, c.max, &records), kErrorSuccess);
    EXPECT_EQ(Texts(records), c.texts) << "from " << c.from;
  }
}

TEST_F(EventStoreTest, ReaderPicksUpRecordsAppendedBetweenReads) {
  EventStoreReader reader(m_path);
  std::vector<EventStoreRecord> records;
  ASSERT_EQ(Append("a"), kErrorSuccess);
  ASSERT_EQ(reader.Read(1, SIZE_MAX, &records), kErrorSuccess);
  ASSERT_EQ(Append("b"), kErrorSuccess);
  ASSERT_EQ(Append("c"), kErrorSuccess);
  ASSERT_EQ(reader.Read(2, SIZE_MAX, &records), kErrorSuccess);
  EXPECT_EQ(Texts(records), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(records.back().number, 3u);
}

// A reader takes no lock, so it may meet a record that a writer has not finished: it stops there
// without calling it damage, and takes it up once it is whole. A writer that died mid-append
// leaves the same kind of tail, which the next append cuts off.
TEST_F(EventStoreTest, ATornTailStopsTheReaderUntilTheNextAppendCutsItOff) {
  for (const char* text : {"one", "two", "three"}) ASSERT_EQ(Append(text), kErrorSuccess);
  const uint64_t whole = std::filesystem::file_size(m_path);
  std::vector<std::byte> torn = MakeRecord("torn");
  const uint32_t itsNumber = 4;  // as the writer numbered it
  std::memcpy(torn.data() + 8, &itsNumber, 4);
  {
    std::ofstream out(m_path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(torn.data()), 30);
  }
  EventStoreReader reader(m_path);
  std::vector<EventStoreRecord> records;
  EXPECT_EQ(reader.Read(1, SIZE_MAX, &records), kErrorSuccess);
  EXPECT_EQ(records.size(), 3u);
  EXPECT_EQ(reader.Read(4, SIZE_MAX, &records), kErrorSuccess);
  EXPECT_EQ(records.size(), 3u);

  uint32_t number = 0;
  ASSERT_EQ(Append("four", &number), kErrorSuccess);
  EXPECT_EQ(number, 4u);
  EXPECT_EQ(std::filesystem::file_size(m_path), whole + MakeRecord("four").size());
  EXPECT_EQ(reader.Read(4, SIZE_MAX, &records), kErrorSuccess);
  EXPECT_EQ(Texts(records), (std::vector<std::string>{"one", "two", "three", "four"}));
}

TEST_F(EventStoreTest, BytesThatCannotBeARecordAreDamage) {
  ASSERT_EQ(Append("one"), kErrorSuccess);
  std::vector<std::byte> badLength = MakeRecord("bad length");
  const uint32_t odd = 61;
  std::memcpy(badLength.data(), &odd, 4);
  std::vector<std::byte> badNumber = MakeRecord("bad number");
  const uint32_t seven = 7;
  std::memcpy(badNumber.data() + 8, &seven, 4);
  std::vector<std::byte> badTrailer = MakeRecord("bad trailer");
  badTrailer.back() = std::byte{0x7F};
  const struct {
    const char* name;
    std::vector<std::byte> tail;
  } cases[] = {{"length", badLength}, {"number", badNumber}, {"trailer", badTrailer}};
  for (const auto& c : cases) {
    std::vector<std::byte> bytes = FileBytes(m_path);
    bytes.resize(MakeRecord("one").size());
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    WriteFile(m_path, bytes);
    std::vector<EventStoreRecord> records;
    EXPECT_EQ(ReadAll(&records), kErrorInvalidData) << c.name;
    EXPECT_EQ(Texts(records), std::vector<std::string>{"one"});
  }
}

TEST_F(EventStoreTest, EveryPrefixOfTheStoreReadsAsWholeRecordsAndIsRepaired) {
  for (const char* text : {"alpha", "beta", "gamma"}) ASSERT_EQ(Append(text), kErrorSuccess);
  const std::vector<std::byte> full = FileBytes(m_path);
  std::vector<size_t> ends;  // offsets where a record ends
  for (size_t at = 0; at < full.size();) {
    uint32_t length;
    std::memcpy(&length, full.data() + at, 4);
    at += length;
    ends.push_back(at);
  }
  for (size_t cut = 0; cut <= full.size(); ++cut) {
    SCOPED_TRACE(cut);
    WriteFile(m_path, std::span(full).first(cut));
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= cut) ++whole;
    std::vector<EventStoreRecord> records;
    EXPECT_EQ(ReadAll(&records), kErrorSuccess);  // a cut record reads as one not yet whole
    EXPECT_EQ(records.size(), whole);
    uint32_t number = 0;
    ASSERT_EQ(Append("next", &number), kErrorSuccess);
    EXPECT_EQ(number, whole + 1);
    records.clear();
    EXPECT_EQ(ReadAll(&records), kErrorSuccess);
    ASSERT_EQ(records.size(), whole + 1);
    EXPECT_EQ(TextOf(records.back().bytes), "next");
  }
}

TEST_F(EventStoreTest, FlippedBytesNeverBreakTheReader) {
  for (const char* text : {"alpha", "beta", "gamma"}) ASSERT_EQ(Append(text), kErrorSuccess);
  const std::vector<std::byte> full = FileBytes(m_path);
  for (size_t at = 0; at < full.size(); ++at) {
    SCOPED_TRACE(at);
    std::vector<std::byte> flipped = full;
    flipped[at] ^= std::byte{0xFF};
    WriteFile(m_path, flipped);
    std::vector<EventStoreRecord> records;
    ReadAll(&records);
    // A store may start at any number (it drops its oldest), but the numbers run on from there.
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].number, records[0].number + i);
      TextOf(records[i].bytes);  // parsing a damaged record must stay inside its bytes
    }
    uint32_t number = 0;
    EXPECT_EQ(Append("after", &number), kErrorSuccess);
    EXPECT_GE(number, 1u);
  }
}

// Checks that every "<tag>:<n>" for each tag and n < count is present once, each tag's in order.
void ExpectAllOnceInOrder(const std::vector<std::string>& texts, const std::vector<std::string>& tags,
                          int count) {
  std::map<std::string, int> next;
  std::set<std::string> seen;
  for (const std::string& text : texts) {
    EXPECT_TRUE(seen.insert(text).second) << text;
    const std::string tag = text.substr(0, text.find(':'));
    EXPECT_EQ(text, tag + ":" + std::to_string(next[tag]++));
  }
  for (const std::string& tag : tags) EXPECT_EQ(next[tag], count) << tag;
  EXPECT_EQ(texts.size(), tags.size() * static_cast<size_t>(count));
}

TEST_F(EventStoreTest, ThreadsSharingOneWriterNeverTearOrLoseRecords) {
  constexpr int kCount = 300;
  std::unique_ptr<EventStoreWriter> writer;
  ASSERT_EQ(OpenWriter(&writer), kErrorSuccess);
  const std::vector<std::string> tags = {"t0", "t1", "t2", "t3"};
  std::vector<std::thread> threads;
  for (const std::string& tag : tags) {
    threads.emplace_back([&writer, tag] {
      for (int n = 0; n < kCount; ++n) {
        EXPECT_EQ(writer->Append(MakeRecord(tag + ":" + std::to_string(n))), kErrorSuccess);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<EventStoreRecord> records;
  ASSERT_EQ(ReadAll(&records), kErrorSuccess);
  ExpectAllOnceInOrder(Texts(records), tags, kCount);
}

// One eventstore_writer process started with its gate on `gate`.
pid_t SpawnWriter(const std::string& store, const std::string& tag, int count, int gate) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, gate, STDIN_FILENO);
  std::string program = EVENTSTORE_WRITER_PATH;
  std::string countText = std::to_string(count);
  std::vector<char*> argv = {program.data(), const_cast<char*>(store.c_str()),
                             const_cast<char*>(tag.c_str()), countText.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST_F(EventStoreTest, TwoWriterProcessesNeverTearOrLoseRecords) {
  constexpr int kCount = 1000;
  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  const std::vector<std::string> tags = {"p0", "p1"};
  std::vector<pid_t> pids;
  for (const std::string& tag : tags) pids.push_back(SpawnWriter(m_path, tag, kCount, gate[0]));
  close(gate[0]);
  ASSERT_EQ(write(gate[1], "gg", 2), 2);  // both start together
  close(gate[1]);
  for (pid_t pid : pids) {
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::vector<EventStoreRecord> records;
  ASSERT_EQ(ReadAll(&records), kErrorSuccess);
  ASSERT_EQ(records.size(), tags.size() * kCount);
  for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(records[i].number, i + 1);
  ExpectAllOnceInOrder(Texts(records), tags, kCount);
}

// The file modes a store is made with, whatever the process's umask allows.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_previous(umask(mask)) {}
  ~ScopedUmask() { umask(m_previous); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t m_previous;
};

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

TEST_F(EventStoreTest, TheStoreIsMadeReadableByItsGroupOnlyAndItsLockByItsOwnerOnly) {
  const ScopedUmask mask(0);
  ASSERT_EQ(Append("first"), kErrorSuccess);
  EXPECT_EQ(ModeOf(m_path), 0640u);
  EXPECT_EQ(ModeOf(m_path + ".lock"), 0600u);
}

// "r<tag>:", the start of a BigRecord's text. Built by appends: GCC 12 at -O2 takes a literal
// added to a std::string for an overlapping copy (-Wrestrict).
std::string BigRecordPrefix(uint32_t tag) {
  std::string prefix = "r";
  prefix.append(std::to_string(tag)).push_back(':');
  return prefix;
}

// A record of about `size` bytes whose text starts with its tag.
std::vector<std::byte> BigRecord(uint32_t tag, size_t size) {
  std::string text = BigRecordPrefix(tag);
  text.resize(size, 'x');
  return MakeRecord(text);
}

// Appends past the bound, with a reader that keeps pace: the store never exceeds its bound, the
// oldest records go whole, the numbers go on, and the reader sees every record once, in order,
// across the rewrites that replace the file under it.
TEST_F(EventStoreTest, TheBoundDropsTheOldestRecordsWholeAndTheNumbersGoOn) {
  const ScopedUmask mask(0);
  constexpr size_t kRecordSize = 4000;
  constexpr uint32_t kRecords = 600;  // about four times the bound
  std::unique_ptr<EventStoreWriter> writer;
  ASSERT_EQ(OpenWriter(&writer, kEventStoreMinSize), kErrorSuccess);
  EventStoreReader reader(m_path);
  uint32_t seen = 0;
  for (uint32_t n = 1; n <= kRecords; ++n) {
    uint32_t number = 0;
    ASSERT_EQ(writer->Append(BigRecord(n, kRecordSize), &number), kErrorSuccess);
    ASSERT_EQ(number, n);
    ASSERT_LE(std::filesystem::file_size(m_path), kEventStoreMinSize) << n;
    if (n % 40 != 0) continue;
    std::vector<EventStoreRecord> records;
    ASSERT_EQ(reader.Read(seen + 1, SIZE_MAX, &records), kErrorSuccess);
    for (const EventStoreRecord& r : records) {
      ASSERT_EQ(r.number, ++seen);
      EXPECT_EQ(TextOf(r.bytes).rfind(BigRecordPrefix(r.number), 0), 0u);
    }
  }
  EXPECT_EQ(seen, kRecords);
  std::vector<EventStoreRecord> kept;
  ASSERT_EQ(ReadAll(&kept), kErrorSuccess);
  ASSERT_FALSE(kept.empty());
  EXPECT_GT(kept.front().number, 1u);
  EXPECT_EQ(kept.back().number, kRecords);
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].number, kept.front().number + i);
    EXPECT_EQ(kept[i].bytes.size(), BigRecord(kept[i].number, kRecordSize).size());
  }
  EXPECT_EQ(ModeOf(m_path), 0640u) << "the rewritten store keeps its mode";
  EXPECT_FALSE(std::filesystem::exists(m_path + ".new"));
}

// Another process's writer replaced the store by a rewrite: this writer appends to the new file.
TEST_F(EventStoreTest, AWriterFollowsAStoreThatAnotherRewrote) {
  std::unique_ptr<EventStoreWriter> idle;
  ASSERT_EQ(OpenWriter(&idle, kEventStoreMinSize), kErrorSuccess);
  std::unique_ptr<EventStoreWriter> busy;
  ASSERT_EQ(OpenWriter(&busy, kEventStoreMinSize), kErrorSuccess);
  ASSERT_EQ(idle->Append(MakeRecord("before")), kErrorSuccess);
  uint32_t number = 0;
  for (uint32_t n = 2; n <= 200; ++n) {
    ASSERT_EQ(busy->Append(BigRecord(n, 4000), &number), kErrorSuccess);
  }
  ASSERT_EQ(idle->Append(MakeRecord("after"), &number), kErrorSuccess);
  EXPECT_EQ(number, 201u);
  std::vector<EventStoreRecord> records;
  ASSERT_EQ(ReadAll(&records, 201), kErrorSuccess);
  EXPECT_EQ(Texts(records), std::vector<std::string>{"after"});
}

// Readers take no lock: a process that holds a lock on the store itself (as readers once did)
// or a reader in the middle of its walk stalls no append, and a reader goes on while a writer
// holds the append lock.
TEST_F(EventStoreTest, ReadersAndAppendsNeverWaitOnEachOther) {
  ASSERT_EQ(Append("one"), kErrorSuccess);
  ASSERT_EQ(Append("two"), kErrorSuccess);
  EventStoreReader reader(m_path);
  std::vector<EventStoreRecord> records;
  ASSERT_EQ(reader.Read(1, 1, &records), kErrorSuccess);  // holding its place after "one"
  const UniqueFd shared(open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(flock(shared.Get(), LOCK_SH), 0);
  auto append = std::async(std::launch::async, [this] { return Append("three"); });
  const bool done = append.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  flock(shared.Get(), LOCK_UN);  // lets a stalled append end, so the test can report it
  EXPECT_TRUE(done) << "an append waited on a reader's lock";
  EXPECT_EQ(append.get(), kErrorSuccess);

  const UniqueFd appendLock(open((m_path + ".lock").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(flock(appendLock.Get(), LOCK_EX), 0);
  EXPECT_EQ(reader.Read(2, SIZE_MAX, &records), kErrorSuccess);
  EXPECT_EQ(Texts(records), (std::vector<std::string>{"one", "two", "three"}));
}

// The dying process's writer: it appends like any writer, and gives up, rather than wait, when
// another holds the append lock.
TEST_F(EventStoreTest, TheSignalWriterAppendsAndGivesUpOnAHeldLock) {
  ASSERT_EQ(Append("one"), kErrorSuccess);
  std::unique_ptr<EventStoreSignalWriter> last;
  ASSERT_EQ(EventStoreSignalWriter::Open(storetest::TestStore(m_path), &last), kErrorSuccess);
  std::vector<std::byte> record = MakeRecord("last words");
  ASSERT_TRUE(last->Append(record));
  {
    const UniqueFd appendLock(open((m_path + ".lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(flock(appendLock.Get(), LOCK_EX), 0);
    record = MakeRecord("not written");
    EXPECT_FALSE(last->Append(record));
  }
  std::vector<EventStoreRecord> records;
  ASSERT_EQ(ReadAll(&records), kErrorSuccess);
  EXPECT_EQ(Texts(records), (std::vector<std::string>{"one", "last words"}));
  EXPECT_EQ(records.back().number, 2u);
}

}  // namespace
}  // namespace platform
