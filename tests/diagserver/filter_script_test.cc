// The filter dumper's script is checked line by line before the debugger sees it: every way a
// line could reach the shell or another command, abbreviations among them, is refused, ends the
// script, and runs nothing; the dumper's own "dump ..." commands cannot be given by the script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagserver/harrowd.capnp.h"
#include "diagserver/settings/root_directory.h"
#include "diagserver/objects/served_classes.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "tests/diagserver/keeping_stream.h"
#include "tests/support/machine_root.h"

namespace harrowd {
namespace {

namespace fs = std::filesystem;

class FilterScriptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServedClasses(com::ClassTable::Process()); }

  void SetUp() override {
    fs::create_directories(root_ / "dumps");
    std::ofstream(root_ / "dumps" / "core.1") << "not a real core";
    fs::create_directories(fs::path(script_).parent_path());
  }
  void TearDown() override { fs::remove(script_); }

  // The filter dumper's output for a script of the one line.
  std::string Filter(const std::string& line) {
    std::ofstream(script_) << line << "\n";
    com::wire::Unknown::Client object(nullptr);
    EXPECT_EQ(com::CreateInstance(CLSID_CLFilterDumper, com::CLSCTX_INPROC_SERVER, "", IID_ICLDumpData, &object),
              com::S_OK);
    std::string kept;
    auto request = object.castAs<wire::CLDumpData>().dumpDataRequest();
    request.setDumpStream(kj::heap<KeepingStream>(&kept));
    EXPECT_EQ(com::Apartment::Current().Call(request.send()), com::S_OK);
    return kept;
  }

  const fs::path root_ = testsupport::TestMachineRoot();
  const std::string script_ = UnderRootDirectory("AST/Dump.script");
  const std::string marker_ = (root_ / "shell-ran").string();
};

TEST_F(FilterScriptTest, ALineThatWouldRunAnotherCommandIsRefusedAndEndsTheScript) {
  const std::string touch = "shell touch " + marker_;
  for (const std::string& line : std::vector<std::string>{
           "thread ap 1 " + touch, "thread apply all " + touch, "frame ap all -- " + touch,
           "frame apply all -- " + touch, "t a a " + touch, "taas " + touch, "tfaas " + touch, "faas " + touch,
           "with print pretty -- " + touch, "eval \"" + touch + "\"", touch, "!touch " + marker_,
           "pipe backtrace | touch " + marker_, "| backtrace | touch " + marker_,
           "python import os; os.system('touch " + marker_ + "')", "source " + marker_, "define x",
           "print $_shell(\"touch " + marker_ + "\")", "dump path " + root_.string(),
           "dump open in /etc/shadow", "set logging file " + marker_, "bt",
       }) {
    SCOPED_TRACE(line);
    const std::string output = Filter(line);
    EXPECT_NE(output.find("\nDump Script:\n" + line + "dump close in\n"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(marker_));
  }
}

}  // namespace
}  // namespace harrowd
