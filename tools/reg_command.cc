#include "tools/reg_command.h"

#include <strings.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/regkey_port.h"
#include "common/remote_registry.h"
#include "diagserver/host/cloud_peers.h"
#include "platform/com/activation.h"
#include "platform/registry.h"
#include "platform/syscall.h"
#include "platform/terminal_text.h"
#include "tools/regvalue_text.h"
#include "tools/usage.h"

namespace tools {
namespace {

using platform::Registry;

constexpr int kExitOk = 0;
constexpr int kExitMissing = 1;

// The registry the command works on: this machine's, or another node's.
std::string g_node;

struct RootName {
  const char* shortName;
  const char* longName;
  platform::RegRoot root;
};

// HKDD parses like the others although the usage text does not list it; together with --node Run
// refuses it, as it does HKCU.
constexpr RootName kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", platform::RegRoot::kLocalMachine},
    {"HKCU", "HKEY_CURRENT_USER", platform::RegRoot::kCurrentUser},
    {"HKCR", "HKEY_CLASSES_ROOT", platform::RegRoot::kClassesRoot},
    {"HKDD", "HKEY_DYN_DATA", platform::RegRoot::kDynData},
};

struct KeyPath {
  platform::RegRoot root;
  std::string path;  // below the root, "" for the root itself
};

// Splits at the first backslash and compares the head without regard to case: "hklm\Software\X\"
// gives kLocalMachine and "Software\X", with trailing backslashes dropped. Without a backslash
// find returns npos, so substr keeps the whole text as the head and the path is empty, meaning the
// root itself. *out stays untouched when no root matches.
bool ParseKeyPath(const std::string& text, KeyPath* out) {
  const size_t slash = text.find('\\');
  const std::string head = text.substr(0, slash);
  for (const RootName& r : kRoots) {
    if (strcasecmp(head.c_str(), r.shortName) == 0 || strcasecmp(head.c_str(), r.longName) == 0) {
      out->root = r.root;
      out->path = slash == std::string::npos ? "" : text.substr(slash + 1);
      while (!out->path.empty() && out->path.back() == '\\') out->path.pop_back();
      return true;
    }
  }
  return false;
}

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "trevel reg: %s\n", message.c_str());
  return code;
}

int Usage(std::string_view message) { return UsageError("reg", message); }

// Call this only with a failure: success would fall into the last branch too. Errors outside the
// list, access denied for one, share the status of bad arguments.
int ExitFor(uint32_t error) {
  return (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound ||
          error == platform::kErrorKeyDeleted || error == platform::kErrorBadNetPath)
             ? kExitMissing
             : kExitUsage;
}

std::string ErrorText(uint32_t error) {
  switch (error) {
    case platform::kErrorFileNotFound: return "not found";
    case platform::kErrorAccessDenied: return "access denied";
    case platform::kErrorKeyDeleted: return "the key was deleted";
    case platform::kErrorChildMustBeVolatile: return "a key under a volatile key must be volatile";
    case platform::kErrorInvalidParameter: return "invalid name";
    case platform::kErrorBadNetPath: return "the node cannot be reached";
    default: return "error " + std::to_string(error);
  }
}

// Another node's HKCR is its HKLM\Software\Classes, as this machine's is.
uint32_t OpenNodeRoot(platform::RegRoot root, std::unique_ptr<RegKeyPort>* out) {
  std::unique_ptr<RegKeyPort> machine;
  const uint32_t error = OpenRemoteRegistry(g_node, &machine);
  // Failure and HKLM leave by the same way: the caller gets the error together with whatever port
  // was opened.
  if (error != platform::kErrorSuccess || root == platform::RegRoot::kLocalMachine) {
    *out = std::move(machine);
    return error;
  }
  // The verb is not known here, so the key is opened for reading and writing even when a query
  // follows. `machine` is destroyed on return, so the port in *out has to work without it.
  return machine->OpenKey("Software\\Classes", platform::kRegAccessRead | platform::kRegAccessWrite, out);
}

uint32_t OpenRoot(platform::RegRoot root, std::unique_ptr<RegKeyPort>* out) {
  if (!g_node.empty()) return OpenNodeRoot(root, out);
  uint32_t error = platform::kErrorSuccess;
  Registry* reg = Registry::Local(&error);
  // Run dereferences the root whenever the result is success, so a null registry must come with an
  // error set by Local.
  if (reg != nullptr) *out = std::make_unique<LocalRegKeyPort>(*reg, reg->Root(root));
  return error;
}

