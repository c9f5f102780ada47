/*
 * Puts the checks of the public registry calls in front of two back ends: the stored tree behind
 * impl_ and the computed HKEY_DYN_DATA view. A call first settles that the key belongs to this
 * registry, then access, names and arguments, and only then goes to the side that the key's
 * dynData_ flag picks. Keys start at Root and inherit that flag through OpenKey and CreateKey, so
 * a handle stays on the side it began on. Locking, caching and transactions are left to impl_; the
 * one lock here guards the process-wide instance.
 */
#include "platform/registry.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/registry_dyndata.h"
#include "platform/registry_names.h"
#include "platform/registry_store.h"
#include "platform/syscall.h"

namespace platform {
namespace {

// Also serves as the mask of known bits: 1 | 2 = 3, so an access of 4 or 5 is refused as a bad
// parameter.
constexpr uint32_t kAllAccess = kRegAccessRead | kRegAccessWrite;

// Hands a value out the way the registry always has: type and size always, bytes when they fit.
uint32_t CopyValueOut(uint32_t valueType, const std::string& bytes, uint32_t* type, void* data,
                      uint32_t* size) {
  if (type != nullptr) *type = valueType;
  if (size == nullptr) return kErrorSuccess;
  // The buffer size has to be saved before *size is overwritten with the value's size. With room
  // for 8 bytes and a value of 12, the caller gets *size = 12, kErrorMoreData and an untouched
  // buffer.
  uint32_t room = *size;
  *size = static_cast<uint32_t>(bytes.size());
  if (data == nullptr) return kErrorSuccess;
  if (room < bytes.size()) return kErrorMoreData;
  std::memcpy(data, bytes.data(), bytes.size());
  return kErrorSuccess;
}

}  // namespace

std::unique_ptr<Registry> Registry::OpenFile(const std::string& path, uint32_t* error) {
  auto impl = std::make_unique<Impl>();
  *error = impl->Open(path);
  if (*error != kErrorSuccess) return nullptr;
  return std::make_unique<Registry>(std::move(impl));
}

Registry* Registry::Local(uint32_t* error) {
  static std::mutex mu;
  static std::unique_ptr<Registry> local;  // guarded by mu
  uint32_t ignored = kErrorSuccess;
  if (error == nullptr) error = &ignored;
  // Held across the open, so two threads making the first call cannot both open the database. A
  // failed open leaves `local` null, and the next call tries again.
  std::lock_guard lock(mu);
  *error = kErrorSuccess;
  if (local == nullptr) {
    local = OpenFile(CreateMachineRoot() + "/registry.db", error);
  }
  return local.get();
}

Registry::Registry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here rather than in the header because unique_ptr needs the complete Impl to delete it.
Registry::~Registry() = default;

// A closed or moved-from key has a null registry_ and fails here, as does a key of another
// Registry, whose id would name an unrelated row. Calls that only read stop at this check and do
// not look at access_.
uint32_t Registry::CheckKey(const RegKey& key) const {
  return key.registry_ == this ? kErrorSuccess : kErrorInvalidHandle;
}

uint32_t Registry::CheckWritable(const RegKey& key) const {
  uint32_t error = CheckKey(key);
  if (error != kErrorSuccess) return error;
  // The flag is tested as well as the access bits because the kDynData root is handed out with
  // kAllAccess.
  if (key.dynData_ || (key.access_ & kRegAccessWrite) == 0) return kErrorAccessDenied;
  return kErrorSuccess;
}

RegKey Registry::Root(RegRoot root) {
  switch (root) {
    case RegRoot::kLocalMachine: return RegKey(this, kRegLocalMachineId, false, kAllAccess);
    case RegRoot::kCurrentUser: return RegKey(this, kRegCurrentUserId, false, kAllAccess);
    case RegRoot::kDynData: return RegKey(this, dyndata::kRoot, true, kAllAccess);
    case RegRoot::kClassesRoot: break;
  }
  int64_t id = 0;
  bool existed = false;
  // May create, not volatile: missing keys on the way are added as persistent ones. Create opens
  // the key when it is already there, so `existed` is of no interest.
  uint32_t error = impl_->Create(kRegLocalMachineId, {"Software", "Classes"},
                                 CreateSpec{true, false}, &id, &existed);
  return error == kErrorSuccess ? RegKey(this, id, false, kAllAccess) : RegKey();
}

// The new handle gets the access asked for, whatever access `parent` has. `*out` is assigned only
// on success, from a finished temporary, so it may be the same object as `parent`.
uint32_t Registry::OpenKey(const RegKey& parent, std::string_view path, uint32_t access,
                           RegKey* out) {
  std::vector<std::string_view> names;
  uint32_t error = CheckKey(parent);
  if (error == kErrorSuccess && (access & ~kAllAccess) != 0) error = kErrorInvalidParameter;
  if (error == kErrorSuccess) error = regnames::SplitKeyPath(path, &names);
  if (error != kErrorSuccess) return error;
  int64_t id = 0;
  if (parent.dynData_) {
    if (!dyndata::Find(parent.id_, names, &id)) return kErrorFileNotFound;
  } else {
    error = impl_->Find(parent.id_, names, &id);
    if (error != kErrorSuccess) return error;
  }
  *out = RegKey(this, id, parent.dynData_, access);
  return kErrorSuccess;
}

uint32_t Registry::CreateKey(const RegKey& parent, std::string_view path, uint32_t options,
                             uint32_t access, RegKey* out, bool* existed) {
  std::vector<std::string_view> names;
  uint32_t error = CheckKey(parent);
  bool known = (access & ~kAllAccess) == 0 && (options & ~kRegOptionVolatile) == 0;
  if (error == kErrorSuccess && !known) error = kErrorInvalidParameter;
  if (error == kErrorSuccess) error = regnames::SplitKeyPath(path, &names);
  if (error != kErrorSuccess) return error;
  int64_t id = 0;
  bool found = true;
  if (parent.dynData_) {
    // The view's keys can be opened through a create; nothing can be added to it.
    if (!dyndata::Find(parent.id_, names, &id)) return kErrorAccessDenied;
  } else {
    // Write access is passed down rather than checked here, since only the store learns whether a
    // key is missing. Through a read-only parent, an existing "a" opens, while "a\b" with no "b"
    // gives kErrorAccessDenied.
    CreateSpec spec{(parent.access_ & kRegAccessWrite) != 0, (options & kRegOptionVolatile) != 0};
    error = impl_->Create(parent.id_, names, spec, &id, &found);
    if (error != kErrorSuccess) return error;
  }
  *out = RegKey(this, id, parent.dynData_, access);
  *existed = found;
  return kErrorSuccess;
}

uint32_t Registry::QueryValue(const RegKey& key, std::string_view name, uint32_t* type,
                              void* data, uint32_t* size) {
  uint32_t error = CheckKey(key);
  if (error == kErrorSuccess) error = regnames::CheckValueName(name);
  if (error == kErrorSuccess && data != nullptr && size == nullptr) error = kErrorInvalidParameter;
  if (error != kErrorSuccess) return error;
  // The value is read into locals first, so a failed read leaves the caller's type, size and
  // buffer as they were.
  uint32_t valueType = kRegNone;
  std::string bytes;
  error = key.dynData_ ? dyndata::Read(key.id_, name, &valueType, &bytes)
                       : impl_->Read(key.id_, name, &valueType, &bytes);
  if (error != kErrorSuccess) return error;
  return CopyValueOut(valueType, bytes, type, data, size);
}

uint32_t Registry::SetValue(const RegKey& key, std::string_view name, uint32_t type,
                            const void* data, uint32_t size) {
  uint32_t error = CheckWritable(key);
  if (error == kErrorSuccess) error = regnames::CheckValueName(name);
  // Null data with size 0 is accepted and writes an empty value. The type is stored as given,
  // without comparing it with the size.
  if (error == kErrorSuccess && data == nullptr && size != 0) error = kErrorInvalidParameter;
  if (error != kErrorSuccess) return error;
  return impl_->Write(key.id_, name, type, data, size);
}

uint32_t Registry::DeleteValue(const RegKey& key, std::string_view name) {
  uint32_t error = CheckWritable(key);
  if (error == kErrorSuccess) error = regnames::CheckValueName(name);
  if (error != kErrorSuccess) return error;
  return impl_->Erase(key.id_, name);
}

// The index is a position, not a cursor. With sub-keys A, B and C, deleting A after reading index
// 0 makes index 1 give C, and B is skipped.
uint32_t Registry::EnumKey(const RegKey& key, uint32_t index, std::string* name) {
  uint32_t error = CheckKey(key);
  if (error != kErrorSuccess) return error;
  if (key.dynData_) {
    return dyndata::SubKey(key.id_, index, name) ? kErrorSuccess : kErrorNoMoreItems;
  }
  return impl_->NthName(Impl::Listing::kSubKeys, key.id_, index, name);
}

uint32_t Registry::EnumValue(const RegKey& key, uint32_t index, std::string* name) {
  uint32_t error = CheckKey(key);
  if (error != kErrorSuccess) return error;
  if (key.dynData_) {
    return dyndata::ValueName(key.id_, index, name) ? kErrorSuccess : kErrorNoMoreItems;
  }
  return impl_->NthName(Impl::Listing::kValues, key.id_, index, name);
}

uint32_t Registry::QueryInfo(const RegKey& key, RegKeyInfo* info) {
  uint32_t error = CheckKey(key);
  if (error != kErrorSuccess) return error;
  if (!key.dynData_) return impl_->Info(key.id_, info);
  *info = dyndata::Info(key.id_);
  return kErrorSuccess;
}

uint32_t Registry::DeleteKey(const RegKey& parent, std::string_view path) {
  std::vector<std::string_view> names;
  uint32_t error = CheckWritable(parent);
  if (error == kErrorSuccess) error = regnames::SplitKeyPath(path, &names);
  // An empty path names the parent itself, which the store's walk would return as the key to
  // remove; refusing it keeps a handle, root keys included, from deleting its own key.
  if (error == kErrorSuccess && names.empty()) error = kErrorInvalidParameter;
  if (error != kErrorSuccess) return error;
  return impl_->Remove(parent.id_, names);
}

uint32_t Registry::FlushKey(const RegKey& key) {
  uint32_t error = CheckKey(key);
  // The view's keys are fixed, so a valid one returns the kErrorSuccess already in `error`.
  if (error != kErrorSuccess || key.dynData_) return error;
  return impl_->Exists(key.id_);
}

uint32_t Registry::Transact(const std::function<uint32_t()>& body, RegCommit commit) {
  return impl_->Transact(body, commit);
}

// A kClassesRoot key has to be taken before the snapshot: Root goes through Create, which is
// refused inside `body`, and would return a closed key.
uint32_t Registry::Snapshot(const std::function<uint32_t()>& body) { return impl_->Snapshot(body); }

std::optional<uint64_t> Registry::ChangeCount() { return impl_->ChangeCount(); }

}  // namespace platform
