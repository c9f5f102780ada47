#include "client/dirlock.h"

#include <strings.h>

#include <array>

#include "common/progfile.h"
#include "common/regkey.h"
#include "platform/host.h"
#include "platform/syscall.h"
#include "service/status.h"

namespace {

constexpr size_t kMaxComputerName = 15;
// Room for a program name as the system's paths allow it, and its terminator.
constexpr int kProgramNameBuffer = 261;

// This program's file name without folder and extension; empty when it cannot be had.
std::string ProgramName() {
  std::array<char, kProgramNameBuffer> buffer{};
  if (ModuleBaseName(nullptr, buffer.data(), kProgramNameBuffer) <= 0) return {};
  return buffer.data();
}

std::string ThisComputer() { return platform::ComputerName().substr(0, kMaxComputerName); }

bool SameText(const char* a, const std::string& b) { return strcasecmp(a, b.c_str()) == 0; }

// Another program's registry write that outlasts the registry's wait for it is as transient as a
// held lock; every other failure is the registry's own.
ClStatus LockStatus(uint32_t error) {
  return error == platform::kErrorBusy ? CLSTATUS_NODEDIR_BUSY : ClStatus::Win32(error);
}

}  // namespace

DNodeDirLock::DNodeDirLock(std::string machine) : m_machine(std::move(machine)) {
  if (m_machine.size() > kMaxComputerName) m_machine.resize(kMaxComputerName);
}

// Create without open: an existing key closes the object with RKS_EXISTS, so of two programs
// racing here exactly one gets an open key. The key and its values are one registry transaction,
// so a program that ends midway leaves no lock without a holder, and one whose disk is full leaves
// nothing at all.
// Neither taking nor releasing the lock waits for the disk: a power failure that undoes the taking
// leaves the lock free, and one that undoes the release leaves a lock its holder clears at its
// next start, as after any end of the holder while it held the lock. The directory's own changes
// are durable, and their commits put everything written before them on the disk.
ClStatus DNodeDirLock::Acquire() {
  const std::string program = ProgramName();
  // Without its own name this program could neither record itself nor clear what it left.
  if (program.empty()) return ClStatus::Win32(platform::kErrorFileNotFound);
  bool held = false;
  const uint32_t error = RunRegTransactionError(
      [&] {
        CLRegKey key(Machine(), kKeyName, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_CREATE);
        held = key.Status() == RKS_EXISTS;
        if (held) return platform::kErrorAlreadyExists;
        const bool written = key.Ok() && key.WriteString(kOwnerValue, program.c_str()) &&
                             key.WriteString(kFromNodeValue, ThisComputer().c_str());
        return written ? platform::kErrorSuccess : key.Error();
      },
      platform::RegCommit::kUnsynced);
  return held ? CLSTATUS_NODEDIR_BUSY : LockStatus(error);
}

ClStatus DNodeDirLock::Release() {
  return LockStatus(RunRegTransactionError(
      [this] {
        CLRegKey root(Machine(), "", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN);
        // Without the root there is no lock either.
        if (root.Status() == RKS_NOT_FOUND) return platform::kErrorSuccess;
        return root.DeleteSubKey(kKeyName) ? platform::kErrorSuccess : root.Error();
      },
      platform::RegCommit::kUnsynced));
}

bool DNodeDirLock::IsMine() const {
  const std::string program = ProgramName();
  const std::string computer = ThisComputer();
  CLRegKey key(Machine(), kKeyName, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  if (!key.Ok()) return false;
  if (!SameText(key.ReadString(kOwnerValue, ""), program)) return false;
  return SameText(key.ReadString(kFromNodeValue, ""), computer);
}

bool DNodeDirLock::IsOwnerless() const {
  CLRegKey key(Machine(), kKeyName, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  return key.Ok() && *key.ReadString(kOwnerValue, "") == '\0';
}
