// `trevel key generate|show-fingerprint|import FILE|rotate [--finish]`: the machine's cloud key,
// kept in the machine root's keys/ folder (see platform/com/cloud_key.h). A rotation: `rotate`
// on one node makes the new key (the old one stays accepted); its keys/cloud.key is copied to
// every other node and taken there with `import`; once every node holds the new key,
// `rotate --finish` on each node stops accepting the old one. The key never travels on the wire.
// Exit status 0 when done, 1 when the key store cannot be read or written, 2 for bad arguments.
// Owned by the command line's main thread.
#pragma once

#include <string>

namespace tools {

int KeyCommand(int argc, char** argv);

// Installs the key of `path` as the machine's only key (a node joining a cloud); false with the
// reason when the file is no cloud key or the store cannot be written.
bool InstallJoiningKey(const std::string& path, std::string* why);
// A new key as the machine's only key (a node creating a cloud); its fingerprint.
bool InstallNewCloudKey(std::string* fingerprint, std::string* why);

}  // namespace tools
