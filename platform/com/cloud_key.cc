/*
 * Makes, parses, stores and reads PEM texts that hold a private key with its self-signed
 * certificate. A text becomes a CloudKey only through ParseKey, whether ReadKey took it from a
 * file or a caller handed it to an install function, so a text that does not parse is never
 * written to a folder. The lasting state is the folder's two files: InstallNextKey fills the
 * previous one before it replaces the current one, and LoadKeyRing returns them in the order
 * current, previous. The public functions assign their output parameter only on success.
 */
#include "platform/com/cloud_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <memory>

#include "platform/host.h"
#include "platform/replace_file.h"
#include "platform/unique_fd.h"

namespace com {
namespace {

// 65,536 bytes: a file of exactly this size is still read, one byte more is kMalformed before
// memory is taken for it.
constexpr size_t kMaxKeyFileBytes = 64 * 1024;
// 36,600 days. Kept in days because the same span in seconds, 3,162,240,000, does not fit a 32-bit
// long.
constexpr long kValidDays = 100L * 366;  // a key ends by rotation, never by its dates
// The top-level domain "invalid" is reserved, so a key's name cannot be that of a real host.
constexpr char kNameSuffix[] = ".cloud.trevel.invalid";

// These deleters let each early return below free the OpenSSL objects made so far.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Extension = std::unique_ptr<X509_EXTENSION, ExtFree>;

// Two digits per byte, high half first: 0xAF gives "af".
std::string Hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // Points into the BIO's own buffer, so the text is copied out before the BIO is freed.
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// The BIO reads the string's memory in place without copying it: `text` must outlive the result,
// so never pass a temporary.
Bio ReadBio(const std::string& text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

// `value` is in OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag.
bool AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is given as both issuer and subject, since it signs itself.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  // -1 appends. X509_add_ext stores a copy, so `extension` still frees its own object.
  return extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1;
}

// A self-signed certificate of `key` under a random name, good for both ends of a connection.
Cert SelfSigned(EVP_PKEY* key) {
  // 8 random bytes give 16 hex digits; with the leading letter and the 21-character suffix the
  // name has 38 characters, within the 64 that a common name may have.
  std::array<unsigned char, 8> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return nullptr;
  std::string name(1, 'k');
  name.append(Hex(random.data(), random.size())).append(kNameSuffix);
  Cert cert(X509_new());
  // Version 2 is the encoded value for X.509 v3, which extensions need. The start date lies a day
  // back, so that a node whose clock is up to a day behind does not find the certificate not yet
  // valid.
  if (cert == nullptr || X509_set_version(cert.get(), 2) != 1 ||
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), 1) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, nullptr) == nullptr ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return nullptr;
  }
  // Belongs to the certificate and must not be freed here.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  // The order matters: the issuer is a copy of the subject, so the name is added first, and the
  // signature covers all other fields, so it comes last. The name also goes into the alternative
  // name, where host name checks look. X509_sign gets no digest because Ed25519 does its own
  // hashing, and it returns the signature's size, hence the test for <= 0.
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()),
                                 -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), subject) != 1 ||
      !AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth") ||
      !AddExtension(cert.get(), NID_subject_alt_name, "DNS:" + name) ||
      X509_sign(cert.get(), key, nullptr) <= 0) {
    return nullptr;
  }
  return cert;
}

// Without a cipher and a passphrase the key is written unencrypted; its protection on disk is the
// file's mode. A failure gives an empty text, which ParseKey tests for.
std::string PemOf(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  return BioText(bio.get());
}

std::string PemOf(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  return BioText(bio.get());
}

std::string CommonName(X509* cert) {
  std::array<char, 256> name{};
  // Without a common name the size is -1 and the result empty, which ParseKey turns into
  // kMalformed.
  const int size = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name.data(),
                                             static_cast<int>(name.size()));
  return size > 0 ? std::string(name.data(), static_cast<size_t>(size)) : std::string();
}

bool OwnerAllowed(uid_t owner) {
  struct stat root {};
  // Root is accepted without looking at the folder; if the machine root cannot be examined, root
  // is the only owner accepted.
  return owner == 0 || (stat(platform::MachineRoot().c_str(), &root) == 0 && owner == root.st_uid);
}

