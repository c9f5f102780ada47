// The nodes' parts of a report: a node that never answers holds the report for no longer than the
// bound, and the nodes after it still get their header and their part.
#include "diagserver/report/node_dump.h"

#include <gtest/gtest.h>

#include <string>

#include "diagserver/typelib.h"
#include "tests/diagserver/keeping_stream.h"

namespace harrowd {
namespace {

// A node's AST as the report sees it: one that never answers, or one that writes its part.
class TestNode final : public wire::CLDumpData::Server {
 public:
  explicit TestNode(bool answers) : answers_(answers) {}

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_ICLDumpData}, thisCap());
  }
  kj::Promise<void> dumpData(DumpDataContext context) override {
    if (!answers_) return kj::NEVER_DONE;
    auto write = context.getParams().getDumpStream().castAs<wire::CLDumpFileStream>().writeRequest();
    const std::string part = "the part of a node that answers\n";
    write.setData(kj::arrayPtr(reinterpret_cast<const kj::byte*>(part.data()), part.size()));
    return write.send().then([context](auto&&) mutable { context.getResults().setHr(com::S_OK); });
  }

 private:
  bool answers_;
};

TEST(NodeDumpTest, ANodeThatNeverAnswersHoldsTheReportForTheBoundOnly) {
  std::string kept;
  wire::CLDumpFileStream::Client stream = kj::heap<KeepingStream>(&kept);
  NodeMap nodes;
  nodes.Set("HANGING", kj::heap<TestNode>(false));
  nodes.Set("ANSWERING", kj::heap<TestNode>(true));
  DumpNodes(stream, nodes, 100 * kj::MILLISECONDS);
  EXPECT_NE(kept.find("\n****Starting DumpData on HANGING:****\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("\n****Starting DumpData on ANSWERING:****\nthe part of a node that answers\n"),
            std::string::npos)
      << kept;
}

}  // namespace
}  // namespace harrowd