// The value's type and bytes, or the error.
uint32_t ReadValue(RegKeyPort& key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data) {
  uint32_t size = 0;
  // The first call passes no buffer and only asks for the size; kErrorMoreData is therefore as
  // good an answer as success.
  uint32_t error = key.QueryValue(name, type, nullptr, &size);
  if (error != platform::kErrorSuccess && error != platform::kErrorMoreData) return error;
  data->resize(size);
  error = key.QueryValue(name, type, data->data(), &size);
  // The value can change between the two calls, so the vector takes the size that the second call
  // reports, and the result is the second call's error.
  data->resize(size);
  return error;
}

// Names and values may have come from the network (node names in the directory), so they reach
// the terminal escaped.
void PrintValue(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
  // The strings behind the c_str() calls are temporaries that live until the end of this
  // statement; moving a pointer into a variable first would leave it dangling.
  std::printf("    %s    %s    %s\n",
              name.empty() ? "(Default)" : platform::TerminalSafe(name).c_str(),
              RegTypeName(type).c_str(), platform::TerminalSafe(FormatRegData(type, data)).c_str());
}

int PrintOneValue(RegKeyPort& key, const std::string& keyText, const std::string& name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Read before anything is printed, so a missing value leaves standard output empty.
  const uint32_t error = ReadValue(key, name, &type, &data);
  if (error != platform::kErrorSuccess) {
    return Fail(ExitFor(error), "value \"" + name + "\" of " + keyText + ": " + ErrorText(error));
  }
  std::printf("%s\n", platform::TerminalSafe(keyText).c_str());
  PrintValue(name, type, data);
  return kExitOk;
}

// Lists the values with their data, then the names of the direct sub-keys without descending. Each
// loop ends at the first index that does not succeed, and a value that cannot be read is passed
// over without changing the exit status.
int PrintKey(RegKeyPort& key, const std::string& keyText) {
  std::printf("%s\n", platform::TerminalSafe(keyText).c_str());
  std::string name;
  for (uint32_t i = 0; key.EnumValue(i, &name) == platform::kErrorSuccess; ++i) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (ReadValue(key, name, &type, &data) == platform::kErrorSuccess) PrintValue(name, type, data);
  }
  // The key text is as the user typed it; without the trimming, "HKLM\" would list a sub-key as
  // "HKLM\\Software".
  std::string prefix = keyText;
  while (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
  for (uint32_t i = 0; key.EnumKey(i, &name) == platform::kErrorSuccess; ++i) {
    std::printf("%s\\%s\n", platform::TerminalSafe(prefix).c_str(),
                platform::TerminalSafe(name).c_str());
  }
  return kExitOk;
}

// args[0] is KEY as typed and serves only for output; the path to open comes from `where`.
int Query(RegKeyPort& root, const KeyPath& where, const std::vector<std::string>& args) {
  if (args.size() > 2) return Usage("query takes KEY and at most one NAME");
  std::unique_ptr<RegKeyPort> key;
  const uint32_t error = root.OpenKey(where.path, platform::kRegAccessRead, &key);
  if (error != platform::kErrorSuccess) return Fail(ExitFor(error), args[0] + ": " + ErrorText(error));
  return args.size() == 2 ? PrintOneValue(*key, args[0], args[1]) : PrintKey(*key, args[0]);
}

int Set(RegKeyPort& root, const KeyPath& where, const std::vector<std::string>& args) {
  if (args.size() != 4) return Usage("set takes KEY NAME TYPE DATA");
  // Type and data are checked before CreateKey, so a bad argument cannot leave a new key behind.
  const std::optional<uint32_t> type = RegTypeFromName(args[2]);
  if (!type) return Usage("unknown type " + args[2]);
  const std::optional<std::vector<uint8_t>> data = ParseRegData(*type, args[3]);
  if (!data) return Usage("\"" + args[3] + "\" is not valid " + args[2] + " data");
  std::unique_ptr<RegKeyPort> key;
  bool existed = false;
  // `existed` is not looked at, since set treats new and old keys alike. A key created here stays
  // when SetValue then fails.
  uint32_t error = root.CreateKey(where.path, 0, platform::kRegAccessWrite, &key, &existed);
  if (error == platform::kErrorSuccess) {
    error = key->SetValue(args[1], *type, data->data(), static_cast<uint32_t>(data->size()));
  }
  if (error != platform::kErrorSuccess) return Fail(ExitFor(error), args[0] + ": " + ErrorText(error));
  return kExitOk;
}

