/*
 * Drives the registry through its public calls against a real database file and checks the exact
 * bytes, order and error codes that come back. A fixture supplies a fresh folder, a boot id and an
 * open Registry, and its helpers turn create, open, write, read and enumerate into one-line steps
 * on paths and strings. Other processes are played by a second connection to the same file, and a
 * restart by closing and reopening the first. Handles stay with the connection that produced them,
 * so tests keep a separate handle for each side. The full-disk checks run in a child process and
 * pass their findings back as text, and the process-wide instance is tested without the fixture,
 * under a machine root of its own.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/syscall.h"
#include "platform/unique_fd.h"
#include "tests/support/small_disk.h"

namespace platform {
namespace {

constexpr uint32_t kRead = kRegAccessRead;
constexpr uint32_t kReadWrite = kRegAccessRead | kRegAccessWrite;

// Each test gets its own database file in a fresh folder, and its own boot id.
class RegistryTest : public ::testing::Test {
 protected:
  // Order matters here: mkdtemp rewrites the X's inside tmpl, so dir_ is copied only afterwards,
  // and the boot id must be in the environment before Reopen, because opening under a different id
  // drops volatile keys. A fatal failure in SetUp makes googletest skip the test body but still
  // run TearDown.
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "regtest.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    setenv("TREVEL_BOOT_ID", "boot-one", 1);
    Reopen();
  }
  // The connection is closed before its folder is removed, so the database is not deleted from
  // under an open Registry. Clearing the boot id keeps it from leaking into the tests that run
  // later in this process.
  void TearDown() override {
    registry_.reset();
    unsetenv("TREVEL_BOOT_ID");
    std::filesystem::remove_all(dir_);
  }

  // The change counter file sits beside this one, at the same path with "-gen" appended; one test
  // depends on that.
  std::string DbPath() const { return dir_ + "/registry.db"; }

  // Closes the database and opens it again, as a new process (or a new boot) would.
  void Reopen() {
    // Resetting first matters: assigning the result of OpenFile directly would open the new
    // connection while the old one still existed, which is not what a restart looks like. Tests
    // open their keys again after this call instead of reusing handles from the closed connection.
    registry_.reset();
    uint32_t error = kErrorSuccess;
    registry_ = Registry::OpenFile(DbPath(), &error);
    ASSERT_EQ(error, kErrorSuccess);
    ASSERT_NE(registry_, nullptr);
  }

  // Asks for the root on each call instead of storing it, so it belongs to the current registry_
  // even after Reopen has replaced the connection.
  RegKey Hklm() { return registry_->Root(RegRoot::kLocalMachine); }

  // A second connection to the same file, as another process holds one.
  std::unique_ptr<Registry> OtherConnection() {
    // Uses EXPECT because googletest's ASSERT macros need a function returning void. A failed open
    // therefore still returns, and callers check the pointer for null before using it.
    uint32_t error = kErrorSuccess;
    std::unique_ptr<Registry> other = Registry::OpenFile(DbPath(), &error);
    EXPECT_EQ(error, kErrorSuccess);
    return other;
  }

  // Makes the whole path, including levels that are missing, and returns a read-write handle. The
  // local `found` lets callers leave `existed` out. On failure the test is marked failed but goes
  // on with whatever handle came back, since EXPECT does not stop the caller.
  RegKey Create(std::string_view path, uint32_t options = 0, bool* existed = nullptr) {
    RegKey key;
    bool found = false;
    EXPECT_EQ(registry_->CreateKey(Hklm(), path, options, kReadWrite, &key, &found),
              kErrorSuccess)
        << path;
    if (existed != nullptr) *existed = found;
    return key;
  }

  // Hands the error back unchecked, unlike Create, because many tests expect the open to fail with
  // a particular code.
  uint32_t Open(std::string_view path, RegKey* key, uint32_t access = kReadWrite) {
    return registry_->OpenKey(Hklm(), path, access, key);
  }

  // Stores the terminator as part of the data, so "abc" takes 4 bytes and an empty text takes 1.
  // The ASSERT leaves only this helper; the calling test is marked failed but carries on.
  void SetString(const RegKey& key, std::string_view name, const std::string& text) {
    ASSERT_EQ(registry_->SetValue(key, name, kRegSz, text.c_str(),
                                  static_cast<uint32_t>(text.size() + 1)),
              kErrorSuccess);
  }

  // The value's bytes, or the error as text, so that a failure shows which.
  std::string Get(const RegKey& key, std::string_view name, uint32_t* type = nullptr) {
    // Reads in two steps: a null buffer asks for the size, then a buffer of that size takes the
    // data. The terminator is kept, so a value written by SetString as "1" is compared with a
    // two-byte string. A missing value gives "error 2", the number of kErrorFileNotFound.
    uint32_t size = 0;
    uint32_t error = registry_->QueryValue(key, name, type, nullptr, &size);
    if (error != kErrorSuccess) return "error " + std::to_string(error);
    std::string bytes(size, '\0');
    error = registry_->QueryValue(key, name, type, bytes.data(), &size);
    if (error != kErrorSuccess) return "error " + std::to_string(error);
    return bytes.substr(0, size);
  }

  // The count of names found so far doubles as the next index, which relies on indexes running
  // from 0 without gaps. Any error ends the loop, so a deleted key looks the same as an empty one;
  // tests that care about the code call EnumKey themselves.
  std::vector<std::string> SubKeys(const RegKey& key) {
    std::vector<std::string> names;
    std::string name;
    while (registry_->EnumKey(key, static_cast<uint32_t>(names.size()), &name) == kErrorSuccess) {
      names.push_back(name);
    }
    return names;
  }

  // Works like SubKeys, with the same blindness to the kind of error. The default value shows up
  // as an empty name.
  std::vector<std::string> ValueNames(const RegKey& key) {
    std::vector<std::string> names;
    std::string name;
    while (registry_->EnumValue(key, static_cast<uint32_t>(names.size()), &name) ==
           kErrorSuccess) {
      names.push_back(name);
    }
    return names;
  }

  std::string dir_;
  std::unique_ptr<Registry> registry_;
};

using Names = std::vector<std::string>;

// The first spelling wins for keys and for values: later calls in another case reach the same
// entry and change its data, but not the name that enumeration reports.
TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheCaseTheyWereCreatedWith) {
  RegKey key = Create("Software\\MixedCase");
  bool existed = false;
  Create("SOFTWARE\\mixedcase", 0, &existed);
  EXPECT_TRUE(existed);
  RegKey software;
  ASSERT_EQ(Open("software", &software), kErrorSuccess);
  EXPECT_EQ(SubKeys(software), Names{"MixedCase"});

  SetString(key, "ValueName", "first");
  SetString(key, "VALUENAME", "second");  // the same value: replaced, keeps its name's case
  EXPECT_EQ(ValueNames(key), Names{"ValueName"});
  // The explicit length is needed because building a string from the bare literal would stop at
  // the NUL: six letters and the terminator make 7.
  EXPECT_EQ(Get(key, "valuename"), std::string("second\0", 7));

  // Only ASCII letters fold: these are two different names.
  SetString(key, "\xC3\x84", "upper");
  // These bytes are the UTF-8 forms of a capital and a small A with diaeresis. Folding them as
  // Unicode would merge the two and leave two value names in the list below instead of three.
  SetString(key, "\xC3\xA4", "lower");
  EXPECT_EQ(ValueNames(key), (Names{"ValueName", "\xC3\x84", "\xC3\xA4"}));
}

// Type and data are independent: the registry keeps the type as a plain number and does not check
// the bytes against it. An unterminated string gains no terminator, an empty value stays distinct
// from a missing one, and 0x7fff1234 comes back as it went in.
TEST_F(RegistryTest, ValuesKeepTheirTypeAndExactBytes) {
  struct Case {
    const char* name;
    uint32_t type;
    // A std::string with a counted length, since several of the cases hold NUL bytes in the middle
    // or at the end.
    std::string bytes;
  };
  const Case cases[] = {
      {"sz", kRegSz, std::string("text\0", 5)},
      {"expand", kRegExpandSz, std::string("%ROOT%\\x\0", 9)},
      {"binary", kRegBinary, std::string("\0\x01\0\xff\0\0", 6)},
      {"dword", kRegDword, std::string("\x78\x56\x34\x12", 4)},
      {"multi", kRegMultiSz, std::string("a\0bc\0\0", 6)},
      {"empty binary", kRegBinary, std::string()},
      {"none", kRegNone, std::string("\0", 1)},
      {"qword", 11, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {"odd type", 0x7fff1234, std::string("\xde\xad", 2)},
      {"sz without terminator", kRegSz, "abc"},
  };
  RegKey key = Create("Software\\Types");
  for (const Case& c : cases) {
    ASSERT_EQ(registry_->SetValue(key, c.name, c.type, c.bytes.data(),
                                  static_cast<uint32_t>(c.bytes.size())),
              kErrorSuccess)
        << c.name;
  }
  Reopen();  // the bytes come back from the file, not from a cache
  ASSERT_EQ(Open("Software\\Types", &key), kErrorSuccess);
  for (const Case& c : cases) {
    uint32_t type = 0;
    EXPECT_EQ(Get(key, c.name, &type), c.bytes) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  // Rewriting with another type replaces both type and bytes.
  uint32_t dword = 7;
  ASSERT_EQ(registry_->SetValue(key, "sz", kRegDword, &dword, 4), kErrorSuccess);
  uint32_t type = 0;
  // The number 7 appears as 07 00 00 00 because the four bytes are stored as they lie in memory,
  // here on a little-endian host.
  EXPECT_EQ(Get(key, "sz", &type), std::string("\x07\0\0\0", 4));
  EXPECT_EQ(type, kRegDword);
}

// `size` works both ways: on entry it is the room in the buffer, on return the size of the value.
// With room for 4 of 10 bytes the call fails but still reports 10 and the type, so a caller can
// allocate and retry.
TEST_F(RegistryTest, TooSmallBufferGivesMoreDataAndTheSizeNeeded) {
  RegKey key = Create("Software\\Sizes");
  const std::string bytes = "0123456789";
  ASSERT_EQ(registry_->SetValue(key, "v", kRegBinary, bytes.data(), 10), kErrorSuccess);

  char buffer[16] = {};
  uint32_t type = 0;
  uint32_t size = 4;
  EXPECT_EQ(registry_->QueryValue(key, "v", &type, buffer, &size), kErrorMoreData);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(type, kRegBinary);
  // A null buffer turns the call into a size query, which succeeds even though the size passed in
  // is 0.
  size = 0;
  EXPECT_EQ(registry_->QueryValue(key, "v", nullptr, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(size, 10u);
  size = 10;  // exactly enough
  EXPECT_EQ(registry_->QueryValue(key, "v", nullptr, buffer, &size), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, size), bytes);
  // With no size pointer the call cannot know how much room the buffer has, so it is refused as a
  // bad parameter instead of being answered.
  EXPECT_EQ(registry_->QueryValue(key, "v", &type, buffer, nullptr), kErrorInvalidParameter);
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
  RegKey key = Create("Software\\Present");
  RegKey missing;
  EXPECT_EQ(Open("Software\\Absent", &missing), kErrorFileNotFound);
  // A path that breaks off at an intermediate level gives the same error as one whose last key is
  // missing, and neither failed open leaves an open handle behind.
  EXPECT_EQ(Open("Software\\Absent\\Deeper", &missing), kErrorFileNotFound);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(Get(key, "nothing"), "error 2");
  EXPECT_EQ(registry_->DeleteValue(key, "nothing"), kErrorFileNotFound);
  EXPECT_EQ(registry_->DeleteKey(Hklm(), "Software\\Absent"), kErrorFileNotFound);

  // The empty name is the key's default value, distinct from every named value.
  EXPECT_EQ(Get(key, ""), "error 2");
  SetString(key, "", "default");
  EXPECT_EQ(Get(key, ""), std::string("default\0", 8));
  EXPECT_EQ(ValueNames(key), Names{""});
  // An empty path opens the key itself.
  RegKey same;
  ASSERT_EQ(registry_->OpenKey(key, "", kRead, &same), kErrorSuccess);
  EXPECT_EQ(Get(same, ""), std::string("default\0", 8));
}

TEST_F(RegistryTest, EnumerationFollowsCreationOrderAndStaysStable) {
  RegKey parent = Create("Software\\Order");
  for (const char* name : {"zeta", "Alpha", "mid"}) Create(std::string("Software\\Order\\") + name);
  EXPECT_EQ(SubKeys(parent), (Names{"zeta", "Alpha", "mid"}));
  // Deleting and making a key again loses its place: zeta, Alpha, mid becomes zeta, mid, Alpha.
  // The delete also finds the key under another case.
  ASSERT_EQ(registry_->DeleteKey(parent, "alpha"), kErrorSuccess);
  Create("Software\\Order\\Alpha");
  EXPECT_EQ(SubKeys(parent), (Names{"zeta", "mid", "Alpha"}));
  // Three items have indexes 0 to 2, so 3 is the first index past the end, which is where the
  // enumeration helpers stop.
  std::string name;
  EXPECT_EQ(registry_->EnumKey(parent, 3, &name), kErrorNoMoreItems);

  // Traced through: b, A, c is written; rewriting "a" changes only the data of A; deleting B
  // leaves A, c; writing b again appends it, giving A, c, b.
  for (const char* value : {"b", "A", "c"}) SetString(parent, value, value);
  SetString(parent, "a", "rewritten");  // keeps its place
  ASSERT_EQ(registry_->DeleteValue(parent, "B"), kErrorSuccess);
  SetString(parent, "b", "again");  // a new value goes last
  EXPECT_EQ(ValueNames(parent), (Names{"A", "c", "b"}));
  EXPECT_EQ(registry_->EnumValue(parent, 3, &name), kErrorNoMoreItems);
}

TEST_F(RegistryTest, QueryInfoCountsAndMeasures) {
  RegKey key = Create("Software\\Info");
  RegKeyInfo info;
  ASSERT_EQ(registry_->QueryInfo(key, &info), kErrorSuccess);
  // The fields are unsigned, so one sum of zero stands for five separate checks that a new key
  // reports nothing.
  EXPECT_EQ(info.subKeys + info.values + info.maxSubKeyLength + info.maxValueNameLength +
                info.maxValueDataLength,
            0u);

  Create("Software\\Info\\a");
  Create("Software\\Info\\longest");
  SetString(key, "x", "0123456789");   // 11 bytes
  SetString(key, "valuename", "abc");  // 4 bytes
  ASSERT_EQ(registry_->QueryInfo(key, &info), kErrorSuccess);
  EXPECT_EQ(info.subKeys, 2u);
  // Name lengths leave out a terminator while data sizes include the one SetString stores:
  // "longest" is 7 and "valuename" is 9, but "0123456789" counts as 11. Each maximum is taken on
  // its own, so the longest name and the largest data come from different values here.
  EXPECT_EQ(info.maxSubKeyLength, 7u);
  EXPECT_EQ(info.values, 2u);
  EXPECT_EQ(info.maxValueNameLength, 9u);
  EXPECT_EQ(info.maxValueDataLength, 11u);
}

TEST_F(RegistryTest, DeletingAKeyWithSubKeysIsRefused) {
  RegKey parent = Create("Software\\Tree");
  RegKey child = Create("Software\\Tree\\Leaf");
  SetString(parent, "kept", "1");
  SetString(child, "gone", "1");
  // The handle may write, so this refusal comes from the child alone. Nothing may be removed
  // before the refusal, which is why the parent's value is read next.
  EXPECT_EQ(registry_->DeleteKey(Hklm(), "Software\\Tree"), kErrorAccessDenied);
  EXPECT_EQ(Get(parent, "kept"), std::string("1\0", 2));

  // Deletion goes from the leaf upwards; the parent can go only once it has no sub-keys.
  ASSERT_EQ(registry_->DeleteKey(parent, "Leaf"), kErrorSuccess);
  ASSERT_EQ(registry_->DeleteKey(Hklm(), "Software\\Tree"), kErrorSuccess);
  // Deleting took the values: a key made again under the same name starts empty.
  RegKey again = Create("Software\\Tree\\Leaf");
  EXPECT_EQ(ValueNames(again), Names{});
  // An empty path names the key behind the handle itself, and DeleteKey does not accept that,
  // whereas OpenKey does.
  EXPECT_EQ(registry_->DeleteKey(Hklm(), ""), kErrorInvalidParameter);
}

TEST_F(RegistryTest, HandleToADeletedKeyReportsKeyDeleted) {
  RegKey stale = Create("Software\\Doomed");
  SetString(stale, "v", "1");
  // Deleted through another connection, as another process would.
  std::unique_ptr<Registry> other = OtherConnection();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->DeleteKey(other->Root(RegRoot::kLocalMachine), "software\\doomed"),
            kErrorSuccess);
  // A new key of the same name is not the one the handle had.
  Create("Software\\Doomed");

  // From here each call gets the old handle while a key of the same name exists. A registry that
  // looked keys up by name would succeed on the new key; the expected code shows that a handle is
  // tied to one particular key. It also takes precedence over "not found", as deleting the absent
  // "child" shows.
  std::string name;
  RegKeyInfo info;
  RegKey sub;
  bool existed = false;
  uint32_t size = 0;
  EXPECT_EQ(registry_->QueryValue(stale, "v", nullptr, nullptr, &size), kErrorKeyDeleted);
  EXPECT_EQ(registry_->SetValue(stale, "v", kRegSz, "2", 2), kErrorKeyDeleted);
  EXPECT_EQ(registry_->DeleteValue(stale, "v"), kErrorKeyDeleted);
  EXPECT_EQ(registry_->EnumKey(stale, 0, &name), kErrorKeyDeleted);
  EXPECT_EQ(registry_->EnumValue(stale, 0, &name), kErrorKeyDeleted);
  EXPECT_EQ(registry_->QueryInfo(stale, &info), kErrorKeyDeleted);
  EXPECT_EQ(registry_->OpenKey(stale, "", kRead, &sub), kErrorKeyDeleted);
  EXPECT_EQ(registry_->CreateKey(stale, "child", 0, kReadWrite, &sub, &existed), kErrorKeyDeleted);
  EXPECT_EQ(registry_->DeleteKey(stale, "child"), kErrorKeyDeleted);
  EXPECT_EQ(registry_->FlushKey(stale), kErrorKeyDeleted);
}

TEST_F(RegistryTest, ReadOnlyHandleRefusesWrites) {
  Create("Software\\Guarded\\Child");
  RegKey ro;
  ASSERT_EQ(Open("Software\\Guarded", &ro, kRead), kErrorSuccess);
  RegKey sub;
  bool existed = false;
  EXPECT_EQ(registry_->SetValue(ro, "v", kRegSz, "1", 2), kErrorAccessDenied);
  EXPECT_EQ(registry_->DeleteValue(ro, "v"), kErrorAccessDenied);
  EXPECT_EQ(registry_->DeleteKey(ro, "Child"), kErrorAccessDenied);
  EXPECT_EQ(registry_->CreateKey(ro, "New", 0, kReadWrite, &sub, &existed), kErrorAccessDenied);
  // Creating what already exists only opens it, which reading allows.
  EXPECT_EQ(registry_->CreateKey(ro, "Child", 0, kReadWrite, &sub, &existed), kErrorSuccess);
  EXPECT_TRUE(existed);
  // Access belongs to the handle and is set by the request that made it: `sub` was reached through
  // a read-only parent but asked for read and write, so it may write.
  EXPECT_EQ(registry_->SetValue(sub, "v", kRegSz, "1", 2), kErrorSuccess);
  // The access argument is checked too: the key exists, yet a request for 8 is refused as a bad
  // parameter.
  EXPECT_EQ(registry_->OpenKey(ro, "Child", 8, &sub), kErrorInvalidParameter);

  // A handle that was not opened at all is told apart from one whose key has since been deleted.
  RegKey closed;
  EXPECT_EQ(registry_->SetValue(closed, "v", kRegSz, "1", 2), kErrorInvalidHandle);
}

TEST_F(RegistryTest, VolatileKeysVanishWithTheBoot) {
  Create("Software");
  RegKey session = Create("Software\\Session", kRegOptionVolatile);
  Create("Software\\Session\\Inner", kRegOptionVolatile);
  SetString(session, "pid", "42");
  RegKey sub;
  bool existed = false;
  // A persistent key below a volatile one would lose its parent at the next boot, so it is
  // refused. The same holds when the volatile key lies further up the path, as with A\B below.
  EXPECT_EQ(registry_->CreateKey(session, "Durable", 0, kReadWrite, &sub, &existed),
            kErrorChildMustBeVolatile);
  EXPECT_EQ(registry_->CreateKey(Hklm(), "Software\\Session\\A\\B", 0, kReadWrite, &sub, &existed),
            kErrorChildMustBeVolatile);
  // Every key a create makes takes its option, the intermediate ones too.
  Create("Software\\Fresh\\Deep", kRegOptionVolatile);
  // Fresh was not asked for by itself; it came into being as a level of Fresh\Deep. This refusal
  // shows that it became volatile as well.
  EXPECT_EQ(registry_->CreateKey(Hklm(), "Software\\Fresh\\Durable", 0, kReadWrite, &sub,
                                 &existed),
            kErrorChildMustBeVolatile);
  // An existing persistent key opened with the volatile option stays persistent.
  Create("Software\\Stays");
  Create("Software\\Stays", kRegOptionVolatile, &existed);
  EXPECT_TRUE(existed);

  Reopen();  // same boot: everything is still there
  ASSERT_EQ(Open("Software\\Session\\Inner", &sub), kErrorSuccess);
  ASSERT_EQ(Open("Software\\Session", &session), kErrorSuccess);
  EXPECT_EQ(Get(session, "pid"), std::string("42\0", 3));

  // The boot id has to change before the reopen, since it is on opening the file that volatile
  // keys of an earlier boot disappear.
  setenv("TREVEL_BOOT_ID", "boot-two", 1);
  Reopen();
  EXPECT_EQ(Open("Software\\Session", &sub), kErrorFileNotFound);
  EXPECT_EQ(Open("Software\\Fresh", &sub), kErrorFileNotFound);
  EXPECT_EQ(Open("Software\\Stays", &sub), kErrorSuccess);
  RegKey software;
  ASSERT_EQ(Open("Software", &software), kErrorSuccess);
  // Session and Fresh are gone with everything below them. Stays survives, so asking for the
  // volatile option on an existing key did not convert it.
  EXPECT_EQ(SubKeys(software), Names{"Stays"});
}

TEST_F(RegistryTest, NamesAreDataNotSql) {
  const std::string tricky[] = {
      "x'); DROP TABLE keys;--", "\"; DELETE FROM vals; --", "%", "_", "a'b\"c", "[x]", "?1",
  };
  // Each string serves as key name, value name and data in turn, so it passes through the create,
  // write, open, read and enumerate paths.
  for (const std::string& name : tricky) {
    RegKey key = Create("Software\\" + name);
    SetString(key, name, name);
    RegKey again;
    ASSERT_EQ(Open("Software\\" + name, &again), kErrorSuccess) << name;
    EXPECT_EQ(Get(again, name), name + std::string(1, '\0'));
    EXPECT_EQ(ValueNames(again), Names{name});
  }
  // LIKE-style wildcards match only themselves.
  RegKey wild;
  // By now keys named "%" and "_" exist. If stored names were matched as patterns, either would
  // answer for "x", which was not created.
  EXPECT_EQ(Open("Software\\x", &wild), kErrorFileNotFound);
  Reopen();
  RegKey software;
  ASSERT_EQ(Open("Software", &software), kErrorSuccess);
  // All seven keys must remain after a reopen: a name run as a statement, or mistaken for another,
  // would change the count.
  EXPECT_EQ(SubKeys(software).size(), std::size(tricky));
}

TEST_F(RegistryTest, NameRules) {
  RegKey key = Create("Software\\Names");
  // The limit is inclusive and applies to key and value names alike: a name of exactly
  // kRegMaxNameLength is accepted and one character more is refused.
  const std::string longest(kRegMaxNameLength, 'n');
  const std::string tooLong(kRegMaxNameLength + 1, 'n');
  RegKey sub;
  bool existed = false;
  EXPECT_EQ(registry_->CreateKey(key, longest, 0, kReadWrite, &sub, &existed), kErrorSuccess);
  SetString(key, longest, "ok");
  struct Case {
    std::string path;
    uint32_t error;
  };
  // A leading, trailing or doubled separator would each leave an empty name in the path. The last
  // case needs its counted length of 5, because the string would otherwise end at the NUL and be a
  // valid name.
  const Case paths[] = {
      {tooLong, kErrorInvalidParameter}, {"\\lead", kErrorInvalidParameter},
      {"trail\\", kErrorInvalidParameter}, {"a\\\\b", kErrorInvalidParameter},
      {std::string("nul\0x", 5), kErrorInvalidParameter},
  };
  for (const Case& c : paths) {
    EXPECT_EQ(registry_->CreateKey(key, c.path, 0, kReadWrite, &sub, &existed), c.error) << c.path;
    // Opening gives the same error as creating, so a malformed path is not reported as a key that
    // merely does not exist.
    EXPECT_EQ(registry_->OpenKey(key, c.path, kRead, &sub), c.error) << c.path;
  }
  EXPECT_EQ(registry_->SetValue(key, tooLong, kRegSz, "", 1), kErrorInvalidParameter);
  uint32_t size = 0;
  EXPECT_EQ(registry_->QueryValue(key, tooLong, nullptr, nullptr, &size), kErrorInvalidParameter);
  // A value name may hold the path separator.
  SetString(key, "a\\b", "ok");
  EXPECT_EQ(Get(key, "a\\b"), std::string("ok\0", 3));
}

TEST_F(RegistryTest, ClassesRootIsSoftwareClasses) {
  RegKey hkcr = registry_->Root(RegRoot::kClassesRoot);
  ASSERT_TRUE(hkcr.IsOpen());
  RegKey clsid;
  // Starts as true so that the later check for false proves the call wrote it.
  bool existed = true;
  ASSERT_EQ(registry_->CreateKey(hkcr, "CLSID\\{1}", 0, kReadWrite, &clsid, &existed),
            kErrorSuccess);
  EXPECT_FALSE(existed);
  SetString(clsid, "", "Filter");
  RegKey same;
  // The same key is reached from the machine root by its full path, in other letter cases, which
  // shows that the classes root is a view of that branch and not a copy.
  ASSERT_EQ(Open("SOFTWARE\\Classes\\clsid\\{1}", &same), kErrorSuccess);
  EXPECT_EQ(Get(same, ""), std::string("Filter\0", 7));
  EXPECT_EQ(SubKeys(registry_->Root(RegRoot::kClassesRoot)), Names{"CLSID"});
}

TEST_F(RegistryTest, CurrentUserIsItsOwnTree) {
  RegKey user;
  bool existed = true;
  ASSERT_EQ(registry_->CreateKey(registry_->Root(RegRoot::kCurrentUser), "Software\\Prefs", 0,
                                 kReadWrite, &user, &existed),
            kErrorSuccess);
  EXPECT_FALSE(existed);
  RegKey machine;
  // The same path under the machine root must stay absent, or the two roots would share storage.
  EXPECT_EQ(Open("Software\\Prefs", &machine), kErrorFileNotFound);
}

// Reads name and count pairs until the wanted one turns up. Returns 0 when the file cannot be read
// or has no such counter.
uint64_t MajorFaults() {
  std::ifstream in("/proc/vmstat");
  std::string key;
  uint64_t count = 0;
  while (in >> key >> count) {
    if (key == "pgmajfault") return count;
  }
  return 0;
}

TEST_F(RegistryTest, DynDataShowsTheMajorPageFaults) {
  RegKey dyn = registry_->Root(RegRoot::kDynData);
  RegKey stat;
  ASSERT_EQ(registry_->OpenKey(dyn, "PerfStats\\StatData", kReadWrite, &stat), kErrorSuccess);
  ASSERT_EQ(registry_->OpenKey(dyn, "perfstats\\statdata", kRead, &stat), kErrorSuccess);

  // The counter is system-wide and may rise at any moment, so the registry's figure is held
  // between two readings instead of being compared with one. Both are cut to 32 bits, as only four
  // bytes of the value carry the count; the other 12 of its 16 bytes must be zero.
  uint32_t before = static_cast<uint32_t>(MajorFaults());
  uint32_t type = 0;
  std::string bytes = Get(stat, "VMM\\cPageFaults", &type);
  uint32_t after = static_cast<uint32_t>(MajorFaults());
  EXPECT_EQ(type, kRegBinary);
  ASSERT_EQ(bytes.size(), 16u) << bytes;
  uint32_t faults = 0;
  std::memcpy(&faults, bytes.data(), 4);  // little-endian host
  EXPECT_LE(before, faults);
  EXPECT_LE(faults, after);
  EXPECT_EQ(bytes.substr(4), std::string(12, '\0'));

  EXPECT_EQ(SubKeys(dyn), Names{"PerfStats"});
  // The backslash here is part of a value name, not a path, so no key called VMM appears in the
  // view.
  EXPECT_EQ(ValueNames(stat), Names{"VMM\\cPageFaults"});
  RegKeyInfo info;
  ASSERT_EQ(registry_->QueryInfo(stat, &info), kErrorSuccess);
  EXPECT_EQ(info.values, 1u);
  EXPECT_EQ(info.maxValueDataLength, 16u);

  RegKey other;
  bool existed = false;
  EXPECT_EQ(registry_->OpenKey(dyn, "PerfStats\\Other", kRead, &other), kErrorFileNotFound);
  EXPECT_EQ(Get(stat, "VMM\\cOther"), "error 2");
  EXPECT_EQ(registry_->SetValue(stat, "VMM\\cPageFaults", kRegBinary, "x", 1), kErrorAccessDenied);
  EXPECT_EQ(registry_->DeleteValue(stat, "VMM\\cPageFaults"), kErrorAccessDenied);
  EXPECT_EQ(registry_->CreateKey(dyn, "PerfStats\\New", 0, kReadWrite, &other, &existed),
            kErrorAccessDenied);
  EXPECT_EQ(registry_->DeleteKey(dyn, "PerfStats\\StatData"), kErrorAccessDenied);
  // The view's keys can still be reached through a create, which only opens them.
  EXPECT_EQ(registry_->CreateKey(dyn, "PerfStats\\StatData", 0, kRead, &other, &existed),
            kErrorSuccess);
  EXPECT_TRUE(existed);
}

// A key and its values written as one transaction: another connection to the file (another
// process) sees none of it until the commit, a body that fails leaves nothing, and an inner
// transaction that fails undoes only its own part.
TEST_F(RegistryTest, ATransactionTakesEffectWholeOrNotAtAll) {
  std::unique_ptr<Registry> other = OtherConnection();
  ASSERT_NE(other, nullptr);
  // Opens the path anew on each call through the second connection, so the answer reflects what
  // that connection can see at that moment.
  auto seenElsewhere = [&](std::string_view path) {
    RegKey key;
    return other->OpenKey(other->Root(RegRoot::kLocalMachine), path, kRead, &key) == kErrorSuccess;
  };
  auto addEntry = [this](std::string_view path) {
    RegKey key = Create(path);
    SetString(key, "Owner", "tester");
    SetString(key, "FromNode", "here");
  };

  // The body works on the same connection through ordinary calls, so Create and SetString can be
  // used unchanged inside it. Its return value decides the outcome: kErrorSuccess commits, and
  // another code undoes the work and is handed back by Transact.
  EXPECT_EQ(registry_->Transact([&] {
    addEntry("Software\\Tx\\Whole");
    EXPECT_FALSE(seenElsewhere("Software\\Tx\\Whole")) << "before the commit";
    return kErrorSuccess;
  }), kErrorSuccess);
  RegKey whole;
  ASSERT_EQ(Open("Software\\Tx\\Whole", &whole), kErrorSuccess);
  EXPECT_EQ(ValueNames(whole), (Names{"Owner", "FromNode"}));
  EXPECT_TRUE(seenElsewhere("Software\\Tx\\Whole"));

  EXPECT_EQ(registry_->Transact([&] {
    addEntry("Software\\Tx\\Failed");
    return kErrorWriteFault;
  }), kErrorWriteFault);
  RegKey failed;
  EXPECT_EQ(Open("Software\\Tx\\Failed", &failed), kErrorFileNotFound);

  EXPECT_EQ(registry_->Transact([&] {
    addEntry("Software\\Tx\\Outer");
    // The inner failure is returned to the outer body, which is free to ignore it. Because that
    // body then returns success, Outer is committed while Inner is undone.
    EXPECT_EQ(registry_->Transact([&] {
      addEntry("Software\\Tx\\Inner");
      return kErrorInvalidData;
    }), kErrorInvalidData);
    return kErrorSuccess;
  }), kErrorSuccess);
  RegKey tx;
  ASSERT_EQ(Open("Software\\Tx", &tx), kErrorSuccess);
  // Neither Failed nor Inner may show up here, not even as an empty key.
  EXPECT_EQ(SubKeys(tx), (Names{"Whole", "Outer"}));
}

// A commit that does not wait for the disk is still a commit: whole, seen by other processes, and
// undone whole when its body fails.
TEST_F(RegistryTest, AnUnsyncedTransactionIsStillAllOrNothing) {
  std::unique_ptr<Registry> other = OtherConnection();
  ASSERT_NE(other, nullptr);
  // The first round commits and the second fails its body, so the second connection must find Kept
  // but not Dropped.
  for (const uint32_t bodyResult : {kErrorSuccess, kErrorWriteFault}) {
    const std::string path = bodyResult == kErrorSuccess ? "Software\\Lazy\\Kept" : "Software\\Lazy\\Dropped";
    EXPECT_EQ(registry_->Transact([&] {
      SetString(Create(path), "Owner", "tester");
      return bodyResult;
    }, platform::RegCommit::kUnsynced), bodyResult);
    RegKey seen;
    EXPECT_EQ(other->OpenKey(other->Root(RegRoot::kLocalMachine), path, kRead, &seen),
              bodyResult == kErrorSuccess ? kErrorSuccess : kErrorFileNotFound) << path;
  }
  // An ordinary write straight after the unsynced ones checks that the option applied to those
  // transactions alone and left the connection usable.
  SetString(Create("Software\\Lazy\\After"), "Owner", "durable again");
  RegKey after;
  EXPECT_EQ(other->OpenKey(other->Root(RegRoot::kLocalMachine), "Software\\Lazy\\After", kRead, &after), kErrorSuccess);
}

// A snapshot reads one state of the file however another process writes meanwhile, takes no
// write of its own, and hands back its body's failure.
TEST_F(RegistryTest, ASnapshotReadsOneStateAndWritesNothing) {
  std::unique_ptr<Registry> other = OtherConnection();
  ASSERT_NE(other, nullptr);
  RegKey key = Create("Software\\Snap");
  SetString(key, "Owner", "first");
  RegKey otherKey;
  ASSERT_EQ(other->OpenKey(other->Root(RegRoot::kLocalMachine), "Software\\Snap", kReadWrite, &otherKey),
            kErrorSuccess);

  // The length 6 takes in the terminator the compiler adds to "first". The second connection
  // commits between the two reads: its write must succeed, so a snapshot does not hold writers up,
  // and the second read must still give the old value.
  EXPECT_EQ(registry_->Snapshot([&] {
    EXPECT_EQ(Get(key, "Owner"), std::string("first", 6));
    EXPECT_EQ(other->SetValue(otherKey, "Owner", kRegSz, "second", 7), kErrorSuccess);
    EXPECT_EQ(Get(key, "Owner"), std::string("first", 6)) << "the snapshot moved on";
    // The handle allows writing, so it is the snapshot that causes this refusal and those below.
    // Even a transaction whose body does nothing is turned away, while a snapshot inside a
    // transaction is allowed.
    EXPECT_EQ(registry_->SetValue(key, "Owner", kRegSz, "third", 6), kErrorAccessDenied);
    EXPECT_EQ(registry_->DeleteValue(key, "Owner"), kErrorAccessDenied);
    RegKey created;
    bool existed = false;
    EXPECT_EQ(registry_->CreateKey(Hklm(), "Software\\Snap\\New", 0, kReadWrite, &created, &existed),
              kErrorAccessDenied);
    EXPECT_EQ(registry_->Transact([] { return kErrorSuccess; }), kErrorAccessDenied);
    return kErrorSuccess;
  }), kErrorSuccess);
  EXPECT_EQ(Get(key, "Owner"), std::string("second", 7));

  EXPECT_EQ(registry_->Snapshot([] { return kErrorInvalidData; }), kErrorInvalidData);
  SetString(key, "After", "written");  // the failed body left no snapshot behind
  EXPECT_EQ(Get(key, "After"), std::string("written", 8));
}

// Inside a snapshot a key is read whole once; what the calls give must not change with that.
TEST_F(RegistryTest, ASnapshotReadsWhatSingleCallsRead) {
  RegKey parent = Create("Software\\Whole");
  for (const char* name : {"b", "A", "c"}) SetString(Create(std::string("Software\\Whole\\") + name), "V", name);
  SetString(parent, "Second", "2");
  SetString(parent, "first", "1");
  RegKey empty = Create("Software\\Whole\\Empty");
  RegKey large = Create("Software\\Whole\\Large");  // more values than a snapshot holds whole
  // Twenty values push this key past what a snapshot holds whole, so the comparison covers both
  // ways of reading.
  for (int i = 0; i < 20; ++i) {
    const std::string text = std::to_string(i);
    SetString(large, std::string("v").append(text), text);
  }
  RegKey gone = Create("Software\\Whole\\Gone");
  ASSERT_EQ(registry_->DeleteKey(Hklm(), "Software\\Whole\\Gone"), kErrorSuccess);
  // Gathers every answer, errors included, as text, so that the run outside a snapshot and the run
  // inside one can be compared as two lists. It covers a lookup in another case, a missing value,
  // an empty key and a deleted one.
  auto look = [&] {
    std::vector<std::string> seen = SubKeys(parent);
    for (const std::string& name : ValueNames(parent)) seen.push_back(name + "=" + Get(parent, name));
    seen.push_back(Get(parent, "FIRST"));
    seen.push_back(Get(parent, "missing"));
    seen.push_back(std::to_string(SubKeys(empty).size()) + " " + std::to_string(ValueNames(empty).size()));
    for (const std::string& name : ValueNames(large)) seen.push_back(name + "=" + Get(large, name));
    seen.push_back(Get(gone, "V"));
    std::string name;
    seen.push_back(std::to_string(registry_->EnumKey(gone, 0, &name)));
    return seen;
  };
  const std::vector<std::string> single = look();
  // Guards against two equally empty lists: 5 sub-keys, 2 values, 2 single lookups, 1 line for the
  // empty key, 20 large values and 2 results for the deleted key make 32.
  EXPECT_EQ(single.size(), 32u);
  std::vector<std::string> held;
  EXPECT_EQ(registry_->Snapshot([&] {
    held = look();
    return kErrorSuccess;
  }), kErrorSuccess);
  EXPECT_EQ(held, single);
}

// Opening a path again finds the key that is there now: one deleted and made again by another
// process, or deleted for good, is not the key this registry found there before.
TEST_F(RegistryTest, APathOpenedAgainFindsTheKeyThatIsThereNow) {
  std::unique_ptr<Registry> other = OtherConnection();
  ASSERT_NE(other, nullptr);
  SetString(Create("Software\\Again\\Entry"), "Owner", "first");
  RegKey before;
  // Opened in another case than it was created with, so that anything remembered about the path is
  // not tied to one spelling.
  ASSERT_EQ(Open("software\\AGAIN\\entry", &before), kErrorSuccess);
  EXPECT_EQ(Get(before, "Owner"), std::string("first", 6));

  const RegKey otherRoot = other->Root(RegRoot::kLocalMachine);
  ASSERT_EQ(other->DeleteKey(otherRoot, "Software\\Again\\Entry"), kErrorSuccess);
  RegKey gone;
  // The path was found a moment ago, so an answer from memory alone would wrongly succeed here.
  EXPECT_EQ(Open("Software\\Again\\Entry", &gone), kErrorFileNotFound);

  RegKey remade;
  bool existed = true;
  ASSERT_EQ(other->CreateKey(otherRoot, "Software\\Again\\Entry", 0, kReadWrite, &remade, &existed),
            kErrorSuccess);
  ASSERT_EQ(other->SetValue(remade, "Owner", kRegSz, "second", 7), kErrorSuccess);
  RegKey after;
  ASSERT_EQ(Open("Software\\Again\\Entry", &after), kErrorSuccess);
  EXPECT_EQ(Get(after, "Owner"), std::string("second", 7));
  // The old handle does not move over to the new key, although path and name are the same.
  EXPECT_EQ(Get(before, "Owner"), "error " + std::to_string(platform::kErrorKeyDeleted));
}

// A connection answers reads again from what it read before; another connection's commit, of any
// kind, must still be seen by the very next call.
TEST_F(RegistryTest, AnotherConnectionsCommitIsSeenAtOnce) {
  std::unique_ptr<Registry> other = OtherConnection();
  ASSERT_NE(other, nullptr);
  RegKey small = Create("Software\\Seen");
  RegKey large = Create("Software\\Seen\\Large");  // read value by value
  SetString(small, "Owner", "first");
  for (int i = 0; i < 20; ++i) SetString(large, std::string("v").append(std::to_string(i)), "old");
  RegKey otherSmall;
  RegKey otherLarge;
  const RegKey otherRoot = other->Root(RegRoot::kLocalMachine);
  ASSERT_EQ(other->OpenKey(otherRoot, "Software\\Seen", kReadWrite, &otherSmall), kErrorSuccess);
  ASSERT_EQ(other->OpenKey(otherRoot, "Software\\Seen\\Large", kReadWrite, &otherLarge), kErrorSuccess);
  // Packs seven answers into one string, so a change to any of them shows as a difference. At the
  // start they are Owner "first", no Added, v3 "old", no v30, 1 sub-key, 1 value and a successful
  // open.
  auto look = [&] {
    RegKey opened;
    const uint32_t open = Open("Software\\Seen\\Large", &opened);
    return Get(small, "Owner") + "|" + Get(small, "Added") + "|" + Get(large, "v3") + "|" +
           Get(large, "v30") + "|" + std::to_string(SubKeys(small).size()) + "|" +
           std::to_string(ValueNames(small).size()) + "|" + std::to_string(open);
  };
  struct Case {
    const char* what;
    std::function<uint32_t()> change;
  };
  // The order counts, as each change builds on the earlier ones: "Added" is written before it is
  // deleted, and Child is made before it is removed. Each entry must alter at least one of the
  // answers in `look`, or the inequality check below would fail.
  const Case cases[] = {
      {"a value rewritten", [&] { return other->SetValue(otherSmall, "Owner", kRegSz, "second", 7); }},
      {"a value added", [&] { return other->SetValue(otherSmall, "Added", kRegSz, "new", 4); }},
      {"a large key's value", [&] { return other->SetValue(otherLarge, "v3", kRegSz, "new", 4); }},
      {"a large key's new value", [&] { return other->SetValue(otherLarge, "v30", kRegSz, "new", 4); }},
      {"a value deleted", [&] { return other->DeleteValue(otherSmall, "Added"); }},
      {"a sub-key added", [&] {
         RegKey added;
         bool existed = false;
         return other->CreateKey(otherSmall, "Child", 0, kReadWrite, &added, &existed);
       }},
      {"a transaction", [&] {
         // Two keys change in one commit, and an error from the first write is returned at once so
         // that the transaction is undone and the case fails.
         return other->Transact([&] {
           const uint32_t error = other->SetValue(otherSmall, "Owner", kRegSz, "third", 6);
           return error != kErrorSuccess ? error : other->DeleteValue(otherLarge, "v3");
         });
       }},
      {"keys deleted", [&] {
         const uint32_t error = other->DeleteKey(otherRoot, "Software\\Seen\\Child");
         return error != kErrorSuccess ? error : other->DeleteKey(otherRoot, "Software\\Seen\\Large");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This read gives the connection something to remember, and the repeat on the next line checks
    // that answering from it gives the same text.
    const std::string before = look();
    EXPECT_EQ(look(), before) << "reading again changed what was read";
    ASSERT_EQ(c.change(), kErrorSuccess);
    std::string seen;
    // The snapshot is the first reader after the change, so it must notice the foreign commit by
    // itself. The single calls that follow must then agree with it.
    ASSERT_EQ(registry_->Snapshot([&] {
      seen = look();
      return kErrorSuccess;
    }), kErrorSuccess);
    EXPECT_NE(seen, before) << "a snapshot missed the change";
    EXPECT_EQ(look(), seen);
  }
}

// Inside a transaction the body's own writes are read, even of values read just before it, and
// what the body read is not kept once it is undone.
TEST_F(RegistryTest, ATransactionReadsItsOwnWritesAndKeepsNothingWhenUndone) {
  RegKey key = Create("Software\\Own");
  SetString(key, "Owner", "first");
  // Reading first matters: it gives the connection an older answer that the write inside the
  // transaction has to displace.
  EXPECT_EQ(Get(key, "Owner"), std::string("first", 6));
  EXPECT_EQ(registry_->Transact([&] {
    EXPECT_EQ(registry_->SetValue(key, "Owner", kRegSz, "second", 7), kErrorSuccess);
    EXPECT_EQ(Get(key, "Owner"), std::string("second", 7));
    // A snapshot opened within a transaction shows that transaction's uncommitted state, not the
    // last committed one.
    EXPECT_EQ(registry_->Snapshot([&] {
      EXPECT_EQ(Get(key, "Owner"), std::string("second", 7));
      return kErrorSuccess;
    }), kErrorSuccess);
    return kErrorWriteFault;
  }), kErrorWriteFault);
  // "second" was read twice before the undo, so a remembered copy of it would surface here.
  EXPECT_EQ(Get(key, "Owner"), std::string("first", 6));
}

// Without its change counter file the registry reads everything afresh, and still works.
TEST_F(RegistryTest, ARegistryWithoutItsChangeCounterStillSeesEveryChange) {
  // The registry is closed first, then a directory takes the counter file's place, so that a
  // reopen can neither use nor create an ordinary file there. Both connections are opened after
  // that and run without the counter.
  registry_.reset();
  std::filesystem::remove(DbPath() + "-gen");
  std::filesystem::create_directory(DbPath() + "-gen");
  Reopen();
  std::unique_ptr<Registry> other = OtherConnection();
  ASSERT_NE(other, nullptr);
  RegKey key = Create("Software\\Uncounted");
  SetString(key, "Owner", "first");
  EXPECT_EQ(Get(key, "Owner"), std::string("first", 6));
  RegKey otherKey;
  ASSERT_EQ(other->OpenKey(other->Root(RegRoot::kLocalMachine), "Software\\Uncounted", kReadWrite, &otherKey),
            kErrorSuccess);
  ASSERT_EQ(other->SetValue(otherKey, "Owner", kRegSz, "second", 7), kErrorSuccess);
  // The value was read before the other connection changed it, so a stale answer would be "first".
  EXPECT_EQ(Get(key, "Owner"), std::string("second", 7));
}

// One Registry shared by threads: each call is serialised, so every key and value arrives.
TEST_F(RegistryTest, ThreadsShareOneRegistry) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Threads use separate key names, such as t1k7, but share the parent path, so at the start
    // they may compete to create Software\Shared, which must come out as a single key. An ASSERT
    // that fails here ends only its own thread's work.
    threads.emplace_back([this, t] {
      for (int k = 0; k < kKeys; ++k) {
        RegKey key;
        bool existed = true;
        std::string path = "Software\\Shared\\t" + std::to_string(t) + "k" + std::to_string(k);
        ASSERT_EQ(registry_->CreateKey(Hklm(), path, 0, kReadWrite, &key, &existed),
                  kErrorSuccess);
        ASSERT_EQ(registry_->SetValue(key, "n", kRegDword, &k, 4), kErrorSuccess);
        ASSERT_EQ(Get(key, "n"), std::string(reinterpret_cast<const char*>(&k), 4));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  RegKey shared;
  ASSERT_EQ(Open("Software\\Shared", &shared), kErrorSuccess);
  RegKeyInfo info;
  ASSERT_EQ(registry_->QueryInfo(shared, &info), kErrorSuccess);
  // Four threads with 25 keys each must leave 100 sub-keys; a lost create would lower the count.
  EXPECT_EQ(info.subKeys, static_cast<uint32_t>(kThreads * kKeys));
}

// What a registry on a full disk does, checked in the small disk's child process, where the
// test's expectations cannot be recorded: each mismatch is kept as text.
class FullDiskCheck {
 public:
  explicit FullDiskCheck(std::string disk) : m_disk(std::move(disk)) {}

  // The mismatches, "" when there are none.
  std::string Run() {
    // The sequence is the test: a key is stored while there is room, the disk is filled, refusals
    // are checked, the filler is removed and a last write must succeed. m_kept has to be opened
    // before the disk is full, because the middle step writes through it.
    uint32_t error = kErrorSuccess;
    m_registry = Registry::OpenFile(m_disk + "/registry.db", &error);
    if (m_registry == nullptr) return "cannot open the registry: error " + std::to_string(error);
    Expect(Write(&m_kept, "Software\\Kept", "before") == kErrorSuccess, "the first write");
    Expect(testsupport::FillDisk(m_disk + "/filler"), "the filler file");
    CheckFileWrite();
    CheckRefusedWrites();
    std::filesystem::remove(m_disk + "/filler");
    RegKey again;
    Expect(Write(&again, "Software\\Kept", "after") == kErrorSuccess, "a write with room again");
    return m_mismatches;
  }

 private:
  // Collects without stopping, so one run reports every mismatch. The entries are joined by "; ",
  // and an empty string at the end means that all checks held.
  void Expect(bool holds, const std::string& what) {
    if (!holds) m_mismatches += what + "; ";
  }

  // The key made (or opened) and its value written, as one transaction.
  uint32_t Write(RegKey* key, std::string_view path, const std::string& owner) {
    // A failed create is returned from the body, so the transaction undoes any levels it had
    // already made. Otherwise the result of SetValue decides whether key and value are kept
    // together.
    return m_registry->Transact([&] {
      bool existed = false;
      const uint32_t made = m_registry->CreateKey(m_registry->Root(RegRoot::kLocalMachine), path, 0,
                                                  kReadWrite, key, &existed);
      if (made != kErrorSuccess) return made;
      return m_registry->SetValue(*key, "Owner", kRegSz, owner.c_str(),
                                  static_cast<uint32_t>(owner.size() + 1));
    });
  }

  void CheckFileWrite() {
    // Checks a plain file write beside the registry's own, so that both report a full disk with
    // the same code. The code goes into the message, because a bare failure would not show what
    // came back instead.
    const UniqueFd other(open((m_disk + "/other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const bool refused = NoteSysFailure(write(other.Get(), "x", 1) != 1, "write");
    const uint32_t error = LastWin32Error();
    Expect(refused && error == kErrorDiskFull,
           "a file written on the full disk: error " + std::to_string(error));
  }

  void CheckRefusedWrites() {
    // Tries both kinds of write: a value replaced by a single call, and a new key with its value
    // in a transaction.
    const uint32_t set = m_registry->SetValue(m_kept, "Owner", kRegSz, "during", 7);
    Expect(set == kErrorDiskFull, "a value written on the full disk: error " + std::to_string(set));
    RegKey added;
    const uint32_t made = Write(&added, "Software\\Added", "during");
    Expect(made == kErrorDiskFull, "a key made on the full disk: error " + std::to_string(made));
    // Zeroed so that the text can be printed as a string even when the query fails and writes
    // nothing. The stored "before" needs 7 of the 16 bytes.
    char text[16] = {};
    uint32_t size = sizeof text;
    Expect(m_registry->QueryValue(m_kept, "Owner", nullptr, text, &size) == kErrorSuccess &&
               std::string(text) == "before",
           "the stored value, read on the full disk: " + std::string(text));
    // The key itself must be missing, not just its value: the refused transaction may not leave an
    // empty key behind.
    Expect(m_registry->OpenKey(m_registry->Root(RegRoot::kLocalMachine), "Software\\Added", kRead,
                               &added) == kErrorFileNotFound,
           "nothing of the refused key");
  }

  std::string m_disk;
  std::unique_ptr<Registry> m_registry;
  // Handle to the key stored while there was room; used again while the disk is full.
  RegKey m_kept;
  std::string m_mismatches;
};

// A full disk is told apart from a failing device, and costs nothing that was stored: the refused
// writes leave no trace, and once there is room again the registry writes as before.
TEST_F(RegistryTest, AFullDiskRefusesWritesAsSuchAndKeepsWhatWasStored) {
  const std::string disk = dir_ + "/disk";
  ASSERT_TRUE(std::filesystem::create_directory(disk));
  // The callback builds and runs the checker, and its text is what comes back. No result at all
  // means the small disk could not be set up, which skips the test instead of failing it.
  const std::optional<std::string> mismatches =
      testsupport::RunOnSmallDisk(disk, "256k", [&] { return FullDiskCheck(disk).Run(); });
  if (!mismatches) GTEST_SKIP() << "no user and mount namespaces for a small disk here";
  EXPECT_EQ(*mismatches, "");
}

// The machine root of Registry::Local, made once per process since the instance lives as long as
// the process; removed at exit, after the instance has closed its database.
struct LocalRoot {
  // `path` stays empty when the folder cannot be made, and the test checks for that. The "machine"
  // folder below it is only named here, not created, though the test later expects the database
  // inside it.
  LocalRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "regroot.XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
    setenv("TREVEL_ROOT", (path + "/machine").c_str(), 1);
  }
  ~LocalRoot() { std::filesystem::remove_all(path); }
  std::string path;
};

TEST(RegistryLocalTest, OpensTheDatabaseOfTheMachineRoot) {
  // Must be built before the first call to Registry::Local, because its constructor sets the
  // variable that call depends on. Being static, it outlives this test, and statics are destroyed
  // in reverse order of construction, so the folder goes after anything static built later.
  static LocalRoot root;
  ASSERT_FALSE(root.path.empty());
  // Starts as a failure code, so the check for success proves that Local wrote to it.
  uint32_t error = kErrorInvalidData;
  Registry* local = Registry::Local(&error);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(error, kErrorSuccess);
  EXPECT_EQ(Registry::Local(), local);
  RegKey key;
  bool existed = false;
  ASSERT_EQ(local->CreateKey(local->Root(RegRoot::kLocalMachine), "Software\\Local", 0,
                             kReadWrite, &key, &existed),
            kErrorSuccess);

  // Opening the file by its expected path, while the shared instance is still in use, shows both
  // where the database lies and that the key made above really reached it.
  std::unique_ptr<Registry> file = Registry::OpenFile(root.path + "/machine/registry.db", &error);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->OpenKey(file->Root(RegRoot::kLocalMachine), "Software\\Local", kRead, &key),
            kErrorSuccess);
}

}  // namespace
}  // namespace platform
