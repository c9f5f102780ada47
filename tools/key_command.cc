/*
 * Creates, imports, rotates and shows the keys of the cloud, turning each failed key status into a
 * message on stderr and exit status 1. A rotation runs in order: rotate on one node, import on the
 * others, then rotate --finish on each. The two exported functions install a key without printing
 * and hand back the reason for a failure, so other commands can use them.
 */
#include "tools/key_command.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/com/cloud_key.h"
#include "tools/usage.h"

namespace tools {
namespace {

int Usage(std::string_view message) { return UsageError("key", message); }

int Failed(const char* what, com::KeyStatus status) {
  std::fprintf(stderr, "trevel key: %s: %s\n", what, com::KeyStatusText(status));
  return 1;
}

int ShowFingerprint() {
  com::KeyRing ring;
  const com::KeyStatus status = com::LoadKeyRing("", &ring);
  if (status != com::KeyStatus::kOk) return Failed("cannot read the keys", status);
  // Relies on a successful load giving at least one key, with the current one first.
  std::printf("current  %s\n", ring.keys[0].fingerprint.c_str());
  if (ring.keys.size() > 1) {
    std::printf("previous %s (accepted until `trevel key rotate --finish`)\n", ring.keys[1].fingerprint.c_str());
  }
  return 0;
}

int Generate() {
  std::string fingerprint;
  std::string why;
  // Ends in InstallOnlyKey, where Rotate uses InstallNextKey: this starts a cloud key afresh and
  // is no step of a rotation.
  if (!InstallNewCloudKey(&fingerprint, &why)) {
    std::fprintf(stderr, "trevel key: %s\n", why.c_str());
    return 1;
  }
  std::printf("new cloud key %s in %s\n", fingerprint.c_str(), com::CurrentKeyFile(com::KeyFolder()).c_str());
  return 0;
}

int Import(const std::string& path) {
  com::CloudKey key;
  // The file is read and checked first, so an unusable copy leaves the stored keys alone.
  com::KeyStatus status = com::ReadKeyCopy(path, &key);
  if (status != com::KeyStatus::kOk) return Failed(path.c_str(), status);
  status = com::InstallNextKey("", key.pem);
  if (status != com::KeyStatus::kOk) return Failed("cannot store the key", status);
  std::printf("current key %s\n", key.fingerprint.c_str());
  // Loads the ring again to show what is really stored. If that fails the status is 1, although
  // the new key is already installed.
  return ShowFingerprint() == 0 ? 0 : 1;
}

int Rotate() {
  std::string pem;
  com::KeyStatus status = com::GenerateKey(&pem);
  if (status != com::KeyStatus::kOk) return Failed("cannot make a key", status);
  status = com::InstallNextKey("", pem);
  if (status != com::KeyStatus::kOk) return Failed("cannot store the key", status);
  std::printf("rotation begun: copy %s to every other node and run `trevel key import FILE` there;\n"
              "once every node holds it, run `trevel key rotate --finish` on each node\n",
              com::CurrentKeyFile(com::KeyFolder()).c_str());
  return ShowFingerprint() == 0 ? 0 : 1;
}

int Finish() {
  // Belongs after every node holds the new key, because from here on this node no longer accepts
  // the previous one.
  const com::KeyStatus status = com::DropPreviousKey("");
  if (status != com::KeyStatus::kOk) return Failed("cannot end the rotation", status);
  std::printf("rotation ended: only the current key is accepted\n");
  return ShowFingerprint() == 0 ? 0 : 1;
}

}  // namespace

bool InstallJoiningKey(const std::string& path, std::string* why) {
  com::CloudKey key;
  com::KeyStatus status = com::ReadKeyCopy(path, &key);
  // Runs only if the copy was read; otherwise the first failure's status is kept for the message.
  // *why is written on failure only.
  if (status == com::KeyStatus::kOk) status = com::InstallOnlyKey("", key.pem);
  if (status != com::KeyStatus::kOk) *why = path + ": " + com::KeyStatusText(status);
  return status == com::KeyStatus::kOk;
}

bool InstallNewCloudKey(std::string* fingerprint, std::string* why) {
  std::string pem;
  com::CloudKey key;
  com::KeyStatus status = com::GenerateKey(&pem);
  // Parsing the fresh key yields its fingerprint and happens before the install, so a failure here
  // leaves the stored keys unchanged.
  if (status == com::KeyStatus::kOk) status = com::ParseKey(pem, &key);
  if (status == com::KeyStatus::kOk) status = com::InstallOnlyKey("", pem);
  if (status != com::KeyStatus::kOk) {
    *why = std::string("cannot make the cloud key: ") + com::KeyStatusText(status);
    return false;
  }
  *fingerprint = key.fingerprint;
  return true;
}

int KeyCommand(int argc, char** argv) {
  if (argc < 1) return Usage("missing generate, show-fingerprint, import or rotate");
  const std::string_view verb = argv[0];
  // Each verb is matched with its exact word count, so surplus words end in the usage error and
  // are not silently ignored.
  if (verb == "generate" && argc == 1) return Generate();
  if (verb == "show-fingerprint" && argc == 1) return ShowFingerprint();
  if (verb == "import" && argc == 2) return Import(argv[1]);
  if (verb == "rotate" && argc == 1) return Rotate();
  if (verb == "rotate" && argc == 2 && std::strcmp(argv[1], "--finish") == 0) return Finish();
  return Usage("unknown command or wrong arguments: " + std::string(verb));
}

}  // namespace tools
