#include "common/remote_registry.h"

#include <mutex>
#include <utility>

#include "platform/syscall.h"

namespace {

std::mutex openerMu;
RemoteRegistryOpener installed;  // guarded by openerMu

}  // namespace

void SetRemoteRegistry(RemoteRegistryOpener opener) {
  std::lock_guard lock(openerMu);
  installed = std::move(opener);
}

// The hook is called outside the lock: reaching a machine takes as long as the network does.
uint32_t OpenRemoteRegistry(const std::string& machine, std::unique_ptr<RegKeyPort>* root) {
  RemoteRegistryOpener opener;
  {
    std::lock_guard lock(openerMu);
    opener = installed;
  }
  return opener ? opener(machine, root) : platform::kErrorBadNetPath;
}