// Deletes every sub-key of `key` depth first, then the caller deletes the key itself.
uint32_t DeleteSubKeys(RegKeyPort& key) {
  std::string name;
  // Index 0 each time, because a deletion moves the remaining sub-keys down; a rising index would
  // skip some of them.
  while (key.EnumKey(0, &name) == platform::kErrorSuccess) {
    std::unique_ptr<RegKeyPort> sub;
    uint32_t error = key.OpenKey(name, platform::kRegAccessRead | platform::kRegAccessWrite, &sub);
    if (error == platform::kErrorSuccess) error = DeleteSubKeys(*sub);
    if (error == platform::kErrorSuccess) error = key.DeleteKey(name);
    // Stopping at the first error also keeps the loop from meeting the same undeletable key at
    // index 0 forever. Sub-keys deleted up to then stay deleted.
    if (error != platform::kErrorSuccess) return error;
  }
  return platform::kErrorSuccess;
}

// Keys are deleted by name through their parent, so the path is cut at its last backslash:
// "Software\Tarvo\Old" gives the parent "Software\Tarvo" and the leaf "Old", while "Software"
// alone gives the parent "", the root, and the leaf "Software". An empty path has no parent and is
// refused.
int DeleteTree(RegKeyPort& root, const KeyPath& where, const std::string& keyText) {
  const size_t slash = where.path.rfind('\\');
  if (where.path.empty()) return Usage("a root key cannot be deleted");
  const std::string parentPath = slash == std::string::npos ? "" : where.path.substr(0, slash);
  const std::string leaf = where.path.substr(slash == std::string::npos ? 0 : slash + 1);
  const uint32_t access = platform::kRegAccessRead | platform::kRegAccessWrite;
  std::unique_ptr<RegKeyPort> parent;
  std::unique_ptr<RegKeyPort> key;
  uint32_t error = root.OpenKey(parentPath, access, &parent);
  if (error == platform::kErrorSuccess) error = parent->OpenKey(leaf, access, &key);
  if (error == platform::kErrorSuccess) error = DeleteSubKeys(*key);
  if (error == platform::kErrorSuccess) error = parent->DeleteKey(leaf);
  if (error != platform::kErrorSuccess) return Fail(ExitFor(error), keyText + ": " + ErrorText(error));
  return kExitOk;
}

int Delete(RegKeyPort& root, const KeyPath& where, const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage("delete takes KEY and NAME, or KEY --tree");
  // The word stands in the place of NAME, so a value that is itself called "--tree" cannot be
  // named here.
  if (args[1] == "--tree") return DeleteTree(root, where, args[0]);
  std::unique_ptr<RegKeyPort> key;
  uint32_t error = root.OpenKey(where.path, platform::kRegAccessWrite, &key);
  if (error == platform::kErrorSuccess) error = key->DeleteValue(args[1]);
  if (error != platform::kErrorSuccess) {
    return Fail(ExitFor(error), "value \"" + args[1] + "\" of " + args[0] + ": " + ErrorText(error));
  }
  return kExitOk;
}

// Needs at least KEY in `args`, which RegCommand ensures. The verb is compared only after the root
// is open, so an unknown verb on an unreachable node is reported as the unreachable node.
int Run(const std::string& verb, const std::vector<std::string>& args) {
  KeyPath where;
  if (!ParseKeyPath(args[0], &where)) return Usage("unknown root key in " + args[0]);
  const bool nodeRoot = where.root == platform::RegRoot::kLocalMachine || where.root == platform::RegRoot::kClassesRoot;
  // Must come before OpenRoot: OpenNodeRoot takes any root other than HKLM for HKCR and would open
  // Software\Classes for HKCU.
  if (!g_node.empty() && !nodeRoot) return Usage("--node reaches only HKLM and HKCR");
  std::unique_ptr<RegKeyPort> root;
  const uint32_t error = OpenRoot(where.root, &root);
  if (error != platform::kErrorSuccess) return Fail(ExitFor(error), "cannot open the registry: " + ErrorText(error));
  if (verb == "query") return Query(*root, where, args);
  if (verb == "set") return Set(*root, where, args);
  if (verb == "delete") return Delete(*root, where, args);
  return Usage("unknown command " + verb);
}

}  // namespace

int RegCommand(int argc, char** argv) {
  if (argc >= 1 && std::string_view(argv[0]) == "--node") {
    // An empty name is refused because an empty g_node means the local registry. --node is
    // recognized only as the first word.
    if (argc < 2 || *argv[1] == '\0') return Usage("--node takes a node name");
    g_node = argv[1];
    // Set before Run, which makes the connection to the node.
    com::SetRemoteIdentity(harrowd::CloudIdentity());
    argc -= 2;
    argv += 2;
  }
  // By now argv[0] is the verb and argv[1] is KEY, with or without --node; both must be there, as
  // Run reads args[0] unchecked.
  if (argc < 2) return Usage("missing command");
  return Run(argv[0], std::vector<std::string>(argv + 1, argv + argc));
}

}  // namespace tools
