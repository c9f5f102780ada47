#include "diagserver/events/engine_log.h"

#include <mutex>
#include <string>

#include "diagserver/trace_call.h"

namespace harrowd {
namespace {

std::mutex logMu;

}  // namespace

bool EngineLog::Open() {
  std::lock_guard lock(logMu);
  if (open_) return true;
  if (api_ == nullptr) {
    api_ = trevelapi::CreateEventApi();
    TraceCall("CoCreateInstance(CLSID_TrevelApi,...,IID_ICLEvent,...)",
              api_ == nullptr ? com::E_FAIL : com::S_OK);
    if (api_ == nullptr) return false;
  }
  std::string fileName;
  const com::HRESULT hr = api_->OpenLogFile(&fileName);
  TraceCall("m_pICLEvent->OpenLogFile(L\"\", &bstrFileName)", hr);
  open_ = com::Succeeded(hr);
  return open_;
}

void EngineLog::Close() {
  std::lock_guard lock(logMu);
  if (api_ == nullptr) return;
  const com::HRESULT hr = api_->CloseLogFile();
  TraceCall("m_pICLEvent->CloseLogFile()", hr);
  if (com::Succeeded(hr)) open_ = false;
}

}  // namespace harrowd
