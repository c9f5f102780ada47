/*
 * Exercises CLRegKey: opening and creating keys, typed reads with defaults, writing, enumeration,
 * deletion, transactions and snapshots. Most tests store something through Put or a writable key,
 * then read it back and compare the result with Status() or Error(), which later calls on the same
 * key change, so they are checked right after the call they belong to. The last fixture replaces
 * the connection to other machines with a hook that answers from this machine's registry, so a
 * remote open can be followed to where its data lands.
 */
#include "common/regkey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/remote_registry.h"
#include "platform/host.h"
#include "platform/syscall.h"
#include "tests/support/machine_root.h"

namespace {

constexpr const char* kParams = "Parameters";  // under the engine root

class RegKeyTest : public ::testing::Test {
 protected:
  // The tests work on one registry, and those that expect a missing key or Existed() to be false
  // depend on this clearing.
  void SetUp() override { testsupport::ClearRegistry(); }

  // Creates Engine\Parameters and writes one value of the given type.
  static void Put(const char* name, uint32_t type, const void* data, uint32_t size) {
    // RK_OPEN beside RK_CREATE lets a test call Put repeatedly; with RK_CREATE alone the second
    // call would end in RKS_EXISTS.
    CLRegKey key(kParams, RK_ROOT_ENGINE, RK_WRITE | RK_CREATE | RK_OPEN);
    // A failed ASSERT returns from Put only; the calling test is marked failed but goes on.
    ASSERT_TRUE(key.Ok());
    ASSERT_TRUE(key.WriteValue(name, type, data, size));
  }
};

TEST_F(RegKeyTest, OpenFlagsFollowTheOpenCreateRules) {
  {
    // Flags of 0 open an existing key for reading and create nothing.
    CLRegKey missing(kParams, RK_ROOT_ENGINE, 0);
    EXPECT_EQ(missing.Status(), RKS_NOT_FOUND);
    EXPECT_FALSE(missing.IsOpen());
  }
  {
    CLRegKey created(kParams, RK_ROOT_ENGINE, 15);  // read, write, open, create
    EXPECT_TRUE(created.Ok());
    EXPECT_FALSE(created.Existed());
    ASSERT_TRUE(created.WriteDword("Votes", 1));
  }
  {
    CLRegKey reader(kParams, RK_ROOT_ENGINE, 0);
    EXPECT_TRUE(reader.Ok());
    EXPECT_TRUE(reader.Existed());
    EXPECT_EQ(reader.ReadDword("Votes", 9), 1u);
    EXPECT_FALSE(reader.WriteDword("Votes", 2)) << "opened for reading only";
  }
  {
    // Without RK_OPEN an existing key is refused. Existed() still reports it, although the object
    // holds no open key.
    CLRegKey createOnly(kParams, RK_ROOT_ENGINE, RK_CREATE);
    EXPECT_EQ(createOnly.Status(), RKS_EXISTS);
    EXPECT_FALSE(createOnly.IsOpen());
    EXPECT_TRUE(createOnly.Existed());
  }
  {
    // An unknown root gives RKS_ERROR, not RKS_NOT_FOUND, so a caller can tell it from a missing
    // key even when it asked for creation.
    CLRegKey unknownRoot(kParams, 6, RK_READ | RK_CREATE);
    EXPECT_EQ(unknownRoot.Status(), RKS_ERROR);
    EXPECT_FALSE(unknownRoot.IsOpen());
  }
}

TEST_F(RegKeyTest, RootsResolveToTheirPaths) {
  {
    // Written once through the product root and read back through three others, each with a longer
    // or shorter path to the same key.
    CLRegKey product("Components\\Engine\\Parameters", RK_ROOT_PRODUCT, RK_WRITE | RK_CREATE);
    ASSERT_TRUE(product.Ok());
    ASSERT_TRUE(product.WriteString("CloudName", "Alpha"));
  }
  CLRegKey engine(kParams, RK_ROOT_ENGINE, RK_READ);
  EXPECT_STREQ(engine.ReadString("CloudName", "none"), "Alpha");
  CLRegKey components("Engine\\Parameters", RK_ROOT_COMPONENTS, RK_READ);
  EXPECT_STREQ(components.ReadString("CloudName", "none"), "Alpha");
  CLRegKey machine("Software\\Tarvo\\Trevel\\Components\\Engine\\Parameters", RK_ROOT_MACHINE, 0);
  // The value was stored as "CloudName"; value names match without regard to case.
  EXPECT_STREQ(machine.ReadString("cloudname", "none"), "Alpha");

  CLRegKey user("Software\\Trevel", RK_ROOT_USER, RK_WRITE | RK_CREATE);
  ASSERT_TRUE(user.Ok());
  ASSERT_TRUE(user.WriteDword("Shown", 1));
  // The same path under the user root is a different key, so nothing shows here.
  CLRegKey notInMachine("Software\\Trevel", RK_ROOT_MACHINE, 0);
  EXPECT_EQ(notInMachine.Status(), RKS_NOT_FOUND);

  // Opened without RK_CREATE just after the registry was cleared, so this key has to be there
  // without a test making it.
  CLRegKey stats("PerfStats\\StatData", RK_ROOT_DYNDATA, RK_READ | RK_WRITE);
  ASSERT_TRUE(stats.Ok());
  const CLRegValue faults = stats.ReadBinary("VMM\\cPageFaults", nullptr, 0);
  // The default's size is 0, so 16 can come only from the value itself.
  EXPECT_EQ(faults.size, 16u);
}

struct ReadCase {
  const char* what;
  uint32_t type;
  std::string bytes;   // stored bytes
  uint32_t status;     // after ReadDword / ReadString / ReadMultiString / ReadBinary
  char reader;         // 'd', 's', 'm', 'b'
};

TEST_F(RegKeyTest, TypedReadsGiveTheDefaultWithTheReason) {
  // The byte strings are built with explicit lengths because a plain literal would end at its
  // first zero. A stored empty string or list counts as RKS_EMPTY and gives the default, just as a
  // wrong type does; a dword must have exactly its four bytes.
  const ReadCase cases[] = {
      {"dword", platform::kRegDword, std::string("\x05\x00\x00\x00", 4), RKS_OK, 'd'},
      {"binary read as dword", platform::kRegBinary, std::string("\x05\x00\x00\x00", 4), RKS_WRONG_TYPE, 'd'},
      {"dword of 3 bytes", platform::kRegDword, std::string("\x05\x00\x00", 3), RKS_WRONG_TYPE, 'd'},
      {"string", platform::kRegSz, std::string("abc\0", 4), RKS_OK, 's'},
      {"empty string", platform::kRegSz, std::string("\0", 1), RKS_EMPTY, 's'},
      {"expand string", platform::kRegExpandSz, std::string("abc\0", 4), RKS_WRONG_TYPE, 's'},
      {"multi", platform::kRegMultiSz, std::string("a\0bc\0\0", 6), RKS_OK, 'm'},
      {"empty multi", platform::kRegMultiSz, std::string("\0", 1), RKS_EMPTY, 'm'},
      {"binary", platform::kRegBinary, std::string("\x00\xff", 2), RKS_OK, 'b'},
      {"string read as binary", platform::kRegSz, std::string("x\0", 2), RKS_WRONG_TYPE, 'b'},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same value, type included.
    Put("V", c.type, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    CLRegKey key(kParams, RK_ROOT_ENGINE, RK_READ);
    const char def[] = "default";
    switch (c.reader) {
      case 'd':
        EXPECT_EQ(key.ReadDword("V", 77), c.status == RKS_OK ? 5u : 77u);
        break;
      case 's':
        EXPECT_STREQ(key.ReadString("V", def), c.status == RKS_OK ? "abc" : def);
        break;
      case 'm': {
        const char* list = key.ReadMultiString("V", def);
        if (c.status == RKS_OK) {
          // Compared as six bytes, because a string comparison would stop after "a".
          EXPECT_EQ(std::memcmp(list, "a\0bc\0\0", 6), 0);
        } else {
          // Compares addresses: on failure the caller's own pointer comes back, not a copy of the
          // text.
          EXPECT_EQ(list, def);
        }
        break;
      }
      case 'b': {
        const CLRegValue v = key.ReadBinary("V", def, 7);
        // The type is binary even when the default is returned, also where the stored value is a
        // string. The size is then the 7 passed in, not the stored 2.
        EXPECT_EQ(v.type, platform::kRegBinary);
        EXPECT_EQ(v.size, c.status == RKS_OK ? 2u : 7u);
        if (c.status != RKS_OK) {
          EXPECT_EQ(v.data, def);
        }
        break;
      }
    }
    EXPECT_EQ(key.Status(), c.status);
  }
}

TEST_F(RegKeyTest, MissingValuesAndUnopenedKeysGiveDefaults) {
  // Creates the key, so that the failures of the first half come from the missing value alone.
  Put("There", platform::kRegDword, "\1\0\0\0", 4);
  CLRegKey key(kParams, RK_ROOT_ENGINE, RK_READ);
  EXPECT_EQ(key.ReadDword("Absent", 3), 3u);
  EXPECT_EQ(key.Status(), RKS_NOT_FOUND);
  // ReadValue takes no default, so a missing value shows as type 0, size 0 and null data.
  const CLRegValue none = key.ReadValue("Absent");
  EXPECT_EQ(none.type, 0u);
  EXPECT_EQ(none.size, 0u);
  EXPECT_EQ(none.data, nullptr);

  // Calls on a key that did not open must fall back to the default, false or null; callers may
  // read without checking Ok() first.
  CLRegKey unopened("Nowhere", RK_ROOT_ENGINE, RK_READ);
  EXPECT_EQ(unopened.ReadDword("There", 4), 4u);
  EXPECT_STREQ(unopened.ReadString("There", "d"), "d");
  EXPECT_FALSE(unopened.WriteDword("There", 1));
  EXPECT_EQ(unopened.EnumKey(), nullptr);
}

TEST_F(RegKeyTest, TheBufferGrowsForLargerValues) {
  const std::string small = "ab";
  const std::string large(5000, 'z');
  // Sizes include the terminating zero: 3 for "ab", 5001 for the large value.
  Put("Small", platform::kRegSz, small.c_str(), 3);
  Put("Large", platform::kRegSz, large.c_str(), static_cast<uint32_t>(large.size() + 1));
  CLRegKey key(kParams, RK_ROOT_ENGINE, RK_READ);
  EXPECT_STREQ(key.ReadString("Small", ""), "ab");
  EXPECT_EQ(std::string(key.ReadString("Large", "")), large);
  // Read again after the large value, to show that nothing of the 5000 characters trails a short
  // one.
  EXPECT_STREQ(key.ReadString("Small", ""), "ab");
}

TEST_F(RegKeyTest, StringsWithoutTerminatorReadSafely) {
  Put("Raw", platform::kRegSz, "abc", 3);  // stored without its zero
  CLRegKey key(kParams, RK_ROOT_ENGINE, RK_READ);
  // Only three bytes are stored, so the reader has to supply the terminator itself.
  EXPECT_STREQ(key.ReadString("Raw", ""), "abc");
}

TEST_F(RegKeyTest, WritersDeleteOnEmptyInput) {
  CLRegKey key(kParams, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_CREATE | RK_OPEN);
  ASSERT_TRUE(key.WriteString("Name", "x"));
  // The literal's own closing zero ends the list: a, 0, b, 0 and that zero make the 5 bytes
  // expected below.
  ASSERT_TRUE(key.WriteMultiString("List", "a\0b\0"));
  ASSERT_TRUE(key.WriteBinary("Bin", "\1\2", 2));
  const CLRegValue list = key.ReadValue("List");
  EXPECT_EQ(list.type, platform::kRegMultiSz);
  EXPECT_EQ(list.size, 5u);

  EXPECT_TRUE(key.WriteString("Name", ""));
  EXPECT_TRUE(key.WriteMultiString("List", ""));
  // Null data deletes the value, whatever size is passed with it.
  EXPECT_TRUE(key.WriteValue("Bin", platform::kRegBinary, nullptr, 2));
  for (const char* name : {"Name", "List", "Bin"}) {
    // Called only to set the status checked next.
    key.ReadValue(name);
    EXPECT_EQ(key.Status(), RKS_NOT_FOUND) << name;
  }
  EXPECT_TRUE(key.DeleteValue("Name")) << "deleting a missing value succeeds";
  EXPECT_TRUE(key.DeleteSubKey("NoSuchKey"));
  EXPECT_TRUE(key.Flush());
}

// A status says what kind of failure, the error which one: a caller that must tell a refused
// write from a held lock or a full disk reads it, from the key or from its transaction.
TEST_F(RegKeyTest, TheRegistrysErrorIsKeptBesideTheStatus) {
  Put("There", platform::kRegDword, "\1\0\0\0", 4);
  CLRegKey reader(kParams, RK_ROOT_ENGINE, RK_READ);
  EXPECT_EQ(reader.ReadDword("There", 0), 1u);
  EXPECT_EQ(reader.Error(), platform::kErrorSuccess);
  reader.ReadDword("Absent", 0);
  EXPECT_EQ(reader.Error(), platform::kErrorFileNotFound);
  // The status is the general RKS_ERROR; only the error tells that access was the reason.
  EXPECT_FALSE(reader.WriteDword("There", 2));
  EXPECT_EQ(reader.Status(), RKS_ERROR);
  EXPECT_EQ(reader.Error(), platform::kErrorAccessDenied) << "opened for reading only";
  EXPECT_EQ(CLRegKey("Nowhere", RK_ROOT_ENGINE, RK_READ).Error(), platform::kErrorFileNotFound);

  // The body creates the key and then returns an error of its own. That error must come back
  // unchanged and the creation must be undone, which the open after it checks.
  EXPECT_EQ(RunRegTransactionError([] {
              CLRegKey key("Undone", RK_ROOT_ENGINE, RK_WRITE | RK_CREATE);
              return key.Ok() ? platform::kErrorDiskFull : key.Error();
            }),
            platform::kErrorDiskFull)
      << "the body's own error";
  EXPECT_FALSE(CLRegKey("Undone", RK_ROOT_ENGINE, RK_READ).Ok());
  // Nothing may be written while a snapshot reads.
  EXPECT_TRUE(RunRegSnapshot([] {
    CLRegKey key(kParams, RK_ROOT_ENGINE, RK_READ | RK_WRITE);
    EXPECT_FALSE(key.WriteDword("There", 3));
    EXPECT_EQ(key.Error(), platform::kErrorAccessDenied);
    // A transaction inside a snapshot is refused even though its body would write nothing.
    EXPECT_EQ(RunRegTransactionError([] { return platform::kErrorSuccess; }),
              platform::kErrorAccessDenied);
  }));
  // A body that returns success has its changes kept, so the key opens afterwards.
  EXPECT_EQ(RunRegTransactionError([] {
              CLRegKey key("Done", RK_ROOT_ENGINE, RK_WRITE | RK_CREATE);
              return key.Error();
            }),
            platform::kErrorSuccess);
  EXPECT_TRUE(CLRegKey("Done", RK_ROOT_ENGINE, RK_READ).Ok());
}

TEST_F(RegKeyTest, EnumerationEndsThenStartsAgain) {
  CLRegKey key(kParams, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_CREATE | RK_OPEN);
  // The open key serves as the root for its sub keys. Each temporary closes at once and leaves its
  // key behind.
  for (const char* sub : {"One", "Two"}) CLRegKey(sub, key, RK_WRITE | RK_CREATE);
  ASSERT_TRUE(key.WriteDword("A", 1));
  ASSERT_TRUE(key.WriteDword("Bee", 2));
  // The null that ends a pass also resets the position, so the second round begins with "One"
  // again. A loop that goes on calling after null would therefore never finish.
  for (int round = 0; round < 2; ++round) {
    EXPECT_STREQ(key.EnumKey(), "One");
    EXPECT_STREQ(key.EnumKey(), "Two");
    EXPECT_EQ(key.EnumKey(), nullptr);
    EXPECT_EQ(key.Status(), RKS_NOT_FOUND);
  }
  EXPECT_STREQ(key.EnumValue(), "A");
  EXPECT_STREQ(key.EnumValue(), "Bee");
  EXPECT_EQ(key.EnumValue(), nullptr);
  // Values start over in the same way after their null.
  EXPECT_STREQ(key.EnumValue(), "A");

  platform::RegKeyInfo info;
  ASSERT_TRUE(key.QueryInfo(&info));
  EXPECT_EQ(info.subKeys, 2u);
  EXPECT_EQ(info.values, 2u);
  // The length of "Bee", without a terminator.
  EXPECT_EQ(info.maxValueNameLength, 3u);
}

TEST_F(RegKeyTest, DeleteTreeEmptiesTheKeyButKeepsIt) {
  CLRegKey key(kParams, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_CREATE | RK_OPEN);
  // One call creates the whole path, so the walk has to go three levels down before A can be
  // removed.
  CLRegKey("A\\B\\C", key, RK_WRITE | RK_CREATE);
  CLRegKey("A\\D", key, RK_WRITE | RK_CREATE);
  CLRegKey("E", key, RK_WRITE | RK_CREATE);
  EXPECT_TRUE(key.DeleteTree());
  platform::RegKeyInfo info;
  ASSERT_TRUE(key.QueryInfo(&info));
  EXPECT_EQ(info.subKeys, 0u);
  EXPECT_TRUE(CLRegKey(kParams, RK_ROOT_ENGINE, RK_READ).Ok());
}

TEST_F(RegKeyTest, DeleteTreeReportsASubKeyItCouldNotReach) {
  // A name longer than the enumeration's 64 characters ends the walk; the key is not empty then.
  CLRegKey key(kParams, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_CREATE | RK_OPEN);
  CLRegKey(std::string(70, 'n').c_str(), key, RK_WRITE | RK_CREATE);
  EXPECT_FALSE(key.DeleteTree());
}

// A volatile key cannot have persistent sub keys. The registry is empty here, so opening the map
// also creates the path above it; were that path made volatile as well, creating Parameters beside
// the map would fail.
TEST_F(RegKeyTest, AVolatileKeyLeavesItsRootPathPersistent) {
  CLRegKey map("ReverseNodeDir", RK_ROOT_ENGINE, RK_WRITE | RK_CREATE | RK_VOLATILE);
  ASSERT_TRUE(map.Ok());
  CLRegKey params(kParams, RK_ROOT_ENGINE, RK_WRITE | RK_CREATE);
  EXPECT_TRUE(params.Ok()) << "a persistent key beside the volatile one";
}

TEST_F(RegKeyTest, RemoteOpenOfThisMachineIsLocal) {
  Put("Votes", platform::kRegDword, "\2\0\0\0", 4);
  // Lower case shows that the machine's name is compared without regard to case; null stands for
  // this machine too.
  std::string lower = platform::ComputerName();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* machine : {static_cast<const char*>(nullptr), lower.c_str()}) {
    CLRegKey key(machine, kParams, RK_ROOT_ENGINE, RK_READ);
    EXPECT_TRUE(key.Ok());
    EXPECT_EQ(key.ReadDword("Votes", 0), 2u);
  }
  // No hook is set in this fixture, so another machine cannot be reached. The key stays unopened
  // and reads give their defaults.
  CLRegKey other("SOME-OTHER-HOST", kParams, RK_ROOT_ENGINE, RK_READ | RK_CREATE);
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(other.Status(), RKS_ERROR);
  EXPECT_EQ(other.ReadDword("Votes", 9), 9u);
}

// The hook stands in for the connection: "far"'s HKLM is HKLM\Software\Far of this registry, and
// every other machine refuses.
class RemoteRegKeyTest : public RegKeyTest {
 protected:
  void SetUp() override {
    RegKeyTest::SetUp();
    SetRemoteRegistry([this](const std::string& machine, std::unique_ptr<RegKeyPort>* root) {
      // Recorded before the decision, so that asked_ also holds the machines that are refused.
      asked_.push_back(machine);
      if (machine != "far") return platform::kErrorAccessDenied;
      platform::Registry* registry = platform::Registry::Local();
      platform::RegKey key;
      bool existed = false;
      const uint32_t error = registry->CreateKey(registry->Root(platform::RegRoot::kLocalMachine), "Software\\Far", 0,
                                                 platform::kRegAccessRead | platform::kRegAccessWrite, &key, &existed);
      // The port takes over the opened key and the caller takes over the port. On an error `root`
      // is left as it was.
      if (error == platform::kErrorSuccess) *root = std::make_unique<LocalRegKeyPort>(*registry, std::move(key));
      return error;
    });
  }
  // The hook holds `this`, so it has to go before the fixture is destroyed; the next test would
  // otherwise call into a dead object.
  void TearDown() override { SetRemoteRegistry(nullptr); }

