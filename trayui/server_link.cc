/*
 * Keeps the connection to the server on a worker thread, so that slow calls do not stall the GUI.
 * The worker connects, subscribes to State changes and alerts, then loops in Serve, where one
 * eventfd wakes it for queued tasks and for the stop. Results reach the GUI as signals emitted on
 * the worker, which Qt queues to receivers living in the GUI thread. Settings calls go the other
 * way: Read and Write wrap a call in Ask, which posts it to the worker and blocks for the answer.
 * The mutex guards the queue and the serving and stopping flags.
 */
#include "trayui/server_link.h"

#include <sys/eventfd.h>

#include <future>
#include <memory>

#include "diagserver/console.capnp.h"
#include "diagserver/objects/console.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/class_table.h"
#include "platform/syscall.h"

namespace trayui {
namespace {

using com::HRESULT;

// Waiting for work has no end but the link's own.
constexpr kj::Duration kWaitForever = 100 * 365 * 24 * kj::HOURS;
// A settings call is answered within the object layer's time-out; the margin covers the hand-over.
constexpr auto kAskDeadline = std::chrono::seconds(35);

// Hears the State changes of the AST object that the link activated and tells the link.
class StateSink final : public harrowd::wire::PropertyNotifySink::Server {
 public:
  // `link` outlives the worker's apartment, and so this sink.
  StateSink(harrowd::wire::AstObject::Client ast, ServerLink* link) : ast_(kj::mv(ast)), link_(link) {}

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {harrowd::IID_IPropertyNotifySink}, thisCap());
  }
  // Whatever changed, State is read again; a failed read is the answer and changes nothing.
  kj::Promise<void> onChanged(OnChangedContext context) override {
    // The link pointer is copied into the continuation, which therefore does not need this sink's
    // own members.
    auto read = ast_.getStateRequest().send().then([link = link_](auto&& r) {
      if (com::Succeeded(r.getHr())) emit link->StateChanged(r.getState());
      return static_cast<HRESULT>(r.getHr());
    });
    return com::Apartment::Current()
        .Settle(kj::mv(read), [](HRESULT failure) { return failure; })
        .then([context](HRESULT hr) mutable { context.getResults().setHr(hr); });
  }
  kj::Promise<void> onRequestEdit(OnRequestEditContext context) override {
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

 private:
  harrowd::wire::AstObject::Client ast_;
  ServerLink* link_;
};

// Hears the alerts the server raises for the user.
class AlertSink final : public harrowd::wire::AlertSink::Server {
 public:
  explicit AlertSink(ServerLink* link) : link_(link) {}

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {harrowd::IID_IAlertSink}, thisCap());
  }
  kj::Promise<void> alert(AlertContext context) override {
    // The text is converted to a QString of its own, because a queued signal is delivered after
    // the call's message may be gone.
    emit link_->AlertRaised(QString::fromUtf8(context.getParams().getText().cStr()));
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

 private:
  ServerLink* link_;
};

// On failure *ast keeps its old value.
HRESULT Activate(harrowd::wire::AstObject::Client* ast) {
  com::wire::Unknown::Client object(nullptr);
  const HRESULT hr = com::CreateInstance(harrowd::CLSID_AST, com::CLSCTX_LOCAL_SERVER, "", harrowd::IID_IAST, &object);
  if (com::Succeeded(hr)) *ast = object.castAs<harrowd::wire::AstObject>();
  return hr;
}

// Awaits a call whose results carry its HRESULT as `hr`, handing the results to `take` when the
// call was answered; the call's own failure, or the answer's HRESULT.
template <typename Results, typename Take>
HRESULT AwaitResults(capnp::RemotePromise<Results>&& call, Take take) {
  // `take` runs before the answer's HRESULT is looked at, so it may store values from a failed
  // answer; callers must check the result before using them.
  auto answered = call.then([take = kj::mv(take)](capnp::Response<Results>&& results) mutable {
    take(results);
    return static_cast<HRESULT>(results.getHr());
  });
  // Stays E_FAIL unless an answer arrives. A failure of the call itself takes precedence over it.
  HRESULT answer = com::E_FAIL;
  const HRESULT failure = com::Apartment::Current().Await(kj::mv(answered), &answer);
  return com::Failed(failure) ? failure : answer;
}

HRESULT GetState(harrowd::wire::AstObject::Client& ast, int32_t* state) {
  return AwaitResults(ast.getStateRequest().send(), [state](auto& results) { *state = results.getState(); });
}

