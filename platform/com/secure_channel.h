// The secured transport of the object layer between nodes: TLS (1.3 where both ends have it,
// through kj-tls on OpenSSL) in which both ends present a cloud key's certificate and accept only
// the certificates of the keys they hold themselves, so that a connection is made only between
// holders of one key, and is encrypted and integrity-protected. A client names the key it uses
// (the certificate's host name, sent as the server name); a server answers with that key when it
// holds it. A holder of two keys (a rotation) tries its current key first and the previous one
// next, so nodes on either side of a rotation still meet. Once its handshake has checked the
// client, the server sends one byte; a client takes the connection as made only when it has it,
// because a TLS 1.3 client finishes before the server has judged its certificate.
// The keys are read from their folder again whenever its files change.
// Owned by the thread whose apartment made it (its handshakes run on that thread's loop).
#pragma once

#include <kj/async-io.h>

#include <memory>
#include <string>

#include "platform/com/cloud_key.h"

namespace com {

// How long a handshake, with the server's confirmation, may take.
inline constexpr kj::Duration kHandshakeDeadline = 5 * kj::SECONDS;

class SecureChannel {
 public:
  // Keys from `folder` (empty: the machine root's keys/ folder).
  explicit SecureChannel(std::string folder);
  ~SecureChannel();
  SecureChannel(const SecureChannel&) = delete;
  SecureChannel& operator=(const SecureChannel&) = delete;

  // Reads the keys again if their files changed since the last look; what the last read gave.
  KeyStatus Refresh();
  // How many keys a client may try (0: none held).
  size_t KeyCount() const;
  // Changes whenever a read finds a key gone that was held before (a finished rotation, a key
  // replaced): connections made before may rest on a key no longer held, and are to be ended.
  uint64_t Generation() const { return generation_; }

  // The server's handshake on an accepted connection, limited to kHandshakeDeadline. Fails (and
  // the connection with it) unless the client holds one of this machine's keys.
  // REQUIRES: Refresh() gave kOk.
  kj::Promise<kj::Own<kj::AsyncIoStream>> Accept(kj::Own<kj::AsyncIoStream> stream);
  // The client's handshake with key `index` (0: the current key), limited to kHandshakeDeadline.
  // REQUIRES: index < KeyCount().
  kj::Promise<kj::Own<kj::AsyncIoStream>> Connect(kj::Own<kj::AsyncIoStream> stream, size_t index);

 private:
  struct Contexts;
  std::string folder_;
  std::string stamp_;
  KeyStatus status_ = KeyStatus::kMissing;
  uint64_t generation_ = 0;
  std::shared_ptr<Contexts> contexts_;  // shared with the handshakes under way
};

}  // namespace com
