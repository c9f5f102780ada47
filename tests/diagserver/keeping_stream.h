// A dump file stream for tests: it keeps everything a dumper writes to it, in order, and answers
// every write with success.
// Thread-compatible: served on the apartment of the test's thread.
#pragma once

#include <string>

#include "diagserver/harrowd.capnp.h"
#include "diagserver/typelib.h"
#include "platform/com/class_table.h"

namespace harrowd {

class KeepingStream final : public wire::CLDumpFileStream::Server {
 public:
  explicit KeepingStream(std::string* kept) : kept_(kept) {}

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_ICLDumpFileStream}, thisCap());
  }
  kj::Promise<void> write(WriteContext context) override {
    auto data = context.getParams().getData();
    kept_->append(reinterpret_cast<const char*>(data.begin()), data.size());
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

 private:
  std::string* kept_;
};

}  // namespace harrowd
