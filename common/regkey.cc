#include "common/regkey.h"

#include <cstring>
#include <string>

#include "common/remote_registry.h"
#include "platform/host.h"
#include "platform/syscall.h"

namespace {

using platform::Registry;

// Bytes a key's reads start with: room for every value of a directory entry and most others.
constexpr size_t kFirstBufferSize = 120;

// The path of each root number under its root key; "?" marks an unknown root.
const char* RootPath(uint32_t root) {
  switch (root) {
    case RK_ROOT_ENGINE: return "Software\\Tarvo\\Trevel\\Components\\Engine";
    case RK_ROOT_MACHINE: return "";
    case RK_ROOT_PRODUCT: return "Software\\Tarvo\\Trevel";
    case RK_ROOT_COMPONENTS: return "Software\\Tarvo\\Trevel\\Components";
    case RK_ROOT_USER: return "";
    case RK_ROOT_DYNDATA: return "";
    default: return "?";
  }
}

// Read if no access bit was given, open if neither open nor create was.
uint32_t CompleteFlags(uint32_t flags) {
  if ((flags & (RK_READ | RK_WRITE)) == 0) flags |= RK_READ;
  if ((flags & (RK_OPEN | RK_CREATE)) == 0) flags |= RK_OPEN;
  return flags;
}

uint32_t AccessOf(uint32_t flags) {
  uint32_t access = 0;
  if (flags & RK_READ) access |= platform::kRegAccessRead;
  if (flags & RK_WRITE) access |= platform::kRegAccessWrite;
  return access;
}

uint32_t StatusOf(uint32_t error) {
  switch (error) {
    case platform::kErrorSuccess: return RKS_OK;
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound:
    case platform::kErrorNoMoreItems: return RKS_NOT_FOUND;
    case platform::kErrorMoreData: return RKS_MORE_DATA;
    default: return RKS_ERROR;
  }
}

// Byte length of a zero-ended list of zero-ended strings, the final zero included.
uint32_t MultiStringSize(const char* list) {
  const char* p = list;
  while (*p) p += std::strlen(p) + 1;
  return static_cast<uint32_t>(p - list + 1);
}

bool IsLocalMachine(const char* machine) {
  return machine == nullptr || *machine == '\0' ||
         platform::SameComputerName(machine, platform::ComputerName());
}

// The predefined key a root number's path starts from on this machine.
platform::RegRoot LocalRootOf(uint32_t root) {
  switch (root) {
    case RK_ROOT_USER: return platform::RegRoot::kCurrentUser;
    case RK_ROOT_DYNDATA: return platform::RegRoot::kDynData;
    default: return platform::RegRoot::kLocalMachine;
  }
}

}  // namespace

CLRegKey::CLRegKey(const char* name, uint32_t root, uint32_t flags) { OpenLocal(name, root, flags); }

// A machine that cannot be reached leaves the object unopened with the status of the failed
// connection, and every read gives its default.
CLRegKey::CLRegKey(const char* machine, const char* name, uint32_t root, uint32_t flags) {
  if (IsLocalMachine(machine) || LocalRootOf(root) != platform::RegRoot::kLocalMachine) {
    OpenLocal(name, root, flags);
    return;
  }
  std::unique_ptr<RegKeyPort> machineRoot;
  if (!SetStatus(OpenRemoteRegistry(machine, &machineRoot))) return;
  OpenUnder(*machineRoot, RootPath(root), name, flags);
}

CLRegKey::CLRegKey(const char* name, const CLRegKey& parent, uint32_t flags) {
  if (parent.m_key != nullptr) OpenUnder(*parent.m_key, "", name, flags);
}

void CLRegKey::OpenLocal(const char* name, uint32_t root, uint32_t flags) {
  Registry* registry = Registry::Local(&m_error);
  if (registry == nullptr) return;
  LocalRegKeyPort base(*registry, registry->Root(LocalRootOf(root)));
  OpenUnder(base, RootPath(root), name, flags);
}

// The root path is opened first (with the caller's flags plus open, so it is created too when
// the caller creates), then the name below it. The root path is never made volatile: it holds
// the whole product tree, which must not vanish at the next boot because one volatile key was
// the first to be created under it.
void CLRegKey::OpenUnder(RegKeyPort& base, const char* rootPath, const char* name, uint32_t flags) {
  m_flags = flags;
  flags = CompleteFlags(flags);
  if (std::strcmp(rootPath, "?") == 0) {
    m_status = RKS_ERROR;
    m_error = platform::kErrorInvalidParameter;
    return;
  }
  std::unique_ptr<RegKeyPort> rootKey;
  if (!OpenStep(base, rootPath, (flags | RK_OPEN) & ~RK_VOLATILE, &rootKey)) return;
  OpenStep(*rootKey, name ? name : "", flags, &m_key);
}

