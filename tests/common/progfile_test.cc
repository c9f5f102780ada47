/*
 * Checks how a program file's full path is made from the folder recorded in the registry, and how
 * the program's own base name is found. The path cases write the folder first, since the lookup
 * depends on it. The two functions treat a small buffer differently: the path is refused, the base
 * name is cut.
 */
#include "common/progfile.h"

#include <gtest/gtest.h>

#include <string>

#include "common/regkey.h"
#include "platform/syscall.h"
#include "tests/support/machine_root.h"

namespace {

void SetProgramLocation(const char* folder) {
  CLRegKey key("Software\\Tarvo\\Trevel\\Configuration\\Utilities", RK_ROOT_MACHINE,
               RK_WRITE | RK_CREATE | RK_OPEN);
  ASSERT_TRUE(key.WriteString("ProgramLocation", folder));
}

TEST(ProgramFilePath, JoinsTheRecordedFolderAndTheFile) {
  testsupport::ClearRegistry();
  char buffer[64];
  // With the registry just cleared no folder is recorded; the call then fails and leaves an empty
  // string.
  EXPECT_EQ(ProgramFilePath("x.so", buffer, sizeof buffer), platform::kErrorCantRead);
  EXPECT_STREQ(buffer, "");

  struct Case {
    const char* folder;
    const char* file;
    size_t size;
    uint32_t result;
    const char* path;
  } cases[] = {
      {"/opt/apps/", "x.so", sizeof buffer, 0, "/opt/apps/x.so"},
      {"/opt/apps", "x.so", sizeof buffer, 0, "/opt/apps/x.so"},
      {"/opt/apps", "", sizeof buffer, 0, "/opt/apps/"},
      {"/opt/apps", "x.so", 14, platform::kErrorBufferOverflow, ""},  // needs 15 with its zero
      {"/opt/apps", "x.so", 15, 0, "/opt/apps/x.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.file);
    SetProgramLocation(c.folder);
    EXPECT_EQ(ProgramFilePath(c.file, buffer, c.size), c.result);
    // The buffer still holds the path of the case before, so an expected "" shows that a failed
    // call clears it.
    EXPECT_STREQ(buffer, c.path);
  }
}

TEST(ModuleBaseName, IsTheProgramNameCutAtItsFirstDot) {
  char buffer[64];
  ASSERT_GT(ModuleBaseName(nullptr, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "common_test");
  // The result counts characters without the zero: size 7 leaves room for the 6 of "common".
  EXPECT_EQ(ModuleBaseName(nullptr, buffer, 7), 6);
  EXPECT_STREQ(buffer, "common");
  EXPECT_EQ(ModuleBaseName(nullptr, buffer, 0), 0);
}

}  // namespace
