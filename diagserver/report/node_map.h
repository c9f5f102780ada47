// The nodes of a technical report: host name -> the ICLDumpData face of that node's AST object.
// It keeps the server's long-standing map layout, 17 buckets chained newest first and walked
// bucket by bucket, so the nodes appear in the event file in the order they always have. A second
// entry under a name replaces the first.
// Thread-compatible: one map per report, on the report's thread.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "diagserver/harrowd.capnp.h"

namespace harrowd {

class NodeMap {
 public:
  void Set(const std::string& host, wire::CLDumpData::Client node);
  bool Empty() const;
  // The entries in the map's walking order.
  std::vector<std::pair<std::string, wire::CLDumpData::Client>> Entries();

 private:
  static constexpr size_t kBuckets = 17;
  static size_t BucketOf(const std::string& host);

  // Each bucket newest first.
  std::array<std::vector<std::pair<std::string, wire::CLDumpData::Client>>, kBuckets> buckets_;
};

}  // namespace harrowd
