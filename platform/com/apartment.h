// The apartment of a thread: the event loop on which its objects live and its calls wait, with
// the timer and the socket layer that connections need. A thread that serves or calls objects
// opens one (Enter) and keeps it while it does; objects and capabilities made on it never leave
// it. Await turns a call's outcome into a result code: a failure of the connection, or no answer
// within the time-out, never hangs the caller and never throws at it.
// Owned by one thread: every member is for the thread that entered the apartment.
#pragma once

#include <capnp/capability.h>
#include <kj/async-io.h>
#include <kj/time.h>

#include <map>
#include <memory>
#include <typeindex>
#include <vector>

#include "platform/com/hresult.h"

namespace com {

// How long a call waits for its answer unless told otherwise.
inline constexpr kj::Duration kCallTimeout = 30 * kj::SECONDS;

class Apartment {
 public:
  // The calling thread's apartment, opened on first use and closed when the thread ends.
  static Apartment& Current();

  struct Key {};  // only Current opens an apartment
  explicit Apartment(Key);
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment();

  kj::WaitScope& WaitScope();
  kj::Timer& Timer();
  kj::LowLevelAsyncIoProvider& LowLevel();
  kj::Network& Network();

  // State that another unit of the layer keeps per apartment (its connections, say): made on first
  // use, and destroyed before the loop is, the last made first.
  template <typename T>
  T& State();

  // Waits for `promise` up to `timeout`, running this thread's loop meanwhile (so that calls to
  // this thread's own objects are served). The value goes to `out` on success.
  // REQUIRES: not inside a call this apartment serves (no nested waits).
  template <typename T>
  HRESULT Await(kj::Promise<T>&& promise, T* out, kj::Duration timeout = kCallTimeout);
  HRESULT Await(kj::Promise<void>&& promise, kj::Duration timeout = kCallTimeout);
  // A call whose results carry its HRESULT as `hr`: that result, or the call's own failure.
  template <typename Results>
  HRESULT Call(capnp::RemotePromise<Results>&& call, kj::Duration timeout = kCallTimeout);

  // The same without waiting, for an object that calls others while it answers a call: `promise`
  // limited to `timeout`, with a failure handed to `failed` as its result code.
  template <typename T, typename Failed>
  kj::Promise<T> Settle(kj::Promise<T>&& promise, Failed failed, kj::Duration timeout = kCallTimeout);
  template <typename Results>
  kj::Promise<HRESULT> CallLater(capnp::RemotePromise<Results>&& call, kj::Duration timeout = kCallTimeout);

  // The result code for a failure that ended a call.
  static HRESULT FromException(const kj::Exception& e);

 private:
  // Fails `promise` with a disconnection once `timeout` has passed.
  template <typename T>
  kj::Promise<T> Limit(kj::Promise<T>&& promise, kj::Duration timeout);

  kj::AsyncIoContext io_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::shared_ptr<void>> statesInOrder_;
};

template <typename T>
T& Apartment::State() {
  std::shared_ptr<void>& state = states_[std::type_index(typeid(T))];
  if (state == nullptr) {
    state = std::make_shared<T>();
    statesInOrder_.push_back(state);
  }
  return *static_cast<T*>(state.get());
}

// The limit counts from now on the clock: the loop's own time stands still while the thread does
// other work, and a limit counted from it would be spent before the call was made.
template <typename T>
kj::Promise<T> Apartment::Limit(kj::Promise<T>&& promise, kj::Duration timeout) {
  return io_.provider->getTimer().timeoutAt(kj::systemPreciseMonotonicClock().now() + timeout, kj::mv(promise));
}

template <typename T>
HRESULT Apartment::Await(kj::Promise<T>&& promise, T* out, kj::Duration timeout) {
  HRESULT hr = S_OK;
  kj::Maybe<kj::Exception> failure = kj::runCatchingExceptions([&] {
    *out = Limit(kj::mv(promise), timeout).wait(io_.waitScope);
  });
  KJ_IF_MAYBE(e, failure) { hr = FromException(*e); }
  return hr;
}

template <typename Results>
HRESULT Apartment::Call(capnp::RemotePromise<Results>&& call, kj::Duration timeout) {
  HRESULT answer = E_FAIL;
  const HRESULT failure = Await(CallLater(kj::mv(call), timeout), &answer, timeout);
  return Failed(failure) ? failure : answer;
}

template <typename T, typename Failed>
kj::Promise<T> Apartment::Settle(kj::Promise<T>&& promise, Failed failed, kj::Duration timeout) {
  return Limit(kj::mv(promise), timeout).catch_([failed = kj::mv(failed)](kj::Exception&& e) mutable -> T {
    return failed(FromException(e));
  });
}

template <typename Results>
kj::Promise<HRESULT> Apartment::CallLater(capnp::RemotePromise<Results>&& call, kj::Duration timeout) {
  return Settle(call.then([](capnp::Response<Results>&& results) -> HRESULT { return results.getHr(); }),
                [](HRESULT failure) { return failure; }, timeout);
}

}  // namespace com
