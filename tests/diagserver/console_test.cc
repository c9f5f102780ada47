// The tray program's console, made in process: listeners hear every alert and the ones that fail
// are dropped; the settings read back as written, with their defaults when none are stored.
#include <gtest/gtest.h>
#include <kj/debug.h>

#include <string>
#include <vector>

#include "diagserver/alert_listeners.h"
#include "diagserver/console.capnp.h"
#include "diagserver/console.h"
#include "diagserver/served_classes.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "tests/support/machine_root.h"

namespace harrowd {
namespace {

// Stands in for a client's alert sink and can answer in three ways: success, a failure HRESULT in
// the results, or a broken call. The text is recorded before the answer is chosen, so a sink that
// is about to fail still counts as having heard the alert.
class TestListener final : public wire::AlertSink::Server {
 public:
  TestListener(std::vector<std::string>* heard, com::HRESULT answer) : heard_(heard), answer_(answer) {}

 protected:
  kj::Promise<void> alert(AlertContext context) override {
    heard_->push_back(context.getParams().getText().cStr());
    // A disconnect is raised as a KJ exception instead of an HRESULT, so the broadcast meets a
    // rejected promise, as it would if the client's process had died.
    if (answer_ == com::RPC_E_DISCONNECTED) return KJ_EXCEPTION(DISCONNECTED, "the tray went away");
    context.getResults().setHr(answer_);
    return kj::READY_NOW;
  }

 private:
  std::vector<std::string>* heard_;
  com::HRESULT answer_;
};

class ConsoleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServedClasses(com::ClassTable::Process()); }
  void SetUp() override { testsupport::ClearRegistry(); }

  // Activation is repeated on each call and no console is kept, so a listener has to outlast the
  // console it was added through; Broadcast reaches it through the process-wide AlertListeners.
  wire::SentrelConsole::Client Console() {
    com::wire::Unknown::Client object(nullptr);
    EXPECT_EQ(com::CreateInstance(CLSID_SentrelConsole, com::CLSCTX_INPROC_SERVER, "", IID_ISentrelConsole, &object),
              com::S_OK);
    return object.castAs<wire::SentrelConsole>();
  }

  com::HRESULT Listen(com::HRESULT answer) {
    auto request = Console().listenRequest();
    request.setSink(kj::heap<TestListener>(&heard_, answer));
    return com::Apartment::Current().Call(request.send());
  }

  size_t Broadcast(const std::string& text) {
    size_t count = 0;
    EXPECT_EQ(com::Apartment::Current().Await(AlertListeners::Process().Broadcast(text), &count), com::S_OK);
    return count;
  }

  std::vector<std::string> heard_;
};

TEST_F(ConsoleTest, EveryListenerHearsAnAlertAndAFailedOneIsDropped) {
  ASSERT_EQ(Listen(com::S_OK), com::S_OK);
  ASSERT_EQ(Listen(com::E_FAIL), com::S_OK);
  ASSERT_EQ(Listen(com::RPC_E_DISCONNECTED), com::S_OK);
  // All three sinks get the text, but the result counts just the one that answered S_OK; the
  // E_FAIL sink and the disconnected one are both dropped.
  EXPECT_EQ(Broadcast("scan at ten"), 1u);
  EXPECT_EQ(heard_.size(), 3u);
  EXPECT_EQ(AlertListeners::Process().Count(), 1u);
  // Emptied so that the second broadcast shows who is left: one "again", not three.
  heard_.clear();
  EXPECT_EQ(Broadcast("again"), 1u);
  EXPECT_EQ(heard_, std::vector<std::string>{"again"});

  auto unlisten = Console().unlistenRequest();
  unlisten.setCookie(12345);
  EXPECT_EQ(com::Apartment::Current().Call(unlisten.send()), com::CONNECT_E_NOCONNECTION);
}

TEST_F(ConsoleTest, SettingsReadBackAsWrittenWithTheirDefaultsFirst) {
  auto console = Console();
  com::Apartment& apartment = com::Apartment::Current();
  // Joins the three settings with "|" so that one comparison checks them all, for example
  // "2|A;B|1".
  auto get = [&] {
    std::string seen;
    EXPECT_EQ(apartment.Await(console.getSettingsRequest().send().then([](auto&& r) {
      auto s = r.getSettings();
      return std::to_string(s.getSeverityLevel()) + "|" + s.getFilterEventList().cStr() + "|" +
             std::to_string(s.getDataCollectionFlag());
    }), &seen), com::S_OK);
    return seen;
  };
  EXPECT_EQ(get(), "1||0");
  auto put = console.putSettingsRequest();
  put.initSettings().setSeverityLevel(2);
  // The struct is set up once with initSettings and then reached with getSettings, because a
  // second init would start a blank struct and lose the severity.
  put.getSettings().setFilterEventList("CMEV_NODE_JOINED;CMEV_NODE_LEFT");
  put.getSettings().setDataCollectionFlag(1);
  EXPECT_EQ(apartment.Call(put.send()), com::S_OK);
  EXPECT_EQ(get(), "2|CMEV_NODE_JOINED;CMEV_NODE_LEFT|1");
}

}  // namespace
}  // namespace harrowd