bool CLRegKey::OpenStep(RegKeyPort& parent, const char* path, uint32_t flags, std::unique_ptr<RegKeyPort>* out) {
  m_existed = false;
  const uint32_t access = AccessOf(flags);
  bool existed = true;
  uint32_t error;
  if (flags & RK_CREATE) {
    const uint32_t options = (flags & RK_VOLATILE) ? platform::kRegOptionVolatile : 0;
    error = parent.CreateKey(path, options, access, out, &existed);
  } else {
    error = parent.OpenKey(path, access, out);
  }
  if (!SetStatus(error)) return false;
  m_existed = existed;
  if ((flags & RK_CREATE) && !(flags & RK_OPEN) && existed) {
    out->reset();
    m_status = RKS_EXISTS;
    return false;
  }
  return true;
}

bool CLRegKey::SetStatus(uint32_t error) {
  m_error = error;
  m_status = StatusOf(error);
  return m_status == RKS_OK;
}

bool CLRegKey::KeyOpen() {
  // An object that never opened keeps the error of its failed open.
  if (m_key == nullptr) {
    m_status = RKS_ERROR;
    if (m_error == platform::kErrorSuccess) m_error = platform::kErrorInvalidHandle;
  }
  return m_key != nullptr;
}

// Queries the value into the buffer, growing it once when the system asks for more room. The
// buffer always holds two zero bytes past the data, so string readers never run off its end.
bool CLRegKey::QueryIntoBuffer(const char* name) {
  if (!KeyOpen()) return false;
  // Most values fit the first buffer, so that one query reads them; a larger one asks again.
  if (m_buffer.empty()) m_buffer.assign(kFirstBufferSize + 2, 0);
  uint32_t type = 0;
  uint32_t size = static_cast<uint32_t>(m_buffer.size() - 2);
  uint32_t error = m_key->QueryValue(name, &type, m_buffer.data(), &size);
  if (error == platform::kErrorMoreData) {
    m_buffer.assign(size + 2, 0);
    error = m_key->QueryValue(name, &type, m_buffer.data(), &size);
  }
  if (!SetStatus(error)) return false;
  m_buffer[size] = 0;
  m_buffer[size + 1] = 0;
  m_type = type;
  m_data = m_buffer.data();
  m_size = size;
  return true;
}

uint32_t CLRegKey::ReadDword(const char* name, uint32_t def) {
  if (!QueryIntoBuffer(name)) return def;
  if (m_type != platform::kRegDword || m_size != sizeof(uint32_t)) {
    m_status = RKS_WRONG_TYPE;
    return def;
  }
  uint32_t value;
  std::memcpy(&value, m_data, sizeof value);
  return value;
}

const char* CLRegKey::ReadTextOfType(const char* name, uint32_t type, const char* def) {
  if (!QueryIntoBuffer(name)) return def;
  if (m_type != type) {
    m_status = RKS_WRONG_TYPE;
    return def;
  }
  if (m_size <= 1) {
    m_status = RKS_EMPTY;
    return def;
  }
  return static_cast<const char*>(m_data);
}

const char* CLRegKey::ReadString(const char* name, const char* def) {
  return ReadTextOfType(name, platform::kRegSz, def);
}

const char* CLRegKey::ReadMultiString(const char* name, const char* def) {
  return ReadTextOfType(name, platform::kRegMultiSz, def);
}

CLRegValue CLRegKey::ReadBinary(const char* name, const void* def, uint32_t defSize) {
  const CLRegValue fallback{platform::kRegBinary, defSize, def};
  if (!QueryIntoBuffer(name)) return fallback;
  if (m_type != platform::kRegBinary) {
    m_status = RKS_WRONG_TYPE;
    return fallback;
  }
  if (m_size == 0) {
    m_status = RKS_EMPTY;
    return fallback;
  }
  return {m_type, m_size, m_data};
}

CLRegValue CLRegKey::ReadValue(const char* name) {
  if (!QueryIntoBuffer(name)) return {};
  return {m_type, m_size, m_data};
}

// A name that does not fit the buffer (64 characters unless it grew) ends the enumeration like
// its end does; the index then starts again from the first sub-key.
const char* CLRegKey::EnumKey() {
  if (!KeyOpen()) return nullptr;
  if (m_buffer.size() < 65) m_buffer.assign(65, 0);
  std::string name;
  uint32_t error = m_key->EnumKey(m_keyIndex, &name);
  if (error == platform::kErrorSuccess && name.size() >= m_buffer.size()) {
    error = platform::kErrorMoreData;
  }
  return TakeEnumerated(error, name, &m_keyIndex);
}

