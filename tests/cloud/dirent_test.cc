// Directory entries in the registry against the layout written out by hand (value names, types and
// bytes), the validity rules value by value, the refusals of writing and deleting, the walk over
// the entries, and the order of instances.
#include "cloud/dirent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/direnum.h"
#include "common/regkey.h"
#include "node/dirinstance.h"
#include "platform/registry.h"
#include "platform/syscall.h"
#include "service/status.h"
#include "tests/support/machine_root.h"
#include "tests/support/test_nodes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::FactsText;

// Tests the node directory from both sides: Put and Drop plant values one by one for ReadEntry to
// turn into facts, while WriteEntry stores facts whose bytes Raw and ValueNames fetch back. These
// helpers use CLRegKey directly, so a layout error made alike in reading and writing would still
// show. NodeA and PutNodeA describe the same anchor, which many tests spoil in one place at a
// time. The remaining tests walk the entries with DirectoryEnumerator and check the order of
// instance numbers.
Bytes Dword(uint32_t value) {
  Bytes bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// The anchor NODEA as it is stored: identifier 0.5, permanent identifier 0x0123456789abcdef,
// 192.0.2.10 port 7317 (0x1c95), an NT server with one vote and the anchor mark.
const Bytes kClid05 = {0x05, 0x00, 0x00, 0x00};
// Lowest byte first: 0xef leads and 0x01 comes last.
const Bytes kPerma = {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01};
// Length 6 and family 2 are stored low byte first, but the port high byte first: 7317 = 28 * 256 +
// 149, so 0x1c then 0x95. The four address bytes follow, and zeros fill the form up to 18 bytes.
const Bytes kNetAddr = {0x06, 0x00, 0x02, 0x00, 0x1c, 0x95, 0xc0, 0x00, 0x02, 0x0a,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Must stay equal to what PutNodeA stores, because tests compare the FactsText of both. The server
// type is the stored 12, and the mark with one vote is the stored 0x8001.
DNodeFacts NodeA() {
  DNodeFacts facts;
  facts.SetNodeName("NODEA");
  facts.SetAnchor(true);
  facts.SetClid(DClid::FromValue(5));
  facts.SetPermaClid(DPermaClid::FromValue(0x0123456789abcdefull));
  facts.SetNetAddr(DNetAddr::Inet(6, {192, 0, 2, 10}, 7317));
  facts.SetType(NODE_TYPE_NT_SERVER);
  facts.SetVotes(VOTES_ANCHOR_MARK | 1);
  return facts;
}

// The name goes in unchecked, so one with a backslash reaches a key further down; the refusal test
// relies on that to plant "A\B".
std::string EntryPath(const std::string& name) { return "NodeDirectory\\" + name; }

// Creates the entry's key on first use and replaces a value that is already there, which lets a
// test plant a whole entry and then spoil one value.
void Put(const std::string& name, const char* value, uint32_t type, const Bytes& bytes) {
  CLRegKey key(EntryPath(name).c_str(), RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(key.WriteValue(value, type, bytes.data(), static_cast<uint32_t>(bytes.size())));
}

void Drop(const std::string& name, const char* value) {
  // No RK_CREATE: a wrong name must not bring an empty entry into being.
  CLRegKey key(EntryPath(name).c_str(), RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN);
  ASSERT_TRUE(key.DeleteValue(value));
}

// NODEA written value by value, as a program that never saw this code would write it.
void PutNodeA(const std::string& name = "NODEA") {
  Put(name, "Clid", platform::kRegBinary, kClid05);
  Put(name, "PermaClid", platform::kRegBinary, kPerma);
  Put(name, "NetAddr", platform::kRegBinary, kNetAddr);
  Put(name, "Anchor", platform::kRegDword, Dword(1));
  Put(name, "Type", platform::kRegDword, Dword(12));
  Put(name, "Votes", platform::kRegDword, Dword(0x8001));
}

// A default RawValue, type 0 without bytes, stands for a value that is not there; comparing with
// it is how a test checks for removal.
struct RawValue {
  uint32_t type = 0;
  Bytes bytes;
  bool operator==(const RawValue&) const = default;
};

RawValue Raw(const std::string& name, const char* value) {
  CLRegKey key(EntryPath(name).c_str(), RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  const CLRegValue read = key.ReadValue(value);
  if (read.data == nullptr) return {};
  const auto* data = static_cast<const uint8_t*>(read.data);
  // The bytes are copied while the key is still open, so the result does not depend on the key's
  // own storage.
  return {read.type, Bytes(data, data + read.size)};
}

// Keeps the order the registry gives. The layout test compares the list as it stands, so the order
// of the values counts as well as their names.
std::vector<std::string> ValueNames(const std::string& name) {
  CLRegKey key(EntryPath(name).c_str(), RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  std::vector<std::string> names;
  while (const char* value = key.EnumValue()) names.emplace_back(value);
  return names;
}

bool EntryExists(const std::string& name) {
  return CLRegKey(EntryPath(name).c_str(), RK_ROOT_ENGINE, RK_READ | RK_OPEN).Ok();
}

class DirEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ClearRegistry(); }
};

TEST_F(DirEntryTest, AnEntryIsWrittenInTheFixedLayout) {
  // The second argument asks for a new entry, which must not exist yet; false, as further down,
  // rewrites an existing one.
  ASSERT_EQ(WriteEntry(NodeA(), true), CLSTATUS_SUCCESS);
  EXPECT_EQ(ValueNames("NODEA"), (std::vector<std::string>{"Clid", "PermaClid", "NetAddr", "Anchor", "Type", "Votes"}));
  EXPECT_EQ(Raw("NODEA", "Clid"), (RawValue{platform::kRegBinary, kClid05}));
  EXPECT_EQ(Raw("NODEA", "PermaClid"), (RawValue{platform::kRegBinary, kPerma}));
  EXPECT_EQ(Raw("NODEA", "NetAddr"), (RawValue{platform::kRegBinary, kNetAddr}));
  EXPECT_EQ(Raw("NODEA", "Anchor"), (RawValue{platform::kRegDword, Dword(1)}));
  EXPECT_EQ(Raw("NODEA", "Type"), (RawValue{platform::kRegDword, Dword(12)}));
  EXPECT_EQ(Raw("NODEA", "Votes"), (RawValue{platform::kRegDword, Dword(0x8001)}));

  // A non-anchor keeps no votes: rewriting the entry removes the value.
  DNodeFacts plain = NodeA();
  // The mark and the vote go together with the anchor role, so both fields are cleared before the
  // rewrite.
  plain.SetAnchor(false);
  plain.SetVotes(0);
  ASSERT_EQ(WriteEntry(plain, false), CLSTATUS_SUCCESS);
  EXPECT_EQ(Raw("NODEA", "Anchor"), (RawValue{platform::kRegDword, Dword(0)}));
  EXPECT_EQ(Raw("NODEA", "Votes"), RawValue{});
}

TEST_F(DirEntryTest, AnEntryWrittenByHandReadsAsItsFacts) {
  PutNodeA();
  DNodeFacts read;
  // Set beforehand to show that ReadEntry resets this field and does not leave the 9 in place.
  read.SetDbInstance(9);
  ASSERT_EQ(ReadEntry("NODEA", &read), CLSTATUS_SUCCESS);
  EXPECT_EQ(FactsText(read), FactsText(NodeA()));
  EXPECT_EQ(read.DbInstance(), 0u) << "the registry keeps no instance per entry";

  // Names compare without case; the record carries the name as asked.
  ASSERT_EQ(ReadEntry("nodea", &read), CLSTATUS_SUCCESS);
  EXPECT_EQ(read.NodeName(), "nodea");
  EXPECT_EQ(read.Clid(), DClid::FromValue(5));
}

// Each case spoils one value of a valid anchor entry; the read still goes through every value.
TEST_F(DirEntryTest, EveryValueIsCheckedAndABadOneTakesItsFallback) {
  struct Case {
    const char* what;
    const char* value;
    uint32_t type;  // kRegNone: the value is deleted
    Bytes bytes;
    ClStatus status;
    std::function<bool(const DNodeFacts&)> check;
  };
  const ClStatus kBad = CLSTATUS_ILLEGALDIRENT;
  // The inner lambda captures v by copy because it outlives the call that made it.
  const auto clidIs = [](uint32_t v) { return [v](const DNodeFacts& f) { return f.Clid() == DClid::FromValue(v); }; };
  // The last of the four bytes holds bits 24 to 31, so 0x40 there sets bit 30 and 0x80 sets bit
  // 31. Either makes the identifier null, as does a wrong size or registry type.
  const auto clidNull = [](const DNodeFacts& f) { return f.Clid().IsNull(); };
  const auto permaNull = [](const DNodeFacts& f) { return f.PermaClid().IsNull(); };
  // A refused address comes back as all zeros, never in part, whether its size, its family or its
  // length field was wrong.
  const auto addrZero = [](const DNodeFacts& f) { return f.NetAddr().Form() == AddrForm{}; };
  // Counts above 255 are cut to 255 and the mark is kept: 300 gives 255, and 0x8000 + 300 = 0x812C
  // gives 0x80FF. Bits above the mark are dropped, so 0x10002 gives 2. A missing value or one of
  // the wrong type gives 1 vote.
  const auto votesAre = [](uint32_t v) { return [v](const DNodeFacts& f) { return f.Votes() == v; }; };
  // Unlike the other fields, a bad type is kept as read: 5 comes back as 5 along with the error
  // status. Only a missing value gives 0.
  const auto typeIs = [](uint32_t t) { return [t](const DNodeFacts& f) { return f.Type() == t; }; };
  const std::vector<Case> cases = {
      {"clid of 3 bytes", "Clid", platform::kRegBinary, {5, 0, 0}, kBad, clidNull},
      {"clid with bit 30", "Clid", platform::kRegBinary, {5, 0, 0, 0x40}, kBad, clidNull},
      {"clid with bit 31", "Clid", platform::kRegBinary, {5, 0, 0, 0x80}, kBad, clidNull},
      {"clid as a dword", "Clid", platform::kRegDword, Dword(5), kBad, clidNull},
      {"clid 0.63", "Clid", platform::kRegBinary, {63, 0, 0, 0}, CLSTATUS_SUCCESS, clidIs(63)},
      {"permanent identifier zero", "PermaClid", platform::kRegBinary, Bytes(8, 0), kBad, permaNull},
      {"permanent identifier of 9 bytes", "PermaClid", platform::kRegBinary, Bytes(9, 1), kBad, permaNull},
      {"address of 17 bytes", "NetAddr", platform::kRegBinary, Bytes(kNetAddr.begin(), kNetAddr.end() - 1), kBad, addrZero},
      {"address of family 3", "NetAddr", platform::kRegBinary,
       {6, 0, 3, 0, 0x1c, 0x95, 192, 0, 2, 10, 0, 0, 0, 0, 0, 0, 0, 0}, kBad, addrZero},
      {"address of length 5", "NetAddr", platform::kRegBinary,
       {5, 0, 2, 0, 0x1c, 0x95, 192, 0, 2, 10, 0, 0, 0, 0, 0, 0, 0, 0}, kBad, addrZero},
      {"address of length 15", "NetAddr", platform::kRegBinary,
       {15, 0, 2, 0, 0x1c, 0x95, 192, 0, 2, 10, 0, 0, 0, 0, 0, 0, 0, 0}, kBad, addrZero},
      {"no anchor value", "Anchor", platform::kRegNone, {}, kBad,
       [](const DNodeFacts& f) { return !f.IsAnchor() && f.Votes() == 0; }},
      {"anchor 7", "Anchor", platform::kRegDword, Dword(7), CLSTATUS_SUCCESS,
       [](const DNodeFacts& f) { return f.IsAnchor(); }},
      {"type 5", "Type", platform::kRegDword, Dword(5), kBad, typeIs(5)},
      {"no type", "Type", platform::kRegNone, {}, kBad, typeIs(0)},
      {"type 4", "Type", platform::kRegDword, Dword(4), CLSTATUS_SUCCESS, typeIs(4)},
      {"300 votes", "Votes", platform::kRegDword, Dword(300), kBad, votesAre(255)},
      {"300 votes and the mark", "Votes", platform::kRegDword, Dword(0x8000 + 300), kBad, votesAre(0x80FF)},
      {"votes with high bits", "Votes", platform::kRegDword, Dword(0x10002), kBad, votesAre(2)},
      {"no votes", "Votes", platform::kRegNone, {}, kBad, votesAre(1)},
      {"votes as binary", "Votes", platform::kRegBinary, Dword(2), kBad, votesAre(1)},
      {"255 votes and the mark", "Votes", platform::kRegDword, Dword(0x80FF), CLSTATUS_SUCCESS, votesAre(0x80FF)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs a whole entry again, since the row before spoiled one value.
    testsupport::ClearRegistry();
    PutNodeA();
    if (c.type == platform::kRegNone) {
      Drop("NODEA", c.value);
    } else {
      Put("NODEA", c.value, c.type, c.bytes);
    }
    DNodeFacts read;
    EXPECT_EQ(ReadEntry("NODEA", &read), c.status);
    EXPECT_TRUE(c.check(read)) << FactsText(read);
    EXPECT_EQ(read.NodeName(), "NODEA");
    // An untouched address must come through whichever value was bad; rows that spoil the address
    // itself are left out.
    if (std::string(c.value) != "NetAddr") {
      EXPECT_EQ(read.NetAddr(), NodeA().NetAddr()) << "read before the bad value";
    }
    if (std::string(c.value) != "Type") {
      EXPECT_EQ(read.Type(), NODE_TYPE_NT_SERVER) << "read after the bad value";
    }
  }
}

TEST_F(DirEntryTest, ANonAnchorsVotesAreNotRead) {
  PutNodeA();
  Put("NODEA", "Anchor", platform::kRegDword, Dword(0));
  // The same 300 votes make an anchor's entry illegal, as a row above shows; here they are passed
  // over and the read succeeds with 0 votes.
  Put("NODEA", "Votes", platform::kRegDword, Dword(300));
  DNodeFacts read;
  EXPECT_EQ(ReadEntry("NODEA", &read), CLSTATUS_SUCCESS);
  EXPECT_EQ(read.Votes(), 0u);
}

// A "\" would reach a key other than the entry's: such names are refused like over-long ones.
TEST_F(DirEntryTest, NamesThatCannotBeEntriesAreRefused) {
  PutNodeA();
  // Plants a real key at that path, so a syntax error cannot be confused with an entry that was
  // not found.
  PutNodeA("A\\B");
  DNodeFacts read;
  for (const char* name : {"", "SIXTEENCHARSLONG", "NODEA\\", "A\\B"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadEntry(name, &read), CLSTATUS_SYNTAX_ERROR);
    EXPECT_EQ(DeleteEntry(name), CLSTATUS_SYNTAX_ERROR);
  }
  // Fifteen characters pass the name check, and the read fails only because there is no such
  // entry. The sixteen characters of the name above are one too many.
  EXPECT_EQ(ReadEntry("FIFTEENCHARSLNG", &read), CLSTATUS_UNKNOWN_NODE);
  DNodeFacts path = NodeA();
  path.SetNodeName("A\\C");
  EXPECT_EQ(WriteEntry(path, false), CLSTATUS_SYNTAX_ERROR);
  path.SetNodeName("");
  EXPECT_EQ(WriteEntry(path, false), CLSTATUS_SYNTAX_ERROR);
  EXPECT_TRUE(EntryExists("A\\B")) << "nothing below the directory was touched";
  EXPECT_FALSE(EntryExists("A\\C"));
}

TEST_F(DirEntryTest, ANewEntryMustNotExistAndAFailedOneLeavesNoKey) {
  ASSERT_EQ(WriteEntry(NodeA(), true), CLSTATUS_SUCCESS);
  DNodeFacts other = NodeA();
  // A different identifier would make an overwrite of the existing entry visible.
  other.SetClid(DClid::FromValue(6));
  EXPECT_EQ(WriteEntry(other, true), CLSTATUS_ALREADYMEMBER);
  DNodeFacts read;
  ASSERT_EQ(ReadEntry("NODEA", &read), CLSTATUS_SUCCESS);
  EXPECT_EQ(read.Clid(), DClid::FromValue(5)) << "the existing entry is left as it was";

  struct Case {
    const char* what;
    std::function<void(DNodeFacts*)> spoil;
  };
  const std::vector<Case> cases = {
      {"null identifier", [](DNodeFacts* f) { f->SetClid(DClid::Null()); }},
      {"no permanent identifier", [](DNodeFacts* f) { f->SetPermaClid(DPermaClid::Null()); }},
      {"no address", [](DNodeFacts* f) { f->SetNetAddr(DNetAddr()); }},
      {"address of length 15", [](DNodeFacts* f) { f->SetNetAddr(DNetAddr::Inet(15, {192, 0, 2, 10}, 7317)); }},
      {"unknown type", [](DNodeFacts* f) { f->SetType(5); }},
      {"an anchor with 300 votes", [](DNodeFacts* f) { f->SetVotes(300); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row is tried twice: as the new entry NODEB, which must leave no key behind, and over
    // the existing NODEA, which must stay whole.
    DNodeFacts bad = NodeA();
    bad.SetNodeName("NODEB");
    c.spoil(&bad);
    EXPECT_EQ(WriteEntry(bad, true), CLSTATUS_ILLEGALDIRENT);
    EXPECT_FALSE(EntryExists("NODEB")) << "a new entry that failed is removed again";
    // The rewrite must target the existing entry, since its unchanged facts are the proof.
    bad.SetNodeName("NODEA");
    EXPECT_EQ(WriteEntry(bad, false), CLSTATUS_ILLEGALDIRENT);
    ASSERT_EQ(ReadEntry("NODEA", &read), CLSTATUS_SUCCESS) << "nothing of it was written";
    EXPECT_EQ(FactsText(read), FactsText(NodeA()));
  }
}

TEST_F(DirEntryTest, DeletingNeedsTheEntry) {
  EXPECT_EQ(DeleteEntry("NODEA"), CLSTATUS_NOTMEMBER) << "no directory at all";
  PutNodeA();
  PutNodeA("NODEB");
  EXPECT_EQ(DeleteEntry("NODEC"), CLSTATUS_NOTMEMBER);
  // Deletion also ignores case, so "nodea" removes NODEA and leaves its neighbour alone.
  EXPECT_EQ(DeleteEntry("nodea"), CLSTATUS_SUCCESS);
  EXPECT_FALSE(EntryExists("NODEA"));
  EXPECT_TRUE(EntryExists("NODEB"));
  EXPECT_EQ(DeleteEntry("NODEA"), CLSTATUS_NOTMEMBER);
}

// Takes the enumerator by reference because Next returns false both at the end and at a bad entry;
// the caller tells them apart afterwards by Status, and can look at Current.
std::vector<std::string> Walk(DirectoryEnumerator& entries) {
  std::vector<std::string> names;
  while (entries.Next()) names.emplace_back(entries.Current().NodeName());
  return names;
}

TEST_F(DirEntryTest, TheWalkGoesInRegistryOrderAndStopsAtAnUnreadableEntry) {
  DirectoryEnumerator none;
  EXPECT_EQ(Walk(none), std::vector<std::string>{});
  // A missing directory has a status of its own, different from reaching the end of the entries,
  // and Restart does not change it.
  EXPECT_EQ(none.Status(), CLSTATUS_NOT_ACTIVE);
  none.Restart();
  EXPECT_EQ(none.Status(), CLSTATUS_NOT_ACTIVE);

  // Deliberately out of alphabetical order, so a walk that sorted the names would fail.
  for (const char* name : {"NODEC", "NODEA", "NODEB"}) PutNodeA(name);
  DirectoryEnumerator all;
  EXPECT_EQ(Walk(all), (std::vector<std::string>{"NODEC", "NODEA", "NODEB"}));
  EXPECT_EQ(all.Status(), CLSTATUS_NO_MORE_ENTRIES);
  EXPECT_FALSE(all.Next());

  // NODEA is second in registry order, so the walk yields NODEC, stops here and does not reach the
  // valid NODEB.
  Put("NODEA", "Type", platform::kRegDword, Dword(5));
  all.Restart();
  EXPECT_EQ(all.Status(), CLSTATUS_SUCCESS);
  EXPECT_EQ(Walk(all), std::vector<std::string>{"NODEC"});
  EXPECT_EQ(all.Status(), CLSTATUS_ILLEGALDIRENT);
  EXPECT_EQ(all.Current().NodeName(), "NODEA") << "the entry that stopped the walk";
  EXPECT_FALSE(all.Next()) << "a stopped walk stays stopped";
  // Restart clears the stop but not its cause: the walk begins again at NODEC and halts at the
  // same entry.
  all.Restart();
  EXPECT_EQ(Walk(all), std::vector<std::string>{"NODEC"});
}

// A walk may take the directory the last walk read; a change committed by another process (here a
// second connection to the registry) must still show in the very next walk.
TEST_F(DirEntryTest, AWalkSeesWhatAnotherProcessChangedSinceTheLastWalk) {
  for (const char* name : {"NODEA", "NODEB"}) PutNodeA(name);
  DirectoryEnumerator first;
  EXPECT_EQ(Walk(first), (std::vector<std::string>{"NODEA", "NODEB"}));
  // Repeats the walk with nothing changed, so that a directory kept from the first walk can be in
  // use before the other connection writes.
  DirectoryEnumerator again;
  EXPECT_EQ(Walk(again), (std::vector<std::string>{"NODEA", "NODEB"}));

  uint32_t error = platform::kErrorSuccess;
  const std::unique_ptr<platform::Registry> other =
      platform::Registry::OpenFile(testsupport::TestMachineRoot() + "/registry.db", &error);
  ASSERT_NE(other, nullptr);
  platform::RegKey entry;
  // This interface takes the full path below the local machine root, where CLRegKey starts from
  // RK_ROOT_ENGINE.
  ASSERT_EQ(other->OpenKey(other->Root(platform::RegRoot::kLocalMachine),
                           "Software\\Tarvo\\Trevel\\Components\\Engine\\NodeDirectory\\NODEB",
                           platform::kRegAccessRead | platform::kRegAccessWrite, &entry),
            platform::kErrorSuccess);
  const Bytes bad = Dword(5);
  // Changes a value inside an entry and leaves the set of keys alone, so comparing entry names
  // would not be enough to notice it.
  ASSERT_EQ(other->SetValue(entry, "Type", platform::kRegDword, bad.data(), 4), platform::kErrorSuccess);
  DirectoryEnumerator changed;
  EXPECT_EQ(Walk(changed), std::vector<std::string>{"NODEA"});
  EXPECT_EQ(changed.Status(), CLSTATUS_ILLEGALDIRENT);

  // The second change removes a whole key. With the bad entry gone, the next walk must run to its
  // normal end again.
  ASSERT_EQ(other->DeleteKey(other->Root(platform::RegRoot::kLocalMachine),
                             "Software\\Tarvo\\Trevel\\Components\\Engine\\NodeDirectory\\NODEB"),
            platform::kErrorSuccess);
  DirectoryEnumerator gone;
  EXPECT_EQ(Walk(gone), std::vector<std::string>{"NODEA"});
  EXPECT_EQ(gone.Status(), CLSTATUS_NO_MORE_ENTRIES);
}

TEST(DirInstance, InstancesSkipZeroAndCompareAcrossTheWrap) {
  struct After {
    uint32_t instance;
    uint32_t next;
  };
  // Adding 1 to 0xFFFFFFFF wraps to 0, which is skipped, so the instance after it is 1.
  for (const After& c : {After{0, 1}, After{1, 2}, After{41, 42}, After{0xFFFFFFFE, 0xFFFFFFFF}, After{0xFFFFFFFF, 1}}) {
    EXPECT_EQ(InstanceAfter(c.instance), c.next) << c.instance;
  }
  struct Ahead {
    uint32_t a;
    uint32_t b;
    bool ahead;
  };
  // The rows fit one rule: a is ahead when a - b, taken modulo 2^32, lies between 1 and
  // 0x7FFFFFFF. For 1 against 0xFFFFFFFF the difference is 2, so 1 is ahead despite being smaller.
  // 0x80000004 against 5 gives 0x7FFFFFFF, the last that counts as ahead; 0x80000005 against 5
  // gives 0x80000000 and does not.
  const Ahead cases[] = {
      {6, 5, true},           {5, 5, false},          {4, 5, false},         {7, 5, true},
      {1, 0xFFFFFFFF, true},  {0xFFFFFFFF, 1, false}, {0x80000004, 5, true}, {0x80000005, 5, false},
      {0x80000006, 5, false}, {5, 0x80000006, true},
  };
  for (const Ahead& c : cases) EXPECT_EQ(InstanceIsAhead(c.a, c.b), c.ahead) << c.a << " vs " << c.b;
}

}  // namespace
