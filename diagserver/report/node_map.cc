#include "diagserver/report/node_map.h"

#include <algorithm>

namespace harrowd {

// The string hash of the map: h = h * 33 + c over the characters, as signed bytes.
size_t NodeMap::BucketOf(const std::string& host) {
  uint32_t hash = 0;
  for (char c : host) hash = (hash << 5) + hash + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return hash % kBuckets;
}

void NodeMap::Set(const std::string& host, wire::CLDumpData::Client node) {
  auto& bucket = buckets_[BucketOf(host)];
  const auto found = std::find_if(bucket.begin(), bucket.end(), [&](const auto& entry) { return entry.first == host; });
  if (found != bucket.end()) {
    found->second = kj::mv(node);
    return;
  }
  bucket.insert(bucket.begin(), {host, kj::mv(node)});
}

bool NodeMap::Empty() const {
  return std::all_of(buckets_.begin(), buckets_.end(), [](const auto& bucket) { return bucket.empty(); });
}

std::vector<std::pair<std::string, wire::CLDumpData::Client>> NodeMap::Entries() {
  std::vector<std::pair<std::string, wire::CLDumpData::Client>> entries;
  for (auto& bucket : buckets_) {
    for (auto& [host, node] : bucket) entries.emplace_back(host, node);
  }
  return entries;
}

}  // namespace harrowd