HRESULT Advise(harrowd::wire::AstObject::Client& ast, ServerLink* link) {
  auto find = ast.findConnectionPointRequest();
  find.setIid(harrowd::IID_IPropertyNotifySink);
  // The connection point is used before the find call has answered: the advise request is
  // pipelined onto its promised result, which saves waiting for a round trip.
  auto advise = find.send().getPoint().adviseRequest();
  advise.setSink(kj::heap<StateSink>(ast, link));
  return com::Apartment::Current().Call(advise.send());
}

HRESULT OpenConsole(harrowd::wire::SentrelConsole::Client* console) {
  com::wire::Unknown::Client object(nullptr);
  const HRESULT hr = com::CreateInstanceOfApp(harrowd::kAppId, harrowd::CLSID_SentrelConsole, "",
                                              harrowd::IID_ISentrelConsole, &object);
  if (com::Succeeded(hr)) *console = object.castAs<harrowd::wire::SentrelConsole>();
  return hr;
}

HRESULT Listen(harrowd::wire::SentrelConsole::Client& console, ServerLink* link) {
  auto listen = console.listenRequest();
  listen.setSink(kj::heap<AlertSink>(link));
  return com::Apartment::Current().Call(listen.send());
}

}  // namespace

// What the worker holds while it runs: its apartment's wake stream and the server's objects.
struct ServerLink::Session {
  // Bound to the current thread's apartment, so a Session must be created on the worker.
  com::Apartment& apartment = com::Apartment::Current();
  kj::Own<kj::AsyncInputStream> wake;
  harrowd::wire::AstObject::Client ast{nullptr};
  harrowd::wire::SentrelConsole::Client console{nullptr};
  HRESULT consoleHr = com::RPC_E_DISCONNECTED;
  uint64_t wakeCount = 0;
};

// Non-blocking, as the worker's event loop needs for a descriptor it wraps.
ServerLink::ServerLink(ConnectOptions options, QObject* parent)
    : QObject(parent), options_(options), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ServerLink::~ServerLink() {
  {
    std::lock_guard lock(mu_);
    // Set before the write, so that the woken worker finds the flag. The join then keeps the link
    // alive until the worker has let go of its session and sinks.
    stopping_ = true;
  }
  const uint64_t one = 1;
  if (wake_) platform::LetGo(::write(wake_.Get(), &one, sizeof one));
  if (worker_.joinable()) worker_.join();
}

// Call it once, after connecting the signals: the worker may emit at once, and assigning to a
// thread that is still joinable ends the program.
void ServerLink::Start() { worker_ = std::thread([this] { Run(); }); }

void ServerLink::Run() {
  Session session;
  session.wake = session.apartment.LowLevel().wrapInputFd(wake_.Get());
  HRESULT hr = ConnectWithRetries(&session);
  int32_t state = harrowd::ASTState_NoError;
  // Each step runs only if the one before succeeded, so hr ends up holding the first failure.
  if (com::Succeeded(hr)) hr = session.apartment.Call(session.ast.initRequest().send());
  if (com::Succeeded(hr)) hr = GetState(session.ast, &state);
  if (com::Succeeded(hr)) hr = Advise(session.ast, this);
  if (com::Failed(hr)) {
    // A failure while the link is being stopped is not reported.
    if (!Stopping()) emit ConnectFailed(hr);
    return;
  }
  emit Connected(state);
  // The console brings alerts and the settings; without it the icon still follows State.
  session.consoleHr = OpenConsole(&session.console);
  // A failed Listen leaves consoleHr a success, so settings can still be read and written without
  // alerts.
  const HRESULT listened = com::Succeeded(session.consoleHr) ? Listen(session.console, this) : session.consoleHr;
  if (com::Failed(listened)) {
    emit AlertsUnavailable(listened);
  } else {
    emit AlertsListening();
  }
  Serve(&session);
}

// The pause follows the last failure too: 5 attempts spaced 10 s apart spend up to 50 s in pauses
// before the failure is returned.
HRESULT ServerLink::ConnectWithRetries(Session* session) {
  HRESULT hr = com::E_FAIL;
  for (int attempt = 1; attempt <= options_.attempts; ++attempt) {
    hr = Activate(&session->ast);
    if (com::Succeeded(hr)) return hr;
    emit AttemptFailed(attempt, hr);
    if (!Pause(session)) break;
  }
  return hr;
}

