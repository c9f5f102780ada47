// The cloud key: the secret that every node of a cloud holds and that authenticates the object
// layer's connections between nodes. A key is a private key with a self-signed certificate made
// from it, both in one PEM file; the certificate is at once the key's identity (presented in the
// handshake) and its trust anchor (the only certificate a peer is checked against), and its name
// tells which key a connection uses. A machine keeps its keys in the machine root's keys/ folder
// (mode 0700), readable by their owner only: the current key, which it presents, and during a
// rotation the previous one, which it still accepts. A key file that others may read, or that is
// not owned by root or the machine root's owner, is not used.
// Safe for concurrent use (files are replaced by rename; nothing is cached here).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace com {

// One key, parsed and checked.
struct CloudKey {
  std::string pem;          // private key and certificate, as stored
  std::string privatePem;   // the private key alone
  std::string certPem;      // the certificate alone
  std::string name;         // the certificate's host name: which key a connection asks for
  std::string fingerprint;  // SHA-256 of the certificate, lower-case hex
};

// The keys a machine holds: the current one first, then the previous one during a rotation.
struct KeyRing {
  std::vector<CloudKey> keys;
  bool Empty() const { return keys.empty(); }
};

enum class KeyStatus {
  kOk,
  kMissing,     // no key file
  kUnsafe,      // the file or folder is readable by others, a link, or owned by someone else
  kMalformed,   // not a private key with a certificate made from it
  kIoError,
};

const char* KeyStatusText(KeyStatus status);

// The machine root's keys/ folder, made (mode 0700) when missing.
std::string KeyFolder();
// The files of a folder's current and previous key.
std::string CurrentKeyFile(const std::string& folder);
std::string PreviousKeyFile(const std::string& folder);

// A new key in PEM form (an Ed25519 key and its certificate).
KeyStatus GenerateKey(std::string* pem);
// Parses the PEM text of a key; kMalformed unless it holds a private key and a certificate whose
// public key is that key's.
KeyStatus ParseKey(const std::string& pem, CloudKey* out);
// Reads one key file: a regular file, not a link, mode without group or other bits, owned by
// root or by the machine root's owner.
KeyStatus ReadKeyFile(const std::string& path, CloudKey* out);
// Reads the key file at any path an operator gives (a copy brought from another node); only its
// contents are checked.
KeyStatus ReadKeyCopy(const std::string& path, CloudKey* out);
// The keys of a folder (`folder` empty: KeyFolder()). A missing previous key is no failure.
KeyStatus LoadKeyRing(const std::string& folder, KeyRing* out);

// Operations of the key store of a folder (empty: KeyFolder()).
// `pem` becomes the only key (a new cloud, or a node that joins one).
KeyStatus InstallOnlyKey(const std::string& folder, const std::string& pem);
// `pem` becomes the current key and the current one the previous (a step of a rotation).
// Installing the current key again changes nothing.
KeyStatus InstallNextKey(const std::string& folder, const std::string& pem);
// Ends a rotation: the previous key is no longer accepted.
KeyStatus DropPreviousKey(const std::string& folder);

// Something that changes whenever a key file of the folder is replaced (for caches).
std::string KeyRingStamp(const std::string& folder);

}  // namespace com
