/*
 * Exercises AST objects through their capability interfaces and checks that one state and one list
 * of connected sinks stand behind them. A test connects sinks with Advise or AdviseOn, changes the
 * state with Put, and looks at what the sinks appended to heard_. The fixture unadvises the local
 * cookies after each test, because the connections outlive the objects they were made through and
 * the sinks point into the fixture. A call has two results: whether it completed, which Wait
 * returns, and the HRESULT in its reply, which the callbacks copy out.
 */
#include "diagserver/objects/ast.h"

#include <gtest/gtest.h>
#include <kj/debug.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "diagserver/objects/ast_state.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "tests/diagserver/peer_connection.h"

namespace harrowd {
namespace {

using com::HRESULT;

// What a sink does when told of a change.
enum class SinkKind { kAnswers, kFails, kGone, kHangs, kNotASink };

// Notes a change in the shared list before acting out its kind, so a sink that disconnects or
// never answers still shows that it was called. It borrows that list, which must outlive the
// sink's connections.
class TestSink final : public wire::PropertyNotifySink::Server {
 public:
  // `told`, when given, is fulfilled at the first change told.
  TestSink(std::string name, SinkKind kind, std::vector<std::string>* heard,
           kj::Own<kj::PromiseFulfiller<void>> told = kj::Own<kj::PromiseFulfiller<void>>())
      : name_(std::move(name)), kind_(kind), heard_(heard), told_(kj::mv(told)) {}

 protected:
  // A kNotASink object admits to being IUnknown only, and the refusal test expects connecting it
  // to end in CONNECT_E_CANNOTCONNECT. Both sides go through CanonicalId, so the ids are compared
  // in one form.
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    const std::string iid = com::CanonicalId(context.getParams().getIid().cStr());
    const bool known = iid == com::CanonicalId(IID_IUnknown) ||
                       (kind_ != SinkKind::kNotASink && iid == com::CanonicalId(IID_IPropertyNotifySink));
    context.getResults().setHr(known ? com::S_OK : com::E_NOINTERFACE);
    if (known) context.getResults().setObject(thisCap());
    return kj::READY_NOW;
  }
  kj::Promise<void> onChanged(OnChangedContext context) override {
    heard_->push_back(name_ + ":" + std::to_string(context.getParams().getDispId()));
    if (told_.get() != nullptr) told_->fulfill();
    // An exception stands for a lost connection, unlike kFails, which completes the call and
    // reports the failure in its HRESULT.
    if (kind_ == SinkKind::kGone) return KJ_EXCEPTION(DISCONNECTED, "the sink's process went away");
    if (kind_ == SinkKind::kHangs) return kj::NEVER_DONE;
    context.getResults().setHr(kind_ == SinkKind::kFails ? com::E_FAIL : com::S_OK);
    return kj::READY_NOW;
  }
  kj::Promise<void> onRequestEdit(OnRequestEditContext context) override {
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

 private:
  std::string name_;
  SinkKind kind_;
  std::vector<std::string>* heard_;
  kj::Own<kj::PromiseFulfiller<void>> told_;
};

// AST objects made in process, and sinks connected to their connection point.
class AstTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterAstClass(com::ClassTable::Process()); }
  // Runs before the fixture's members are destroyed, so that no sink left in the shared list
  // writes to a dead heard_. Results are ignored because a test may already have unadvised a
  // cookie or lost its sink, as the slot order test does with "a" and "gone".
  void TearDown() override {
    for (uint32_t cookie : cookies_) static_cast<void>(Unadvise(cookie));
  }

  wire::AstObject::Client NewAst() {
    com::wire::Unknown::Client object(nullptr);
    EXPECT_EQ(com::CreateInstance(CLSID_AST, com::CLSCTX_INPROC_SERVER, "", IID_IAST, &object), com::S_OK);
    return object.castAs<wire::AstObject>();
  }

  // Returns a null capability when the object refuses `iid`; pass `hr` to see the refusal itself.
  wire::ConnectionPoint::Client Point(wire::AstObject::Client& ast, const char* iid = IID_IPropertyNotifySink,
                                      HRESULT* hr = nullptr) {
    auto request = ast.findConnectionPointRequest();
    request.setIid(iid);
    wire::ConnectionPoint::Client point(nullptr);
    HRESULT answer = com::E_FAIL;
    EXPECT_EQ(Wait(request.send().then([&](auto&& r) {
      answer = r.getHr();
      if (com::Succeeded(answer)) point = r.getPoint();
    })), com::S_OK);
    if (hr != nullptr) *hr = answer;
    return point;
  }

  // Connects through a fresh object each time, so a test that puts through another object also
  // relies on the list being shared.
  HRESULT Advise(const std::string& name, SinkKind kind, uint32_t* cookie = nullptr) {
    return AdviseOn(NewAst(), kj::heap<TestSink>(name, kind, &heard_), cookie);
  }