// Waits the spacing between attempts; false when the link stops meanwhile.
bool ServerLink::Pause(Session* session) {
  const kj::Duration spacing = options_.spacing.count() * kj::MILLISECONDS;
  // Whichever of timer and wake comes first cancels the other, so no read is left pending for the
  // next pause or for Serve. Tasks are refused until Serve begins, so a wake used up here can only
  // be the stop.
  auto woken = session->wake->read(&session->wakeCount, sizeof session->wakeCount);
  static_cast<void>(session->apartment.Await(session->apartment.Timer().afterDelay(spacing).exclusiveJoin(kj::mv(woken)),
                                             spacing + com::kCallTimeout));
  return !Stopping();
}

bool ServerLink::Stopping() {
  std::lock_guard lock(mu_);
  return stopping_;
}

void ServerLink::Serve(Session* session) {
  {
    std::lock_guard lock(mu_);
    // From here on Post accepts tasks. A stop signalled earlier is still in the eventfd's counter
    // and ends the first wait.
    serving_ = true;
  }
  std::deque<Task> tasks;
  for (;;) {
    // Meanwhile the loop serves the server's calls to the sinks.
    auto woken = session->wake->read(&session->wakeCount, sizeof session->wakeCount);
    // Writes add up in the counter: three posts before this read wake the loop once, and TakeTasks
    // then fetches the three tasks together.
    const bool awake = com::Succeeded(session->apartment.Await(kj::mv(woken), kWaitForever));
    // TakeTasks stands first so that the queue is emptied even when the wait failed.
    const bool more = TakeTasks(&tasks) && awake;
    // A null session tells a task that the link is ending; it still runs, so that a caller waiting
    // in Ask gets its answer.
    for (Task& task : tasks) task(more ? session : nullptr);
    tasks.clear();
    if (!more) return;
  }
}

bool ServerLink::Post(Task task) {
  {
    std::lock_guard lock(mu_);
    // Checked under the lock that TakeTasks holds when it clears serving_, so no task slips in
    // behind the final swap.
    if (!serving_ || stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  const uint64_t one = 1;
  return ::write(wake_.Get(), &one, sizeof one) == sizeof one;
}

// Moves the queued tasks to `tasks`; false once the link stops, after which nothing is queued.
bool ServerLink::TakeTasks(std::deque<Task>* tasks) {
  std::lock_guard lock(mu_);
  tasks->swap(tasks_);
  if (stopping_) serving_ = false;
  return !stopping_;
}

// Must not be called on the worker, which would wait for itself. The promise is shared because the
// task may run after the caller has timed out, and because std::function needs a copyable closure.
HRESULT ServerLink::Ask(std::function<HRESULT(Session&)> call) {
  auto answer = std::make_shared<std::promise<HRESULT>>();
  std::future<HRESULT> result = answer->get_future();
  const bool posted = Post([answer, call = std::move(call)](Session* session) {
    answer->set_value(session == nullptr ? com::RPC_E_DISCONNECTED : call(*session));
  });
  if (!posted) return com::RPC_E_DISCONNECTED;
  return result.wait_for(kAskDeadline) == std::future_status::ready ? result.get() : com::RPC_E_TIMEOUT;
}

HRESULT ServerLink::Read(harrowd::SentrelSettings* settings) {
  // A late answer fills this shared copy, not the caller's object, which may be gone by then.
  auto read = std::make_shared<harrowd::SentrelSettings>();
  const HRESULT hr = Ask([read](Session& session) {
    if (com::Failed(session.consoleHr)) return session.consoleHr;
    return AwaitResults(session.console.getSettingsRequest().send(), [&read](auto& results) {
      // The last value turns the answer's flag round: a missing severity gives false.
      auto in = results.getSettings();
      *read = {in.getSeverityLevel(), in.getFilterEventList().cStr(), in.getDataCollectionFlag(),
               !in.getSeverityMissing()};
    });
  });
  if (com::Succeeded(hr)) *settings = *read;
  return hr;
}

HRESULT ServerLink::Write(const harrowd::SentrelSettings& settings) {
  // The settings are captured by value, since the task can outlive the caller's wait.
  return Ask([settings](Session& session) {
    if (com::Failed(session.consoleHr)) return session.consoleHr;
    auto put = session.console.putSettingsRequest();
    auto out = put.initSettings();
    out.setSeverityLevel(settings.severityLevel);
    out.setFilterEventList(settings.filterEventList);
    out.setDataCollectionFlag(settings.dataCollectionFlag);
    return session.apartment.Call(put.send());
  });
}

}  // namespace trayui