const char* CLRegKey::EnumValue() {
  platform::RegKeyInfo info;
  if (!QueryInfo(&info)) return nullptr;
  if (m_buffer.size() < info.maxValueNameLength + 1) m_buffer.assign(info.maxValueNameLength + 1, 0);
  std::string name;
  return TakeEnumerated(m_key->EnumValue(m_valueIndex, &name), name, &m_valueIndex);
}

const char* CLRegKey::TakeEnumerated(uint32_t error, const std::string& name, uint32_t* index) {
  if (!SetStatus(error)) {
    *index = 0;
    return nullptr;
  }
  ++*index;
  std::memcpy(m_buffer.data(), name.c_str(), name.size() + 1);
  m_data = m_buffer.data();
  m_size = static_cast<uint32_t>(name.size() + 1);
  return m_buffer.data();
}

bool CLRegKey::QueryInfo(platform::RegKeyInfo* info) {
  if (!KeyOpen()) return false;
  return SetStatus(m_key->QueryInfo(info));
}

bool CLRegKey::WriteValue(const char* name, uint32_t type, const void* data, uint32_t size) {
  if (data == nullptr || size == 0) return DeleteValue(name);
  if (!KeyOpen()) return false;
  return SetStatus(m_key->SetValue(name, type, data, size));
}

bool CLRegKey::WriteDword(const char* name, uint32_t value) {
  return WriteValue(name, platform::kRegDword, &value, sizeof value);
}

bool CLRegKey::WriteString(const char* name, const char* text) {
  if (text == nullptr || *text == '\0') return DeleteValue(name);
  return WriteValue(name, platform::kRegSz, text, static_cast<uint32_t>(std::strlen(text) + 1));
}

bool CLRegKey::WriteMultiString(const char* name, const char* list) {
  if (list == nullptr || *list == '\0') return DeleteValue(name);
  return WriteValue(name, platform::kRegMultiSz, list, MultiStringSize(list));
}

bool CLRegKey::WriteBinary(const char* name, const void* data, uint32_t size) {
  return WriteValue(name, platform::kRegBinary, data, size);
}

bool CLRegKey::Flush() {
  if (!KeyOpen()) return false;
  return SetStatus(m_key->Flush());
}

bool CLRegKey::DeleteValue(const char* name) {
  if (!KeyOpen()) return false;
  return SetStatus(m_key->DeleteValue(name)) || m_status == RKS_NOT_FOUND;
}

bool CLRegKey::DeleteSubKey(const char* name) {
  if (!KeyOpen()) return false;
  return SetStatus(m_key->DeleteKey(name)) || m_status == RKS_NOT_FOUND;
}

// Depth first; the enumeration starts again after every deletion because the indexes moved.
// Sub-keys are opened with this object's flags plus open, so that a walk never creates.
// Success means no sub-key is left, which is checked at the end: a name too long for the
// enumeration ends the walk early and must not be taken for an empty key.
bool CLRegKey::DeleteTree() {
  m_keyIndex = 0;
  while (const char* found = EnumKey()) {
    const std::string name = found;
    m_keyIndex = 0;
    CLRegKey sub(name.c_str(), *this, m_flags | RK_OPEN);
    if (!sub.DeleteTree() || !DeleteSubKey(name.c_str())) return false;
  }
  platform::RegKeyInfo info;
  return QueryInfo(&info) && info.subKeys == 0;
}

bool RunRegTransaction(const std::function<bool()>& body, platform::RegCommit commit) {
  // The body's own failure needs no error number of its own: it only has to end the transaction.
  return RunRegTransactionError(
             [&body] { return body() ? platform::kErrorSuccess : platform::kErrorCancelled; },
             commit) == platform::kErrorSuccess;
}

uint32_t RunRegTransactionError(const std::function<uint32_t()>& body, platform::RegCommit commit) {
  uint32_t error = platform::kErrorSuccess;
  Registry* registry = Registry::Local(&error);
  if (registry == nullptr) return error;
  return registry->Transact(body, commit);
}

bool RunRegSnapshot(const std::function<void()>& body) {
  Registry* registry = Registry::Local();
  if (registry == nullptr) return false;
  bool ran = false;
  // Ending a snapshot that only read cannot undo what it read: once the body ran, its reads stand.
  static_cast<void>(registry->Snapshot([&] {
    ran = true;
    body();
    return platform::kErrorSuccess;
  }));
  return ran;
}

std::optional<uint64_t> RegChangeCount() {
  Registry* registry = Registry::Local();
  return registry == nullptr ? std::nullopt : registry->ChangeCount();
}
