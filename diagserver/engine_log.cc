#include "diagserver/engine_log.h"

#include <mutex>
#include <string>

#include "standins/scrivel/tracefile.h"

namespace harrowd {
namespace {

std::mutex logMu;

}  // namespace

bool EngineLog::Open() {
  std::lock_guard lock(logMu);
  if (open_) return true;
  if (api_ == nullptr) {
    api_ = trevelapi::CreateEventApi();
    CLTracefile::Trace("%s returned %x\n", "CoCreateInstance(CLSID_TrevelApi,...,IID_ICLEvent,...)",
                       api_ == nullptr ? static_cast<unsigned>(com::E_FAIL) : 0u);
    if (api_ == nullptr) return false;
  }
  std::string fileName;
  const com::HRESULT hr = api_->OpenLogFile(&fileName);
  CLTracefile::Trace("%s returned %x\n", "m_pICLEvent->OpenLogFile(L\"\", &bstrFileName)", static_cast<unsigned>(hr));
  open_ = com::Succeeded(hr);
  return open_;
}

void EngineLog::Close() {
  std::lock_guard lock(logMu);
  if (api_ == nullptr) return;
  const com::HRESULT hr = api_->CloseLogFile();
  CLTracefile::Trace("%s returned %x\n", "m_pICLEvent->CloseLogFile()", static_cast<unsigned>(hr));
  if (com::Succeeded(hr)) open_ = false;
}

}  // namespace harrowd