// The contents of an open key file, after its kind, mode and owner were checked.
KeyStatus ReadOpenFile(int fd, bool checkOwner, std::string* text) {
  struct stat info {};
  // Asks the open descriptor, not the path, so that the file checked is the file read even if the
  // path is replaced meanwhile.
  if (fstat(fd, &info) != 0) return KeyStatus::kIoError;
  if (!S_ISREG(info.st_mode)) return KeyStatus::kUnsafe;
  // 077 covers all group and other bits: mode 0600 passes, while 0640 leaves 040 and is refused.
  if (checkOwner && ((info.st_mode & 077) != 0 || !OwnerAllowed(info.st_uid))) return KeyStatus::kUnsafe;
  if (static_cast<size_t>(info.st_size) > kMaxKeyFileBytes) return KeyStatus::kMalformed;
  text->resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < text->size()) {
    const ssize_t got = read(fd, text->data() + done, text->size() - done);
    // 0 means that the file became shorter after fstat; that is an error, so a partial text is
    // never parsed. An empty file skips the loop and fails later in ParseKey as kMalformed.
    if (got <= 0) return KeyStatus::kIoError;
    done += static_cast<size_t>(got);
  }
  return KeyStatus::kOk;
}

KeyStatus ReadKey(const std::string& path, bool checkOwner, CloudKey* out) {
  // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link; links in the
  // folders before it are still followed.
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return errno == ENOENT ? KeyStatus::kMissing : errno == ELOOP ? KeyStatus::kUnsafe : KeyStatus::kIoError;
  std::string text;
  const KeyStatus read = ReadOpenFile(fd.Get(), checkOwner, &text);
  return read == KeyStatus::kOk ? ParseKey(text, out) : read;
}

// KeyFolder creates the folder, so even a mere load with an empty `folder` may make it.
std::string FolderOrDefault(const std::string& folder) { return folder.empty() ? KeyFolder() : folder; }

// Replaces `path` with `text` at once, on the disk before the rename; the temporary file is its
// owner's alone from the start.
KeyStatus WriteFileAtomically(const std::string& path, const std::string& text) {
  return platform::ReplaceFile(path, text, {.prepare = {}, .sync = true}) ? KeyStatus::kOk : KeyStatus::kIoError;
}

}  // namespace

const char* KeyStatusText(KeyStatus status) {
  // Without a default case a compiler can warn when a new status has no text here.
  switch (status) {
    case KeyStatus::kOk: return "ok";
    case KeyStatus::kMissing: return "no cloud key";
    case KeyStatus::kUnsafe: return "the key file is a link, not owned by root or the machine root's owner, or readable by others";
    case KeyStatus::kMalformed: return "not a cloud key (a private key and its certificate in PEM form)";
    case KeyStatus::kIoError: return "the key file cannot be read or written";
  }
  return "?";
}

std::string KeyFolder() {
  const std::string folder = platform::CreateMachineRoot() + "/keys";
  // The mode counts only for a folder made here; one that exists keeps its own.
  static_cast<void>(mkdir(folder.c_str(), 0700));  // an existing folder is checked by its files
  return folder;
}

// An empty `folder` is not replaced by the default here and would name "/cloud.key"; the functions
// below pass it through FolderOrDefault first.
std::string CurrentKeyFile(const std::string& folder) { return folder + "/cloud.key"; }
std::string PreviousKeyFile(const std::string& folder) { return folder + "/cloud-previous.key"; }

KeyStatus GenerateKey(std::string* pem) {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (key == nullptr) return KeyStatus::kIoError;
  const Cert cert = SelfSigned(key.get());
  if (cert == nullptr) return KeyStatus::kIoError;
  *pem = PemOf(key.get()) + PemOf(cert.get());
  return KeyStatus::kOk;
}

