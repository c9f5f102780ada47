#include "platform/com/secure_channel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <kj/compat/tls.h>
#include <kj/debug.h>

#include <vector>

#include "platform/com/apartment.h"

namespace com {
namespace {

constexpr kj::byte kAdmitted = 1;

kj::TlsKeypair KeypairOf(const CloudKey& key) {
  return kj::TlsKeypair{kj::TlsPrivateKey(kj::StringPtr(key.privatePem.c_str())),
                        kj::TlsCertificate(kj::StringPtr(key.certPem.c_str()))};
}

kj::TlsContext::Options BaseOptions() {
  kj::TlsContext::Options options;
  options.useSystemTrustStore = false;
  options.minVersion = kj::TlsVersion::TLS_1_2;
  return options;
}

// The server answers a client with the key the client named, when it holds it, and has no key
// for one that names another. (There is no default key: kj sets the named key's private part
// before its certificate, which a default certificate of another key would refuse.)
class KeyByName final : public kj::TlsSniCallback {
 public:
  KeyByName(const KeyRing& ring, const std::vector<kj::TlsKeypair>& keypairs) : ring_(ring), keypairs_(keypairs) {}
  kj::Maybe<kj::TlsKeypair> getKey(kj::StringPtr hostname) override {
    for (size_t i = 0; i < ring_.keys.size(); ++i) {
      if (hostname == ring_.keys[i].name.c_str()) return keypairs_[i];
    }
    return nullptr;
  }

 private:
  const KeyRing& ring_;
  const std::vector<kj::TlsKeypair>& keypairs_;  // parsed once, by the ring's order
};

// A handshake is a few small messages each way; none waits for the other side's delayed ACK.
void SendAtOnce(kj::AsyncIoStream& stream) {
  const int on = 1;
  stream.setsockopt(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Whether every key of `before` is in `now`.
bool HoldsAll(const KeyRing& now, const KeyRing& before) {
  for (const CloudKey& old : before.keys) {
    bool held = false;
    for (const CloudKey& key : now.keys) held = held || key.fingerprint == old.fingerprint;
    if (!held) return false;
  }
  return true;
}

// The deadline counts from now on the clock, not from the loop's last wake-up, which lies in the
// past when the thread did other work before it called.
kj::Promise<kj::Own<kj::AsyncIoStream>> WithinDeadline(kj::Promise<kj::Own<kj::AsyncIoStream>>&& handshake) {
  return Apartment::Current().Timer().timeoutAt(kj::systemPreciseMonotonicClock().now() + kHandshakeDeadline,
                                                kj::mv(handshake));
}

}  // namespace

// The TLS contexts of one set of keys: the server's, and a client's per key.
struct SecureChannel::Contexts {
  Contexts(KeyRing&& held, kj::Timer& timer) : ring(kj::mv(held)), byName(ring, keypairs) {
    for (const CloudKey& key : ring.keys) {
      keypairs.push_back(KeypairOf(key));
      certificates.push_back(keypairs.back().certificate);
    }
    kj::TlsContext::Options serving = BaseOptions();
    serving.verifyClients = true;
    serving.trustedCertificates = kj::arrayPtr(certificates.data(), certificates.size());
    serving.sniCallback = byName;
    serving.timer = timer;
    serving.acceptTimeout = kHandshakeDeadline;
    server = kj::heap<kj::TlsContext>(kj::mv(serving));
    for (size_t i = 0; i < keypairs.size(); ++i) {
      kj::TlsContext::Options calling = BaseOptions();
      calling.trustedCertificates = kj::arrayPtr(&certificates[i], 1);
      calling.defaultKeypair = keypairs[i];
      clients.push_back(kj::heap<kj::TlsContext>(kj::mv(calling)));
    }
  }

  KeyRing ring;
  std::vector<kj::TlsKeypair> keypairs;
  std::vector<kj::TlsCertificate> certificates;
  KeyByName byName;
  kj::Own<kj::TlsContext> server;
  std::vector<kj::Own<kj::TlsContext>> clients;  // by key, as the ring orders them
};

SecureChannel::SecureChannel(std::string folder) : folder_(std::move(folder)) {}

SecureChannel::~SecureChannel() = default;

KeyStatus SecureChannel::Refresh() {
  const std::string stamp = KeyRingStamp(folder_);
  if (stamp == stamp_ && (contexts_ != nullptr || status_ != KeyStatus::kOk)) return status_;
  stamp_ = stamp;
  KeyRing ring;
  status_ = LoadKeyRing(folder_, &ring);
  if (contexts_ != nullptr && !HoldsAll(ring, contexts_->ring)) ++generation_;
  contexts_ = nullptr;
  if (status_ == KeyStatus::kOk) contexts_ = std::make_shared<Contexts>(kj::mv(ring), Apartment::Current().Timer());
  return status_;
}

size_t SecureChannel::KeyCount() const { return contexts_ == nullptr ? 0 : contexts_->clients.size(); }

kj::Promise<kj::Own<kj::AsyncIoStream>> SecureChannel::Accept(kj::Own<kj::AsyncIoStream> stream) {
  SendAtOnce(*stream);
  std::shared_ptr<Contexts> contexts = contexts_;
  auto admitted = contexts->server->wrapServer(kj::mv(stream))
                      .then([contexts](kj::Own<kj::AsyncIoStream>&& secured) mutable {
                        auto sent = secured->write(&kAdmitted, 1);
                        return sent.then([secured = kj::mv(secured), contexts = kj::mv(contexts)]() mutable {
                          return kj::mv(secured).attach(kj::mv(contexts));
                        });
                      });
  return WithinDeadline(kj::mv(admitted));
}

kj::Promise<kj::Own<kj::AsyncIoStream>> SecureChannel::Connect(kj::Own<kj::AsyncIoStream> stream, size_t index) {
  SendAtOnce(*stream);
  std::shared_ptr<Contexts> contexts = contexts_;
  kj::TlsContext& context = *contexts->clients[index];
  auto confirmed =
      context.wrapClient(kj::mv(stream), contexts->ring.keys[index].name.c_str())
          .then([contexts](kj::Own<kj::AsyncIoStream>&& secured) mutable {
            auto answer = kj::heap<kj::byte>(0);
            auto read = secured->read(answer.get(), 1);
            return read.then([secured = kj::mv(secured), answer = kj::mv(answer), contexts = kj::mv(contexts)]() mutable {
              KJ_REQUIRE(*answer == kAdmitted, "the server did not admit this connection");
              return kj::mv(secured).attach(kj::mv(contexts));
            });
          });
  return WithinDeadline(kj::mv(confirmed));
}

}  // namespace com
