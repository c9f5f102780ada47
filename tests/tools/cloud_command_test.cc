// `trevel cloud` as a user runs it, against a node's real receive and request threads on the
// loopback interface; the machine root's MulticastAddress points the command at the node's test
// group, and --from (or the machine root's LocalAddress) keeps its multicasts on the loopback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/registry.h"
#include "service/addr_form.h"
#include "tests/messaging/node_fixture.h"
#include "tests/support/machine_root.h"
#include "tests/support/run_trevel.h"

namespace testmsg {
namespace {

// Checks the text, JSON and exit status of the cloud command while a live node answers it. Every
// test starts with PC1 and PC2 in the directory, and the group address stored in the registry
// leads the command to the node. StoreAddress saves an address as the raw bytes of its AddrForm, a
// binary value and not text. Status 0 means an answer, 1 that none could be had, and 2 that the
// arguments were refused.
void StoreAddress(const char* name, const DNetAddr& address) {
  const AddrForm form = address.Form();
  testsupport::StoreConmanParam(name, platform::kRegBinary, form.data(), form.size());
}

class CloudCommandTest : public NodeTest {
 protected:
  // The registry is cleared before the group address is stored, since clearing it afterwards would
  // take MulticastAddress away again. PC1 goes in as member 0 and PC2 as member 3, which the tests
  // read back as identifiers 0.0 and 0.3.
  void SetUp() override {
    NodeTest::SetUp();
    testsupport::ClearRegistry();
    m_directory.Add(FakeDirectory::Entry("PC1", 0, true));
    m_directory.Add(FakeDirectory::Entry("PC2", 3, false));
    StartNode(true);
    StoreAddress("MulticastAddress", GroupAddr());
  }
  // Keeps stored addresses, such as the LocalAddress one test adds, from reaching a later test.
  void TearDown() override {
    testsupport::ClearRegistry();
    NodeTest::TearDown();
  }