KeyStatus ParseKey(const std::string& pem, CloudKey* out) {
  // Each PEM reader skips blocks of other kinds and moves its BIO forward, so each gets one that
  // starts at the beginning. The key and the certificate may therefore stand in either order.
  const Bio keyBio = ReadBio(pem);
  const Bio certBio = ReadBio(pem);
  if (keyBio == nullptr || certBio == nullptr) return KeyStatus::kIoError;
  const Pkey key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  const Cert cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (key == nullptr || cert == nullptr || X509_check_private_key(cert.get(), key.get()) != 1) {
    return KeyStatus::kMalformed;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (X509_digest(cert.get(), EVP_sha256(), digest.data(), &size) != 1) return KeyStatus::kMalformed;
  // `pem` keeps the text exactly as given, while the two parts are encoded anew. The fingerprint
  // is 64 digits, from the 32 bytes of SHA-256.
  CloudKey parsed{pem, PemOf(key.get()), PemOf(cert.get()), CommonName(cert.get()), Hex(digest.data(), size)};
  if (parsed.name.empty() || parsed.privatePem.empty() || parsed.certPem.empty()) return KeyStatus::kMalformed;
  *out = std::move(parsed);
  return KeyStatus::kOk;
}

// `true` adds the mode and owner checks. With `false` a link, anything but a regular file and a
// file over the size limit still fail.
KeyStatus ReadKeyFile(const std::string& path, CloudKey* out) { return ReadKey(path, true, out); }
KeyStatus ReadKeyCopy(const std::string& path, CloudKey* out) { return ReadKey(path, false, out); }

KeyStatus LoadKeyRing(const std::string& folder, KeyRing* out) {
  const std::string where = FolderOrDefault(folder);
  KeyRing ring;
  CloudKey key;
  const KeyStatus current = ReadKeyFile(CurrentKeyFile(where), &key);
  if (current != KeyStatus::kOk) return current;
  ring.keys.push_back(std::move(key));
  // `key` was moved from, which is harmless because ParseKey assigns the whole object on success.
  const KeyStatus previous = ReadKeyFile(PreviousKeyFile(where), &key);
  // Both files hold the same key between the two writes of InstallNextKey; the ring then lists it
  // once.
  if (previous == KeyStatus::kOk && key.fingerprint != ring.keys.front().fingerprint) ring.keys.push_back(key);
  // An unusable previous key fails the whole load and leaves `*out` as it was.
  if (previous != KeyStatus::kOk && previous != KeyStatus::kMissing) return previous;
  *out = std::move(ring);
  return KeyStatus::kOk;
}

KeyStatus InstallOnlyKey(const std::string& folder, const std::string& pem) {
  const std::string where = FolderOrDefault(folder);
  CloudKey key;
  const KeyStatus parsed = ParseKey(pem, &key);
  if (parsed != KeyStatus::kOk) return parsed;
  // Written before the previous key is dropped: if this fails, the folder still has its old keys.
  const KeyStatus written = WriteFileAtomically(CurrentKeyFile(where), pem);
  if (written != KeyStatus::kOk) return written;
  return DropPreviousKey(where);
}

// The current key is copied to the previous one before it is replaced, so that a reader always
// finds a current key.
KeyStatus InstallNextKey(const std::string& folder, const std::string& pem) {
  const std::string where = FolderOrDefault(folder);
  CloudKey next;
  const KeyStatus parsed = ParseKey(pem, &next);
  if (parsed != KeyStatus::kOk) return parsed;
  CloudKey current;
  const KeyStatus held = ReadKeyFile(CurrentKeyFile(where), &current);
  // With no current key there is nothing to keep; a previous key file, if there is one, stays as
  // it is.
  if (held == KeyStatus::kMissing) return WriteFileAtomically(CurrentKeyFile(where), pem);
  if (held != KeyStatus::kOk) return held;
  // With current B and previous A, installing B again would otherwise copy B over A and lose A
  // while it is still needed.
  if (current.fingerprint == next.fingerprint) return KeyStatus::kOk;
  // If the second write fails, both files hold the old current key and the install can simply be
  // repeated. The key that was previous until now is gone after this write.
  const KeyStatus kept = WriteFileAtomically(PreviousKeyFile(where), current.pem);
  return kept != KeyStatus::kOk ? kept : WriteFileAtomically(CurrentKeyFile(where), pem);
}

KeyStatus DropPreviousKey(const std::string& folder) {
  const std::string path = PreviousKeyFile(FolderOrDefault(folder));
  // A file that is already absent counts as dropped, so the call can be repeated.
  return unlink(path.c_str()) == 0 || errno == ENOENT ? KeyStatus::kOk : KeyStatus::kIoError;
}

std::string KeyRingStamp(const std::string& folder) {
  const std::string where = FolderOrDefault(folder);
  std::string stamp;
  for (const std::string& path : {CurrentKeyFile(where), PreviousKeyFile(where)}) {
    struct stat info {};
    // lstat looks at a link itself, not at its target. A file that cannot be examined adds "-;",
    // so its coming or going changes the stamp too.
    if (lstat(path.c_str(), &info) != 0) {
      stamp += "-;";
      continue;
    }
    // A rename brings another inode; time and size help when an inode number is used again. A
    // current key alone may give "41:1000.5:900;-;".
    stamp += std::to_string(info.st_ino) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
             std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_size) + ";";
  }
  return stamp;
}

}  // namespace com
