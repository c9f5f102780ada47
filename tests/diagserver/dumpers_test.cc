// The dumpers and the output stream, made in process as the server makes them: the stream's
// results and file handling, the file retriever's blocks and errors, the main data dumper's walk
// over the registered dumpers, and the filter dumper's commands against a crash dump.
#include <gtest/gtest.h>
#include <kj/debug.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/regkey.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/settings/root_directory.h"
#include "diagserver/objects/served_classes.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/host.h"
#include "platform/syscall.h"
#include "standins/scrivel/tracefile.h"
#include "tests/support/machine_root.h"

namespace harrowd {
namespace {

namespace fs = std::filesystem;
using com::HRESULT;

// Known only to this process's class table, where SetUpTestSuite ties it to BrokenDumper.
constexpr char kFailingDumperClsid[] = "{5D1E6B2A-0C4F-4E43-9D55-7A3C1B9E0F01}";

// A stream that keeps each write it is given, or fails every write.
class RecordingStream final : public wire::CLDumpFileStream::Server {
 public:
  RecordingStream(std::vector<std::string>* writes, HRESULT answer) : writes_(writes), answer_(answer) {}

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_ICLDumpFileStream}, thisCap());
  }
  kj::Promise<void> write(WriteContext context) override {
    auto data = context.getParams().getData();
    // Each write is kept as its own entry, so a test can check where the blocks end as well as the
    // joined text. It is recorded even when the answer is a failure, which lets a test count the
    // attempts.
    writes_->emplace_back(reinterpret_cast<const char*>(data.begin()), data.size());
    context.getResults().setHr(answer_);
    return kj::READY_NOW;
  }

 private:
  std::vector<std::string>* writes_;
  HRESULT answer_;
};

// A dumper whose call never comes back with an answer: its connection breaks.
class BrokenDumper final : public wire::CLDumpData::Server {
 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_ICLDumpData}, thisCap());
  }
  kj::Promise<void> dumpData(DumpDataContext) override {
    // Rejecting the promise, instead of setting an HRESULT, takes the main dumper down its
    // exception path, the one that leaves a line in the trace.
    return KJ_EXCEPTION(DISCONNECTED, "the dumper's process went away");
  }
};

class DumpersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterServedClasses(com::ClassTable::Process());
    com::ClassTable::Process().Register(kFailingDumperClsid,
                                        [] { return com::wire::Unknown::Client(kj::heap<BrokenDumper>()); });
  }

  // Every test starts with an empty registry, an empty work folder and no dumps folder. The filter
  // dumper test relies on the last of these for its first run.
  void SetUp() override {
    testsupport::ClearRegistry();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::remove_all(dumps_);
  }

  template <typename Interface>
  typename Interface::Client Make(const char* clsid, const char* iid) {
    com::wire::Unknown::Client object(nullptr);
    EXPECT_EQ(com::CreateInstance(clsid, com::CLSCTX_INPROC_SERVER, "", iid, &object), com::S_OK);
    // castAs does not check the type, so `iid` must be the identifier of `Interface`; the
    // activation above is where the object is asked for it.
    return object.castAs<Interface>();
  }

  // Runs a dumper of `clsid` into a recording stream; `writes` gets what it wrote.
  HRESULT Dump(const char* clsid, const std::string& parameter, std::vector<std::string>* writes,
               HRESULT streamAnswer = com::S_OK) {
    auto request = Make<wire::CLDumpData>(clsid, IID_ICLDumpData).dumpDataRequest();
    request.setDumpStream(kj::heap<RecordingStream>(writes, streamAnswer));
    request.setParameterString(parameter);
    request.setVerbose(1);
    return com::Apartment::Current().Call(request.send());
  }

  static std::string Joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) text.append(piece);
    return text;
  }

  static std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Adds one subkey under the dumpers' key; its name is what the main dumper prints as DUMPER
  // NAME. A null description or parameter leaves the value out altogether, which differs from
  // storing empty text: the main dumper then prints NOT INITIALIZED for the description and
  // nothing for the parameter.
  static void RegisterDumper(const std::string& name, const char* description, const char* parameter,
                             const char* clsid) {
    const std::string path = "Sentrel\\Dumpers\\" + name;
    CLRegKey key(path.c_str(), RK_ROOT_COMPONENTS, RK_WRITE | RK_CREATE | RK_OPEN);
    ASSERT_TRUE(key.Ok());
    if (description != nullptr) {
      ASSERT_TRUE(key.WriteString("Dumper Description String", description));
    }
    if (parameter != nullptr) {
      ASSERT_TRUE(key.WriteString("Parameter String", parameter));
    }
    ASSERT_TRUE(key.WriteString("CLSID", clsid));
  }

  // The report folder: the one the stream and the file retriever open files in.
  const fs::path folder_ = UnderRootDirectory("AST/TechReport");
  const fs::path dumps_ = fs::path(testsupport::TestMachineRoot()) / "dumps";
};