  // Through `ast`, which may be another node's (whose cookies the fixture does not unadvise).
  HRESULT AdviseOn(wire::AstObject::Client ast, kj::Own<TestSink> sink, uint32_t* cookie = nullptr,
                   bool local = true) {
    auto request = Point(ast).adviseRequest();
    request.setSink(kj::mv(sink));
    HRESULT hr = com::E_FAIL;
    uint32_t given = 0;
    EXPECT_EQ(Wait(request.send().then([&](auto&& r) {
      hr = r.getHr();
      given = r.getCookie();
    })), com::S_OK);
    if (com::Succeeded(hr) && local) cookies_.push_back(given);
    if (cookie != nullptr) *cookie = given;
    return hr;
  }

  HRESULT Unadvise(uint32_t cookie) { return UnadviseOn(NewAst(), cookie); }

  HRESULT UnadviseOn(wire::AstObject::Client ast, uint32_t cookie) {
    auto request = Point(ast).unadviseRequest();
    request.setCookie(cookie);
    HRESULT hr = com::E_FAIL;
    EXPECT_EQ(Wait(request.send().then([&](auto&& r) { hr = r.getHr(); })), com::S_OK);
    return hr;
  }

  // ASSERT_EQ needs a function that returns void and leaves only Put, so the calling test goes on
  // even when the call did not complete.
  void Put(wire::AstObject::Client& ast, int32_t state) {
    auto request = ast.putStateRequest();
    request.setState(state);
    HRESULT hr = com::E_FAIL;
    ASSERT_EQ(Wait(request.send().then([&](auto&& r) { hr = r.getHr(); })), com::S_OK);
    EXPECT_EQ(hr, com::S_OK) << "a put must succeed whatever its sinks said";
  }

  int32_t Get(wire::AstObject::Client& ast) {
    int32_t state = -1;
    EXPECT_EQ(Wait(ast.getStateRequest().send().then([&](auto&& r) { state = r.getState(); })), com::S_OK);
    return state;
  }

  // S_OK here means that the promise resolved; it says nothing of the HRESULT inside the reply.
  static HRESULT Wait(kj::Promise<void>&& promise) { return com::Apartment::Current().Await(kj::mv(promise)); }

  std::vector<std::string> heard_;
  std::vector<uint32_t> cookies_;
};

// The number after the colon is the dispatch id of the property, not the state, so all three puts
// read "tray:1" although the last one stores another value.
TEST_F(AstTest, StateIsSharedByEveryObjectAndEveryPutIsTold) {
  auto first = NewAst();
  auto second = NewAst();
  ASSERT_EQ(Advise("tray", SinkKind::kAnswers), com::S_OK);
  Put(first, ASTState_ReportReady);
  EXPECT_EQ(Get(second), ASTState_ReportReady);
  Put(second, ASTState_ReportReady);  // the same value again is told again
  Put(second, ASTState_NoError);
  EXPECT_EQ(heard_, (std::vector<std::string>{"tray:1", "tray:1", "tray:1"}));
  EXPECT_EQ(Get(first), ASTState_NoError);
}

TEST_F(AstTest, EverySinkIsToldInSlotOrderAFailingOneStopsNoneAndAGoneOneIsDropped) {
  uint32_t first = 0;
  ASSERT_EQ(Advise("a", SinkKind::kAnswers, &first), com::S_OK);
  ASSERT_EQ(Advise("b", SinkKind::kFails), com::S_OK);
  ASSERT_EQ(Advise("c", SinkKind::kAnswers), com::S_OK);
  auto ast = NewAst();
  Put(ast, ASTState_ReportReady);
  EXPECT_EQ(heard_, (std::vector<std::string>{"a:1", "b:1", "c:1"}));

  // Frees the slot ahead of "b" and "c", so "gone" is expected to be called before them although
  // it connected last.
  ASSERT_EQ(Unadvise(first), com::S_OK);
  ASSERT_EQ(Advise("gone", SinkKind::kGone), com::S_OK);  // takes the first free slot
  heard_.clear();
  // Two puts are needed: the first still reaches "gone" and gives gone:1, b:1, c:1; the second
  // shows that it was dropped and gives b:1, c:1.
  Put(ast, ASTState_NoError);
  Put(ast, ASTState_NoError);
  EXPECT_EQ(heard_, (std::vector<std::string>{"gone:1", "b:1", "c:1", "b:1", "c:1"})) << "a gone sink was kept";
}