  std::vector<std::string> asked_;
};

TEST_F(RemoteRegKeyTest, AnotherMachineIsOpenedThroughTheHookBelowItsOwnRoot) {
  {
    CLRegKey far("far", kParams, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_CREATE | RK_OPEN);
    ASSERT_TRUE(far.Ok());
    EXPECT_FALSE(far.Existed());
    ASSERT_TRUE(far.WriteDword("Votes", 3));
    // Opened below the remote key, so it goes through the same port; asked_ holds a single "far"
    // at the end.
    CLRegKey sub("Sub", far, RK_WRITE | RK_CREATE);
    ASSERT_TRUE(sub.Ok());
    EXPECT_TRUE(far.DeleteTree());
  }
  CLRegKey landed("Software\\Far\\Software\\Tarvo\\Trevel\\Components\\Engine\\Parameters", RK_ROOT_MACHINE, RK_READ);
  // The value was written before DeleteTree and is still there: sub keys go, the key's own values
  // stay.
  EXPECT_EQ(landed.ReadDword("Votes", 0), 3u);
  EXPECT_EQ(landed.EnumKey(), nullptr) << "DeleteTree went through the port";
  CLRegKey here(kParams, RK_ROOT_ENGINE, RK_READ);
  EXPECT_EQ(here.Status(), RKS_NOT_FOUND) << "written on this machine";
  EXPECT_EQ(asked_, std::vector<std::string>{"far"});
}

TEST_F(RemoteRegKeyTest, RootsFourAndFiveStayLocalAndARefusalLeavesTheKeyUnopened) {
  // For the user and dynamic data roots the machine name has no effect, and the hook is not asked.
  CLRegKey user("far", "Environment", RK_ROOT_USER, RK_READ | RK_WRITE | RK_CREATE | RK_OPEN);
  EXPECT_TRUE(user.Ok());
  // An empty path opens the root itself.
  CLRegKey dyn("far", "", RK_ROOT_DYNDATA, RK_READ);
  EXPECT_TRUE(dyn.IsOpen());
  EXPECT_TRUE(asked_.empty()) << "the hook was asked for a local root";

  CLRegKey refused("near", kParams, RK_ROOT_ENGINE, RK_READ | RK_CREATE);
  EXPECT_FALSE(refused.IsOpen());
  EXPECT_EQ(refused.Status(), RKS_ERROR);
  EXPECT_EQ(refused.ReadDword("Votes", 9), 9u);
  // The read leaves the status at RKS_ERROR and does not turn it into RKS_NOT_FOUND, so a refusal
  // cannot be mistaken for a missing value.
  EXPECT_EQ(refused.Status(), RKS_ERROR);
}

}  // namespace
