// CLRegKey: the one way every program of the system reaches the registry. A key is opened by
// (name, root number, flags) relative to a fixed root of the product tree, read with typed
// defaults, written, enumerated and deleted; each operation leaves a small status instead of
// throwing. Data returned by the readers lives in the object's buffer until its next read or
// enumeration. Several changes can be made one transaction (RunRegTransaction), several reads one
// snapshot (RunRegSnapshot). Another machine's keys are reached through the hook of
// common/remote_registry.h; an object of another machine calls it on the thread that opens it.
// Thread-compatible: an object belongs to one thread; different objects may be used at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/regkey_port.h"
#include "platform/registry.h"
#include "platform/syscall.h"

// Root numbers.
enum : uint32_t {
  RK_ROOT_ENGINE = 0,      // HKLM\Software\Tarvo\Trevel\Components\Engine
  RK_ROOT_MACHINE = 1,     // HKLM itself
  RK_ROOT_PRODUCT = 2,     // HKLM\Software\Tarvo\Trevel
  RK_ROOT_COMPONENTS = 3,  // HKLM\Software\Tarvo\Trevel\Components
  RK_ROOT_USER = 4,        // HKCU itself
  RK_ROOT_DYNDATA = 5,     // HKEY_DYN_DATA itself
};

// Open flags, combined.
enum : uint32_t {
  RK_READ = 1,
  RK_WRITE = 2,
  RK_OPEN = 4,
  RK_CREATE = 8,
  RK_VOLATILE = 16,
};

// Status of the last operation.
enum : uint32_t {
  RKS_OK = 0,
  RKS_ERROR = 1,
  RKS_NOT_FOUND = 2,
  RKS_EXISTS = 3,
  RKS_EMPTY = 4,
  RKS_WRONG_TYPE = 5,
  RKS_MORE_DATA = 6,
};

// A value as read: its type, its size in bytes and its bytes inside the key object's buffer.
struct CLRegValue {
  uint32_t type = 0;
  uint32_t size = 0;
  const void* data = nullptr;
};

class CLRegKey {
 public:
  // Opens `name` under the root on the local machine.
  CLRegKey(const char* name, uint32_t root, uint32_t flags);
  // Opens `name` under the root of `machine` (null or this computer: the local machine). The root
  // key of another machine is its HKEY_LOCAL_MACHINE, reached through the remote registry hook
  // (OpenRemoteRegistry); roots 4 and 5 still name this machine's own keys. When the machine
  // cannot be reached the object stays unopened with the status of the failure.
  CLRegKey(const char* machine, const char* name, uint32_t root, uint32_t flags);
  // Opens `name` below the key of another open object.
  CLRegKey(const char* name, const CLRegKey& parent, uint32_t flags);

  CLRegKey(const CLRegKey&) = delete;
  CLRegKey& operator=(const CLRegKey&) = delete;

  bool Ok() const { return m_status == RKS_OK; }
  bool Existed() const { return m_existed; }
  uint32_t Status() const { return m_status; }
  // The Win32 error number behind the last operation's status (kErrorSuccess when it reached the
  // registry and succeeded, or when its failure was one of the object's own, such as RKS_EXISTS);
  // an object that never opened keeps the error of its open.
  uint32_t Error() const { return m_error; }
  bool IsOpen() const { return m_key != nullptr; }

  uint32_t ReadDword(const char* name, uint32_t def);
  const char* ReadString(const char* name, const char* def);
  // A list of strings, each ended by a zero, the list ended by one more zero.
  const char* ReadMultiString(const char* name, const char* def);
  CLRegValue ReadBinary(const char* name, const void* def, uint32_t defSize);
  CLRegValue ReadValue(const char* name);
  const char* EnumKey();
  const char* EnumValue();
  bool QueryInfo(platform::RegKeyInfo* info);

  bool WriteValue(const char* name, uint32_t type, const void* data, uint32_t size);
  bool WriteDword(const char* name, uint32_t value);
  bool WriteString(const char* name, const char* text);
  bool WriteMultiString(const char* name, const char* list);
  bool WriteBinary(const char* name, const void* data, uint32_t size);
  bool Flush();
  bool DeleteValue(const char* name);
  bool DeleteSubKey(const char* name);
  bool DeleteTree();

 private:
  void OpenLocal(const char* name, uint32_t root, uint32_t flags);
  void OpenUnder(RegKeyPort& base, const char* rootPath, const char* name, uint32_t flags);
  bool OpenStep(RegKeyPort& parent, const char* path, uint32_t flags, std::unique_ptr<RegKeyPort>* out);
  bool KeyOpen();
  bool QueryIntoBuffer(const char* name);
  const char* ReadTextOfType(const char* name, uint32_t type, const char* def);
  const char* TakeEnumerated(uint32_t error, const std::string& name, uint32_t* index);
  bool SetStatus(uint32_t error);

  std::unique_ptr<RegKeyPort> m_key;  // null while unopened
  uint32_t m_type = 0;
  const void* m_data = nullptr;
  uint32_t m_size = 0;
  std::vector<char> m_buffer;
  uint32_t m_status = RKS_ERROR;
  uint32_t m_error = platform::kErrorInvalidHandle;
  uint32_t m_flags = 0;
  bool m_existed = false;
  uint32_t m_keyIndex = 0;
  uint32_t m_valueIndex = 0;
};

// Runs `body` as one transaction of the local machine's registry: the keys and values it creates,
// writes and deletes through CLRegKey objects of the local machine take effect together when it
// returns true and the commit succeeds, and none of them otherwise. False when the registry
// cannot be opened, `body` returns false or the commit fails. Other threads' registry calls wait
// until it ends (platform::Registry::Transact).
// `commit` as platform::Registry::Transact takes it.
bool RunRegTransaction(const std::function<bool()>& body,
                       platform::RegCommit commit = platform::RegCommit::kDurable);
// As RunRegTransaction, for a body that returns a Win32 error number: the error that ended it,
// be it the registry's when it cannot be opened, the body's own or the commit's (a full disk
// refuses the commit with kErrorDiskFull); kErrorSuccess once it took effect.
[[nodiscard]] uint32_t RunRegTransactionError(
    const std::function<uint32_t()>& body,
    platform::RegCommit commit = platform::RegCommit::kDurable);

// Runs `body` on one read snapshot of the local machine's registry: what it reads through CLRegKey
// objects of the local machine is one state, and a read costs far less than on its own. `body`
// only reads (a create or write through CLRegKey fails) and must not wait on other threads. False
// when the registry cannot be opened or the snapshot cannot begin: `body` has then not run.
bool RunRegSnapshot(const std::function<void()>& body);

// The local registry's change count (platform::Registry::ChangeCount); nothing when the registry
// cannot be opened.
std::optional<uint64_t> RegChangeCount();