HRESULT Call(capnp::RemotePromise<wire::CLDumpFileStream::OpenResults>&& call) {
  return com::Apartment::Current().Call(kj::mv(call));
}

TEST_F(DumpersTest, TheStreamAppendsAndAnswersAsItsCallersExpect) {
  const fs::path events = folder_ / "Events.txt";
  // The file already holds text, so the final contents show whether Open appends or truncates. The
  // temporary stream closes at the end of the statement, before the stream under test opens the
  // file.
  std::ofstream(events) << "earlier\n";
  auto stream = Make<wire::CLDumpFileStream>(CLSID_OFSequentialStream, IID_ICLDumpFileStream);
  // Both helpers work on the same `stream`, so the calls below are one sequence and each answer
  // depends on the ones before it.
  auto open = [&](const std::string& path) {
    auto request = stream.openRequest();
    request.setFilePath(path);
    return Call(request.send());
  };
  auto write = [&](const std::string& text) {
    auto request = stream.writeRequest();
    request.setData(kj::arrayPtr(reinterpret_cast<const kj::byte*>(text.data()), text.size()));
    return com::Apartment::Current().Call(request.send());
  };
  auto& apartment = com::Apartment::Current();
  // Writing to a stream that is not open gives S_FALSE, which is a success code in COM, so a
  // caller that tests only for failure carries on.
  EXPECT_EQ(write("before open"), com::S_FALSE);
  // The refused empty name does not use up the stream's single Open: the next call, with a real
  // path, still gets S_OK.
  EXPECT_EQ(open(""), com::STG_E_INVALIDNAME);
  EXPECT_EQ(open(events.string()), com::S_OK);
  EXPECT_EQ(write("one "), com::S_OK);
  EXPECT_EQ(open(events.string()), com::S_FALSE) << "a second Open";
  EXPECT_EQ(apartment.Call(stream.isBinaryRequest().send()), com::S_OK);
  auto binary = stream.setBinaryRequest();
  binary.setBinary(1);
  EXPECT_EQ(apartment.Call(binary.send()), com::S_OK);
  EXPECT_EQ(apartment.Call(stream.isBinaryRequest().send()), com::S_FALSE);
  EXPECT_EQ(write("two"), com::S_OK) << "the file opened again in the new mode, still appending";
  EXPECT_EQ(apartment.Call(stream.readRequest().send()), com::S_FALSE);
  EXPECT_EQ(apartment.Call(stream.closeRequest().send()), com::S_OK);
  EXPECT_EQ(write("after close"), com::S_FALSE);
  EXPECT_EQ(open(events.string()), com::S_FALSE) << "Open after Close";
  // Neither "before open" nor "after close" reached the file. The text is the earlier line, then
  // "one " and "two" from the two writes made while the stream was open.
  EXPECT_EQ(Contents(events), "earlier\none two");

  auto lost = Make<wire::CLDumpFileStream>(CLSID_OFSequentialStream, IID_ICLDumpFileStream);
  auto request = lost.openRequest();
  // The parent folder does not exist, so the file cannot be created. Open hides this and the first
  // write is where it shows, as S_FALSE.
  request.setFilePath((folder_ / "no-such-folder" / "x.txt").string());
  EXPECT_EQ(Call(request.send()), com::S_OK) << "a file that cannot be opened still opens the stream";
  auto failed = lost.writeRequest();
  failed.setData(kj::arrayPtr(reinterpret_cast<const kj::byte*>("x"), 1));
  EXPECT_EQ(apartment.Call(failed.send()), com::S_FALSE);
}

