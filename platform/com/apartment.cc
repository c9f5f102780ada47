#include "platform/com/apartment.h"

namespace com {

Apartment& Apartment::Current() {
  thread_local const std::unique_ptr<Apartment> apartment = std::make_unique<Apartment>(Key{});
  return *apartment;
}

Apartment::Apartment(Key) : io_(kj::setupAsyncIo()) {}

// What was released last (connections of a thread that ends) may have left events to run; the
// loop must be empty when it goes.
Apartment::~Apartment() {
  states_.clear();
  while (!statesInOrder_.empty()) statesInOrder_.pop_back();
  static_cast<void>(kj::runCatchingExceptions([this] { io_.waitScope.poll(); }));
}

kj::WaitScope& Apartment::WaitScope() { return io_.waitScope; }
kj::Timer& Apartment::Timer() { return io_.provider->getTimer(); }
kj::LowLevelAsyncIoProvider& Apartment::LowLevel() { return *io_.lowLevelProvider; }
kj::Network& Apartment::Network() { return io_.provider->getNetwork(); }

HRESULT Apartment::Await(kj::Promise<void>&& promise, kj::Duration timeout) {
  HRESULT hr = S_OK;
  kj::Maybe<kj::Exception> failure = kj::runCatchingExceptions([&] {
    Limit(kj::mv(promise), timeout).wait(io_.waitScope);
  });
  KJ_IF_MAYBE(e, failure) { hr = FromException(*e); }
  return hr;
}

// A time-out is the only "overloaded" failure these calls meet; a peer that went away, or whose
// connection broke, is a disconnection.
HRESULT Apartment::FromException(const kj::Exception& e) {
  switch (e.getType()) {
    case kj::Exception::Type::OVERLOADED: return RPC_E_TIMEOUT;
    case kj::Exception::Type::DISCONNECTED: return RPC_E_DISCONNECTED;
    case kj::Exception::Type::UNIMPLEMENTED: return E_NOTIMPL;
    case kj::Exception::Type::FAILED: break;
  }
  return E_FAIL;
}

}  // namespace com
