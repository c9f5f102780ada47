// ProcessWide<T>: the one instance of a server subsystem per process, made on first use under a
// mutex of its own: made, stored, then initialised, so that a failed initialisation leaves the
// instance in place and later calls find it. Each subsystem's header names its instance.
// Safe for concurrent use.
#pragma once

#include <memory>
#include <mutex>

#include "platform/com/hresult.h"

namespace harrowd {

// The process's instance of T: S_OK when it already exists, else the new instance's Init.
template <typename T>
class ProcessWide {
 public:
  com::HRESULT Create() {
    std::lock_guard lock(mu_);
    if (instance_ != nullptr) return com::S_OK;
    instance_ = std::make_unique<T>();
    return instance_->Init();
  }
  // The instance, made when missing (its initialisation result is not looked at).
  T& Get() {
    static_cast<void>(Create());
    std::lock_guard lock(mu_);
    return *instance_;
  }

 private:
  std::mutex mu_;
  std::unique_ptr<T> instance_;  // guarded by mu_; never destroyed while the process runs
};

}  // namespace harrowd
