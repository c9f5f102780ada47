// ICLCloud: the members come from one listing of an anchor, taken when an enumeration starts
// and kept while the cursor walks it; the names come from the start-up values.
#include <algorithm>
#include <string>
#include <vector>

#include "common/regkey.h"
#include "node/clid.h"
#include "node/startup_mode.h"
#include "platform/host.h"
#include "platform/syscall.h"
#include "node/configured_cloud.h"
#include "standins/trevelapi/anchor_client.h"
#include "standins/trevelapi/trevelapi.h"

namespace trevelapi {
namespace {

using com::E_INVALIDARG;
using com::E_POINTER;
using com::S_FALSE;
using com::S_OK;

class CloudApi final : public ICLCloud {
 public:
  HRESULT EnumerateMembers(const std::string& cloudName, int32_t requested, int32_t* count,
                           std::span<int32_t> clids, int32_t* cursor) override;
  HRESULT GetCloudName(std::string* name) override;
  HRESULT GetCabinetName(std::string* name) override;

 private:
  HRESULT ListMembers(const std::string& cloudName);

  // The listing the cursor walks, and the cloud it is of.
  std::string m_listedCloud;
  std::vector<DClid> m_members;
};

HRESULT CloudApi::ListMembers(const std::string& cloudName) {
  // The old listing is dropped first and the name is set only after success, so a failed listing
  // is not taken for the named cloud's at the next call.
  m_listedCloud.clear();
  m_members.clear();
  DConmanClient client = MakeAnchorClient();
  DClidList list;
  uint32_t instance = 0;
  DNetAddr anchor;
  const HRESULT hr = HresultFromStatus(client.ListClids(cloudName, &list, &instance, &anchor));
  if (com::Failed(hr)) return hr;
  m_members.assign(list.begin(), list.end());
  m_listedCloud = cloudName;
  return S_OK;
}

HRESULT CloudApi::EnumerateMembers(const std::string& cloudName, int32_t requested, int32_t* count,
                                   std::span<int32_t> clids, int32_t* cursor) {
  if (count == nullptr || cursor == nullptr) return E_POINTER;
  *count = 0;
  // requested may not exceed the span, which keeps the writes to clids below in bounds.
  if (requested <= 0 || static_cast<size_t>(requested) > clids.size() || *cursor < kCursorStart) {
    return E_INVALIDARG;
  }
  // Later calls for the same cloud reuse the listing, so members that join or leave during the
  // walk do not shift the cursor's positions.
  if (*cursor == kCursorStart || cloudName != m_listedCloud) {
    if (const HRESULT hr = ListMembers(cloudName); com::Failed(hr)) return hr;
  }
  // The cursor holds the index of the last member given. With five members, requested 2 and cursor
  // 1, members 2 and 3 go out and the cursor becomes 3. The next call gives member 4 alone, and
  // the one after has first 5 and last 5 and returns S_FALSE.
  const size_t first = static_cast<size_t>(*cursor + 1);
  const size_t last = std::min(m_members.size(), first + static_cast<size_t>(requested));
  for (size_t i = first; i < last; ++i) {
    clids[i - first] = static_cast<int32_t>(m_members[i].Value());
  }
  // The cursor stays put here, so asking again gives S_FALSE again. first exceeds last when the
  // cursor lies beyond the end of the listing.
  if (first >= last) return S_FALSE;
  *count = static_cast<int32_t>(last - first);
  *cursor = static_cast<int32_t>(last - 1);
  return S_OK;
}

HRESULT CloudApi::GetCloudName(std::string* name) {
  if (name == nullptr) return E_POINTER;
  *name = ConfiguredCloudName();
  return name->empty() ? com::HresultFromWin32(platform::kErrorFileNotFound) : S_OK;
}

HRESULT CloudApi::GetCabinetName(std::string* name) {
  if (name == nullptr) return E_POINTER;
  *name = ConfiguredCloudName();
  // Unlike in GetCloudName, a missing name is no failure here: the computer's name is given
  // instead.
  if (name->empty()) *name = platform::ComputerName();
  return S_OK;
}

}  // namespace

std::unique_ptr<ICLCloud> CreateCloudApi() { return std::make_unique<CloudApi>(); }

}  // namespace trevelapi