TEST_F(DumpersTest, TheFileRetrieverCopiesInBlocksOfAHundredBytes) {
  struct Case {
    size_t size;
    std::vector<size_t> blocks;
  };
  // A block shorter than 100 bytes ends the copy, and it is written too. So 250 bytes give 100,
  // 100, 50, while 200 bytes need a third, empty write to find the end, and an empty file still
  // makes one empty write.
  for (const Case& c : {Case{200, {100, 100, 0}}, Case{250, {100, 100, 50}}, Case{0, {0}}}) {
    std::string content;
    // The letters repeat every 26 bytes, which does not divide 100: the second block starts with
    // 'w', not 'a', so blocks written twice or in the wrong order would change the joined text.
    for (size_t i = 0; i < c.size; ++i) content.push_back(static_cast<char>('a' + i % 26));
    const fs::path file = folder_ / ("file" + std::to_string(c.size));
    std::ofstream(file, std::ios::binary) << content;
    std::vector<std::string> writes;
    EXPECT_EQ(Dump(CLSID_CLFileRetriever, file.string(), &writes), com::S_OK);
    std::vector<size_t> sizes;
    for (const std::string& w : writes) sizes.push_back(w.size());
    EXPECT_EQ(sizes, c.blocks) << c.size << " bytes";
    EXPECT_EQ(Joined(writes), content);
  }
}

TEST_F(DumpersTest, TheFileRetrieverReportsItsFailures) {
  const fs::path file = folder_ / "file";
  std::ofstream(file) << std::string(300, 'x');
  // Shared by the first two calls, so the emptiness check after them covers both: neither failure
  // may touch the stream.
  std::vector<std::string> writes;
  EXPECT_EQ(Dump(CLSID_CLFileRetriever, "", &writes), com::E_INVALIDARG);
  EXPECT_EQ(Dump(CLSID_CLFileRetriever, (folder_ / "missing").string(), &writes),
            com::HresultFromWin32(platform::kErrorFileNotFound));
  EXPECT_TRUE(writes.empty());
  // A 300-byte file would take several writes. The stream's own E_FAIL comes back as the dumper's
  // result, and the single recorded write shows that no second block was tried.
  EXPECT_EQ(Dump(CLSID_CLFileRetriever, file.string(), &writes, com::E_FAIL), com::E_FAIL);
  EXPECT_EQ(writes.size(), 1u) << "the copy stops at the first failed write";

  // Built by hand because Dump() always sets a stream; here that field stays null.
  auto request = Make<wire::CLDumpData>(CLSID_CLFileRetriever, IID_ICLDumpData).dumpDataRequest();
  request.setParameterString(file.string());
  EXPECT_EQ(com::Apartment::Current().Call(request.send()), com::E_INVALIDARG) << "no stream";
}