  static testsupport::CliRun Run(std::initializer_list<std::string> args) {
    return testsupport::RunTrevel(args);
  }
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(CloudCommandTest, FindAnchorNamesTheNodeThatAnswered) {
  // The name is given as sales where other tests write Sales, so the match must ignore case.
  const testsupport::CliRun run = Run({"cloud", "--from", "127.0.0.1", "find-anchor", "sales"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "anchor 0.1 at " + ServiceAddr().ToText() + "\n");
}

TEST_F(CloudCommandTest, ListPrintsEveryNodeWithItsFacts) {
  // Members 4 to 63 are 60 entries, which with PC1 and PC2 make the 62 nodes of the heading. The
  // last is named 100 + 63, so WORKSTATION-163 must stand beside 0.63.
  for (int member = 4; member < 64; ++member) {
    m_directory.Add(FakeDirectory::Entry("WORKSTATION-" + std::to_string(100 + member), member,
                                         false));
  }
  const testsupport::CliRun run = Run({"cloud", "list", "Sales", "--from", "127.0.0.1"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Contains(run.out, "cloud Sales, directory instance 7, 62 nodes")) << run.out;
  EXPECT_TRUE(Contains(run.out, "NAME            CLID     PERMACLID        ADDRESS"));
  EXPECT_TRUE(Contains(run.out, "PC1             0.0      332211c9a0000000 192.0.2.10:7317       "
                                "yes    server          1          7"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "PC2             0.3      332211c9a0000003 192.0.2.13:7317       "
                                "no     server          0          7"));
  EXPECT_TRUE(Contains(run.out, "WORKSTATION-163 0.63 "));
}

TEST_F(CloudCommandTest, FactsByNameAndByIdentifier) {
  testsupport::CliRun run = Run({"cloud", "--from", "127.0.0.1", "facts", "Sales", "pc2"});
  EXPECT_EQ(run.status, 0) << run.out;
  // The leading newline ties the match to the start of a row, and the space after 0.3 keeps 0.30
  // from matching.
  EXPECT_TRUE(Contains(run.out, "\nPC2             0.3 ")) << run.out;
  run = Run({"cloud", "--from", "127.0.0.1", "facts", "Sales", "--clid", "0.0"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Contains(run.out, "\nPC1             0.0 ")) << run.out;
}

TEST_F(CloudCommandTest, ListFactsAndFindAnchorAsJson) {
  testsupport::CliRun run = Run({"cloud", "--from", "127.0.0.1", "--json", "list", "Sales"});
  ASSERT_EQ(run.status, 0) << run.out;
  // With exceptions turned off, bad JSON gives a discarded value, so the next check fails and
  // shows the output.
  const nlohmann::json list = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(list.is_object()) << run.out;
  EXPECT_EQ(list["cloud"], "Sales");
  EXPECT_EQ(list["directory_instance"], 7);
  EXPECT_EQ(list["answered_by"], ServiceAddr().ToText());
  ASSERT_EQ(list["nodes"].size(), 2u) << run.out;
  const nlohmann::json pc2 = {{"name", "PC2"}, {"clid", "0.3"}, {"permaclid", "332211c9a0000003"},
                              {"address", "192.0.2.13:7317"}, {"anchor", false}, {"type", "server"},
                              {"votes", 0}, {"directory_instance", 7}};
  // Comparing whole objects makes an extra, missing or retyped field fail. The facts request below
  // must give the same object.
  EXPECT_EQ(list["nodes"][1], pc2);
  run = Run({"cloud", "--json", "--from", "127.0.0.1", "facts", "Sales", "--clid", "0.3"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(nlohmann::json::parse(run.out, nullptr, false), pc2) << run.out;
  run = Run({"cloud", "--json", "--from", "127.0.0.1", "find-anchor", "Sales"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(nlohmann::json::parse(run.out, nullptr, false),
            nlohmann::json({{"cloud", "Sales"}, {"clid", "0.1"}, {"address", ServiceAddr().ToText()}}))
      << run.out;
}

TEST_F(CloudCommandTest, TheMachineRootsLocalAddressChoosesTheInterface) {
  StoreAddress("LocalAddress", LoopbackAddr());
  const testsupport::CliRun run = Run({"cloud", "find-anchor", "Sales"});
  EXPECT_EQ(run.status, 0) << run.out;
}

TEST_F(CloudCommandTest, NoAnswerIsAFailureWithTheStatusNameAndText) {
  struct Case {
    // The list refers to an array that lives as long as cases does; copying the cases into a
    // vector would leave it dangling.
    std::initializer_list<std::string> args;
    const char* says;
  };
  // The first two cases wait for an answer that does not come, so they shorten the timeout. The
  // third fails on the empty name itself.
  const Case cases[] = {
      {{"cloud", "--from", "127.0.0.1", "--timeout", "100", "find-anchor", "Marketing"},
       "trevel cloud: no anchor of Marketing answered: CLSTATUS_CMTIMEOUT: "},
      {{"cloud", "--from", "127.0.0.1", "--timeout", "100", "facts", "Sales", "PC7"},
       "trevel cloud: no facts of PC7: CLSTATUS_CMTIMEOUT: "},
      {{"cloud", "--from", "127.0.0.1", "facts", "Sales", ""},
       "trevel cloud: no facts of : CLSTATUS_NODENAME_REQUIRED: "},
  };
  for (const Case& c : cases) {
    const testsupport::CliRun run = Run(c.args);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(run.out.starts_with(c.says)) << run.out;
  }
}

TEST_F(CloudCommandTest, BadArgumentsAreRefused) {
  // Among the refused values, localhost is a name and not a numeric address, 0.256 is too large in
  // its last part, and 1.2.3.4.5 has too many parts.
  const std::initializer_list<std::string> cases[] = {
      {"cloud"},
      {"cloud", "find-anchor"},
      {"cloud", "--from", "localhost", "find-anchor", "Sales"},
      {"cloud", "--timeout", "0", "find-anchor", "Sales"},
      {"cloud", "facts", "Sales", "--clid", "0.256"},
      {"cloud", "facts", "Sales", "--clid", "1.2.3.4.5"},
      {"cloud", "facts", "Sales", "--node", "PC1"},
      {"cloud", "ping", "Sales"},
  };
  for (const auto& args : cases) {
    const testsupport::CliRun run = Run(args);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_TRUE(Contains(run.out, "usage: trevel cloud")) << run.out;
  }
}

}  // namespace
}  // namespace testmsg
