// The file retriever and the output stream open files of the report folder only: whatever name a
// caller gives (another node's, perhaps), a file outside it, a way out by "..", a symbolic link
// and a file that is no regular one are refused, and nothing outside is read or written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "diagserver/harrowd.capnp.h"
#include "diagserver/report/report_folder.h"
#include "diagserver/objects/served_classes.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "tests/diagserver/keeping_stream.h"
#include "tests/support/machine_root.h"

namespace harrowd {
namespace {

namespace fs = std::filesystem;
using com::HRESULT;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ReportFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServedClasses(com::ClassTable::Process()); }

  void SetUp() override {
    fs::remove_all(folder_);
    fs::remove_all(outside_);
    fs::create_directories(folder_ / "sub");
    fs::create_directories(outside_);
    std::ofstream(folder_ / "sub" / "notes.txt") << "the notes";
    std::ofstream(outside_ / "secret") << "secret";
    fs::create_symlink(outside_ / "secret", folder_ / "link");
    fs::create_symlink(outside_, folder_ / "linked-folder");
    ASSERT_EQ(mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  }

  template <typename Interface>
  typename Interface::Client Make(const char* clsid, const char* iid) {
    com::wire::Unknown::Client object(nullptr);
    EXPECT_EQ(com::CreateInstance(clsid, com::CLSCTX_INPROC_SERVER, "", iid, &object), com::S_OK);
    return object.castAs<Interface>();
  }

  HRESULT Retrieve(const std::string& name, std::string* copied) {
    auto request = Make<wire::CLDumpData>(CLSID_CLFileRetriever, IID_ICLDumpData).dumpDataRequest();
    request.setDumpStream(kj::heap<KeepingStream>(copied));
    request.setParameterString(name);
    return com::Apartment::Current().Call(request.send());
  }

  // Opens a new stream on `name` and writes "written" through it: the Open's result.
  HRESULT OpenAndWrite(const std::string& name) {
    auto stream = Make<wire::CLDumpFileStream>(CLSID_OFSequentialStream, IID_ICLDumpFileStream);
    auto open = stream.openRequest();
    open.setFilePath(name);
    const HRESULT hr = com::Apartment::Current().Call(open.send());
    auto write = stream.writeRequest();
    write.setData(kj::arrayPtr(reinterpret_cast<const kj::byte*>("written"), 7));
    static_cast<void>(com::Apartment::Current().Call(write.send()));
    return hr;
  }

  const fs::path folder_ = ReportFolder();
  const fs::path outside_ = fs::path(testsupport::TestMachineRoot()) / "outside";
};

// Names outside the folder, each refused by both classes.
const std::vector<std::string>& RefusedNames(const fs::path& folder, const fs::path& outside) {
  static const std::vector<std::string> names = {
      "/etc/shadow",
      (outside / "secret").string(),
      (folder / ".." / "outside" / "secret").string(),
      "../../outside/secret",
      "sub/../../../outside/secret",
      "link",
      (folder / "linked-folder" / "secret").string(),
  };
  return names;
}

TEST_F(ReportFolderTest, TheFileRetrieverReadsOnlyTheFilesOfTheReportFolder) {
  for (const std::string& name : RefusedNames(folder_, outside_)) {
    SCOPED_TRACE(name);
    std::string copied;
    EXPECT_EQ(Retrieve(name, &copied), com::E_ACCESSDENIED);
    EXPECT_EQ(copied, "");
  }
  std::string copied;
  EXPECT_EQ(Retrieve("pipe", &copied), com::E_ACCESSDENIED) << "a pipe would hold the server up";
  EXPECT_EQ(Retrieve("sub/notes.txt", &copied), com::S_OK);
  EXPECT_EQ(Retrieve((folder_ / "sub" / "notes.txt").string(), &copied), com::S_OK);
  EXPECT_EQ(copied, "the notesthe notes");
}

TEST_F(ReportFolderTest, TheStreamWritesOnlyInTheReportFolder) {
  for (const std::string& name : RefusedNames(folder_, outside_)) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OpenAndWrite(name), com::E_ACCESSDENIED);
  }
  EXPECT_EQ(OpenAndWrite((outside_ / "made").string()), com::E_ACCESSDENIED);
  EXPECT_EQ(OpenAndWrite("linked-folder/made"), com::E_ACCESSDENIED);
  EXPECT_EQ(Contents(outside_ / "secret"), "secret");
  EXPECT_FALSE(fs::exists(outside_ / "made"));

  EXPECT_EQ(OpenAndWrite((folder_ / "Events.txt").string()), com::S_OK);
  EXPECT_EQ(OpenAndWrite("sub/Events.txt"), com::S_OK);
  EXPECT_EQ(Contents(folder_ / "Events.txt"), "written");
  EXPECT_EQ(Contents(folder_ / "sub" / "Events.txt"), "written");
}

}  // namespace
}  // namespace harrowd