TEST_F(DumpersTest, TheMainDumperRunsEveryRegisteredDumperInOrder) {
  const fs::path file = folder_ / "notes.txt";
  std::ofstream(file) << "the notes";
  const fs::path trace = folder_ / "trace.txt";
  // The trace has to be open before the dump, since the broken dumper's failure is reported there
  // and not in the stream.
  ASSERT_EQ(CLTracefile::Init(trace.c_str(), CLTracefile::kTruncate), 0u);
  // The five entries are expected back in the order they are registered. "Again" comes last
  // although it sorts first by name, and it also proves that the failures before it do not end the
  // walk.
  RegisterDumper("Notes", "Notes of the node", file.c_str(), CLSID_CLFileRetriever);
  // The CLSID value is a name and not a braced identifier. Its heading is still printed, but
  // nothing is run and no error text follows.
  RegisterDumper("Not A Class", "Bad id", "p", "CLFileRetriever");
  // A well-formed identifier that no class is registered under: activation fails with 0x80040154,
  // class not registered, and that code goes into the output.
  RegisterDumper("Unregistered", nullptr, nullptr, "{00000000-1111-2222-3333-444444444444}");
  RegisterDumper("Broken", "Goes away", nullptr, kFailingDumperClsid);
  RegisterDumper("Again", "Still runs", file.c_str(), CLSID_CLFileRetriever);

  std::vector<std::string> writes;
  // The result is S_OK even though three of the five dumpers fail; failures show up in the text or
  // the trace only.
  EXPECT_EQ(Dump(CLSID_CLMainDataDumper, "", &writes), com::S_OK);
  EXPECT_EQ(Joined(writes),
            "\nDUMPER NAME: Notes\nDESCRIPTION: Notes of the node.\nParameter: " + file.string() +
                ".\nthe notes"
                "\nDUMPER NAME: Not A Class\nDESCRIPTION: Bad id.\nParameter: p.\n"
                "\nDUMPER NAME: Unregistered\nDESCRIPTION: NOT INITIALIZED.\nParameter: .\n"
                "CoCreateInstance on System Information Dumper failed. Code: 0x80040154"
                "\nDUMPER NAME: Broken\nDESCRIPTION: Goes away.\nParameter: .\n"
                "\nDUMPER NAME: Again\nDESCRIPTION: Still runs.\nParameter: " +
                file.string() + ".\nthe notes");
  // The search text, spelling included, has to match the traced line exactly.
  EXPECT_NE(Contents(trace).find("Unhandled exceprion caught in CCLMainDataDumper::DumpData while using Broken dumper"),
            std::string::npos);
}

// SetUp has cleared the registry and nothing is registered here, so opening the dumpers' key fails
// with status 2, file not found. The message goes into the stream and the call itself still
// succeeds.
TEST_F(DumpersTest, TheMainDumperWithoutItsKeySaysSo) {
  std::vector<std::string> writes;
  EXPECT_EQ(Dump(CLSID_CLMainDataDumper, "", &writes), com::S_OK);
  EXPECT_EQ(Joined(writes), "Error opening Dumpers registry key. Status 2.");
}

TEST_F(DumpersTest, TheFilterDumperRunsItsScriptUntilACommandFails) {
  const std::string heading = std::string("\n").append(platform::ComputerName()).append(" Dump Data:\n");
  std::vector<std::string> writes;
  EXPECT_EQ(Dump(CLSID_CLFilterDumper, "", &writes), com::S_OK);
  EXPECT_EQ(Joined(writes), heading) << "no crash dump: the heading alone";

  fs::create_directories(dumps_);
  const fs::path dump = dumps_ / "core.1";
  std::ofstream(dump) << "not a real core";
  const fs::path script = UnderRootDirectory("AST/Dump.script");
  fs::create_directories(script.parent_path());
  std::ofstream(script) << "dump path /elsewhere\n\ndump path /never\n";
  writes.clear();
  EXPECT_EQ(Dump(CLSID_CLFilterDumper, "", &writes), com::S_OK);
  EXPECT_EQ(Joined(writes), heading + "dump path " + RootDirectory() + "dump path " + RootDirectory() +
                                "\n\n"
                                "dump open in " + dump.string() + "dump open in " + dump.string() +
                                "\n\n"
                                "\nDump Script:\n"
                                "dump path /elsewhere"
                                "dump close in\n")
      << "the dumper's own commands are not the script's";
  fs::remove(script);
}

}  // namespace
}  // namespace harrowd