// A sink that never answers, ahead of a watcher in slot order: the watcher hears the change
// without waiting for the silent sink's time-out.
TEST_F(AstTest, AHangingSinkKeepsNoOtherSinkWaiting) {
  ASSERT_EQ(Advise("hangs", SinkKind::kHangs), com::S_OK);
  auto told = kj::newPromiseAndFulfiller<void>();
  ASSERT_EQ(AdviseOn(NewAst(), kj::heap<TestSink>("watcher", SinkKind::kAnswers, &heard_, kj::mv(told.fulfiller))),
            com::S_OK);
  auto ast = NewAst();
  auto request = ast.putStateRequest();
  request.setState(ASTState_ReportReady);
  // Kept but not awaited: awaiting it could take in the silent sink's time-out, and dropping the
  // promise would cancel the call.
  auto put = request.send();
  // The limit is the sink time-out itself, so telling the sinks one after another would use it up
  // before the watcher was called.
  EXPECT_EQ(com::Apartment::Current().Await(kj::mv(told.promise), kSinkTimeout), com::S_OK)
      << "the watcher waited on the hanging sink";
  EXPECT_EQ(heard_, (std::vector<std::string>{"hangs:1", "watcher:1"}));
}

// Another node's sinks, over connections of their own: a few per connection, none in the local
// list, and no local cookie of theirs to unadvise; every sink still hears the change.
TEST_F(AstTest, OtherNodesSinksStayOutOfTheLocalListAFewPerConnection) {
  // A class table apart from the process one, registered as remote. The state behind it is still
  // the shared one: the Put below goes through a local object and must reach these sinks.
  com::ClassTable remoteClasses;
  RegisterAstClass(remoteClasses, Origin::kRemote);
  com::wire::Unknown::Client served(nullptr);
  ASSERT_EQ(remoteClasses.Create(CLSID_AST, &served), com::S_OK);
  PeerConnection peer(served);
  PeerConnection other(served);
  auto peerSink = [&](const char* name) { return kj::heap<TestSink>(name, SinkKind::kAnswers, &heard_); };
  std::vector<uint32_t> taken;
  uint32_t cookie = 0;
  // Ends at the first refusal; the bound on the size stops it after kMaxSinks + 1 cookies if no
  // refusal comes.
  while (taken.size() <= kMaxSinks &&
         AdviseOn(peer.Get<wire::AstObject>(), peerSink("peer"), &cookie, false) == com::S_OK) {
    taken.push_back(cookie);
  }
  EXPECT_EQ(taken.size(), kMaxRemoteSinksPerConnection);
  ASSERT_EQ(AdviseOn(other.Get<wire::AstObject>(), peerSink("other"), &cookie, false), com::S_OK)
      << "one connection's sinks took another's room";
  uint32_t local = 0;
  ASSERT_EQ(Advise("tray", SinkKind::kAnswers, &local), com::S_OK);
  EXPECT_EQ(UnadviseOn(peer.Get<wire::AstObject>(), local), com::CONNECT_E_NOCONNECTION);

  auto ast = NewAst();
  Put(ast, ASTState_ReportReady);
  EXPECT_EQ(std::count(heard_.begin(), heard_.end(), "tray:1"), 1);
  EXPECT_EQ(std::count(heard_.begin(), heard_.end(), "peer:1"), static_cast<long>(kMaxRemoteSinksPerConnection));
  EXPECT_EQ(std::count(heard_.begin(), heard_.end(), "other:1"), 1);
  // TearDown knows none of these cookies, so each is given back here, through the connection it
  // came from, while heard_ is still alive.
  EXPECT_EQ(UnadviseOn(other.Get<wire::AstObject>(), cookie), com::S_OK);
  for (uint32_t given : taken) EXPECT_EQ(UnadviseOn(peer.Get<wire::AstObject>(), given), com::S_OK);
}

// Three separate refusals: the sink lacks the notification interface, the cookie matches no
// connection, and the object has no connection point for IID_IAST.
TEST_F(AstTest, TheConnectionPointRefusesWhatItCannotServe) {
  EXPECT_EQ(Advise("object", SinkKind::kNotASink), com::CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(Unadvise(9999), com::CONNECT_E_NOCONNECTION);
  auto ast = NewAst();
  HRESULT hr = com::S_OK;
  Point(ast, IID_IAST, &hr);
  EXPECT_EQ(hr, com::CONNECT_E_NOCONNECTION);

  com::wire::Unknown::Client unknown = ast;
  com::wire::Unknown::Client other(nullptr);
  for (const char* iid : {IID_IAST, IID_ICLDumpData, IID_IConnectionPointContainer, IID_IDispatch}) {
    EXPECT_EQ(com::QueryInterface(unknown, iid, &other), com::S_OK) << iid;
  }
  EXPECT_EQ(com::QueryInterface(unknown, IID_ICLDumpFileStream, &other), com::E_NOINTERFACE);
}

TEST_F(AstTest, InitSucceedsOnEveryObjectAndAgain) {
  for (int object = 0; object < 2; ++object) {
    auto ast = NewAst();
    for (int call = 0; call < 2; ++call) {
      // Set back to a failure for each call, so no call can pass on the result of the one before
      // it.
      HRESULT hr = com::E_FAIL;
      ASSERT_EQ(Wait(ast.initRequest().send().then([&](auto&& r) { hr = r.getHr(); })), com::S_OK);
      EXPECT_EQ(hr, com::S_OK);
    }
  }
}

}  // namespace
}  // namespace harrowd
