#include "tools/reg_command.h"

#include <strings.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/syscall.h"
#include "platform/terminal_text.h"
#include "tools/regvalue_text.h"
#include "tools/usage.h"

namespace tools {
namespace {

using platform::RegKey;
using platform::Registry;

constexpr int kExitOk = 0;
constexpr int kExitMissing = 1;

const char kUsage[] =
    "usage: trevel reg query KEY [NAME]\n"
    "       trevel reg set KEY NAME TYPE DATA\n"
    "       trevel reg delete KEY NAME | trevel reg delete KEY --tree\n"
    "KEY is a full path such as HKLM\\Software\\Tarvo\\Trevel (HKLM, HKCU, HKCR);\n"
    "TYPE is REG_SZ, REG_EXPAND_SZ, REG_BINARY (hex), REG_DWORD (decimal or 0x...) or\n"
    "REG_MULTI_SZ (items joined by \\0). TREVEL_ROOT selects the machine root.\n";

struct RootName {
  const char* shortName;
  const char* longName;
  platform::RegRoot root;
};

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

int Usage(std::string_view message) { return UsageError("reg", message, kUsage); }

int ExitFor(uint32_t error) {
  return (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound ||
          error == platform::kErrorKeyDeleted)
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
    default: return "error " + std::to_string(error);
  }
}

// The value's type and bytes, or the error.
uint32_t ReadValue(Registry& reg, const RegKey& key, const std::string& name, uint32_t* type,
                   std::vector<uint8_t>* data) {
  uint32_t size = 0;
  uint32_t error = reg.QueryValue(key, name, type, nullptr, &size);
  if (error != platform::kErrorSuccess && error != platform::kErrorMoreData) return error;
  data->resize(size);
  error = reg.QueryValue(key, name, type, data->data(), &size);
  data->resize(size);
  return error;
}

// Names and values may have come from the network (node names in the directory), so they reach
// the terminal escaped.
void PrintValue(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
  std::printf("    %s    %s    %s\n",
              name.empty() ? "(Default)" : platform::TerminalSafe(name).c_str(),
              RegTypeName(type).c_str(), platform::TerminalSafe(FormatRegData(type, data)).c_str());
}

int PrintOneValue(Registry& reg, const RegKey& key, const std::string& keyText,
                  const std::string& name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  const uint32_t error = ReadValue(reg, key, name, &type, &data);
  if (error != platform::kErrorSuccess) {
    return Fail(ExitFor(error), "value \"" + name + "\" of " + keyText + ": " + ErrorText(error));
  }
  std::printf("%s\n", platform::TerminalSafe(keyText).c_str());
  PrintValue(name, type, data);
  return kExitOk;
}

int PrintKey(Registry& reg, const RegKey& key, const std::string& keyText) {
  std::printf("%s\n", platform::TerminalSafe(keyText).c_str());
  std::string name;
  for (uint32_t i = 0; reg.EnumValue(key, i, &name) == platform::kErrorSuccess; ++i) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (ReadValue(reg, key, name, &type, &data) == platform::kErrorSuccess) PrintValue(name, type, data);
  }
  std::string prefix = keyText;
  while (!prefix.empty() && prefix.back() == '\\') prefix.pop_back();
  for (uint32_t i = 0; reg.EnumKey(key, i, &name) == platform::kErrorSuccess; ++i) {
    std::printf("%s\\%s\n", platform::TerminalSafe(prefix).c_str(),
                platform::TerminalSafe(name).c_str());
  }
  return kExitOk;
}

int Query(Registry& reg, const KeyPath& where, const std::vector<std::string>& args) {
  if (args.size() > 2) return Usage("query takes KEY and at most one NAME");
  RegKey key;
  const uint32_t error = reg.OpenKey(reg.Root(where.root), where.path, platform::kRegAccessRead, &key);
  if (error != platform::kErrorSuccess) return Fail(ExitFor(error), args[0] + ": " + ErrorText(error));
  return args.size() == 2 ? PrintOneValue(reg, key, args[0], args[1]) : PrintKey(reg, key, args[0]);
}

int Set(Registry& reg, const KeyPath& where, const std::vector<std::string>& args) {
  if (args.size() != 4) return Usage("set takes KEY NAME TYPE DATA");
  const std::optional<uint32_t> type = RegTypeFromName(args[2]);
  if (!type) return Usage("unknown type " + args[2]);
  const std::optional<std::vector<uint8_t>> data = ParseRegData(*type, args[3]);
  if (!data) return Usage("\"" + args[3] + "\" is not valid " + args[2] + " data");
  RegKey key;
  bool existed = false;
  uint32_t error = reg.CreateKey(reg.Root(where.root), where.path, 0, platform::kRegAccessWrite,
                                 &key, &existed);
  if (error == platform::kErrorSuccess) {
    error = reg.SetValue(key, args[1], *type, data->data(), static_cast<uint32_t>(data->size()));
  }
  if (error != platform::kErrorSuccess) return Fail(kExitUsage, args[0] + ": " + ErrorText(error));
  return kExitOk;
}

// Deletes every sub-key of `key` depth first, then the caller deletes the key itself.
uint32_t DeleteSubKeys(Registry& reg, const RegKey& key) {
  std::string name;
  while (reg.EnumKey(key, 0, &name) == platform::kErrorSuccess) {
    RegKey sub;
    uint32_t error = reg.OpenKey(key, name, platform::kRegAccessRead | platform::kRegAccessWrite, &sub);
    if (error == platform::kErrorSuccess) error = DeleteSubKeys(reg, sub);
    if (error == platform::kErrorSuccess) error = reg.DeleteKey(key, name);
    if (error != platform::kErrorSuccess) return error;
  }
  return platform::kErrorSuccess;
}

int DeleteTree(Registry& reg, const KeyPath& where, const std::string& keyText) {
  const size_t slash = where.path.rfind('\\');
  if (where.path.empty()) return Usage("a root key cannot be deleted");
  const std::string parentPath = slash == std::string::npos ? "" : where.path.substr(0, slash);
  const std::string leaf = where.path.substr(slash == std::string::npos ? 0 : slash + 1);
  const uint32_t access = platform::kRegAccessRead | platform::kRegAccessWrite;
  RegKey parent;
  RegKey key;
  uint32_t error = reg.OpenKey(reg.Root(where.root), parentPath, access, &parent);
  if (error == platform::kErrorSuccess) error = reg.OpenKey(parent, leaf, access, &key);
  if (error == platform::kErrorSuccess) error = DeleteSubKeys(reg, key);
  if (error == platform::kErrorSuccess) error = reg.DeleteKey(parent, leaf);
  if (error != platform::kErrorSuccess) return Fail(ExitFor(error), keyText + ": " + ErrorText(error));
  return kExitOk;
}

int Delete(Registry& reg, const KeyPath& where, const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage("delete takes KEY and NAME, or KEY --tree");
  if (args[1] == "--tree") return DeleteTree(reg, where, args[0]);
  RegKey key;
  uint32_t error = reg.OpenKey(reg.Root(where.root), where.path, platform::kRegAccessWrite, &key);
  if (error == platform::kErrorSuccess) error = reg.DeleteValue(key, args[1]);
  if (error != platform::kErrorSuccess) {
    return Fail(ExitFor(error), "value \"" + args[1] + "\" of " + args[0] + ": " + ErrorText(error));
  }
  return kExitOk;
}

}  // namespace

int RegCommand(int argc, char** argv) {
  if (argc < 2) return Usage("missing command");
  const std::string verb = argv[0];
  const std::vector<std::string> args(argv + 1, argv + argc);
  KeyPath where;
  if (!ParseKeyPath(args[0], &where)) return Usage("unknown root key in " + args[0]);
  uint32_t error = 0;
  Registry* reg = Registry::Local(&error);
  if (reg == nullptr) return Fail(kExitUsage, "cannot open the registry: " + ErrorText(error));
  if (verb == "query") return Query(*reg, where, args);
  if (verb == "set") return Set(*reg, where, args);
  if (verb == "delete") return Delete(*reg, where, args);
  return Usage("unknown command " + verb);
}

}  // namespace tools
