/*
 * Appends a dump's bytes to a file for callers that reach it through capability calls. Each method
 * puts an HRESULT in its reply and returns a finished promise, so file trouble shows in the result
 * and not as a broken call. Open creates the ofstream, Write needs it open, and Close closes it
 * but keeps the object: a non-null file_ means that an Open was accepted, not that a file is open.
 * SetBinary may come before Open, which then uses the stored flag, or between writes, when the
 * file is reopened.
 */
#include "diagserver/sequential_stream.h"

#include <fstream>
#include <memory>
#include <string>

#include "diagserver/harrowd.capnp.h"
#include "diagserver/typelib.h"
#include "platform/com/module_lock.h"

namespace harrowd {
namespace {

using com::HRESULT;

class SequentialStreamImpl final : public wire::CLDumpFileStream::Server {
 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_ICLDumpFileStream, IID_ISequentialStream}, thisCap());
  }

  kj::Promise<void> open(OpenContext context) override {
    context.getResults().setHr(Open(context.getParams().getFilePath()));
    return kj::READY_NOW;
  }

  kj::Promise<void> read(ReadContext context) override {
    context.getResults().setHr(com::S_FALSE);
    return kj::READY_NOW;
  }

  // The count written is not reported.
  kj::Promise<void> write(WriteContext context) override {
    context.getResults().setHr(Write(context.getParams().getData()));
    return kj::READY_NOW;
  }

  // The stream object stays, so that a later Open is refused and writes go nowhere.
  kj::Promise<void> close(CloseContext context) override {
    if (file_ != nullptr) file_->close();
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

  kj::Promise<void> isBinary(IsBinaryContext context) override {
    context.getResults().setHr(binary_ ? com::S_FALSE : com::S_OK);
    return kj::READY_NOW;
  }

  kj::Promise<void> setBinary(SetBinaryContext context) override {
    const bool binary = context.getParams().getBinary() != 0;
    // Only an open file is reopened: without the is_open test, a mode change after Close would
    // bring the stream back to life.
    if (file_ != nullptr && file_->is_open() && binary != binary_) {
      file_->flush();
      file_->close();
      OpenFile(binary);
    }
    binary_ = binary;
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

 private:
  // A file that cannot be opened still makes the stream: its writes then fail.
  HRESULT Open(capnp::Text::Reader filePath) {
    if (filePath.size() == 0) return com::STG_E_INVALIDNAME;
    if (file_ != nullptr) return com::S_FALSE;
    path_ = filePath.cStr();
    file_ = std::make_unique<std::ofstream>();
    OpenFile(binary_);
    return com::S_OK;
  }

  // Never truncated: every report appends to what the file holds.
  void OpenFile(bool binary) {
    file_->clear();
    file_->open(path_, std::ios::out | std::ios::app | (binary ? std::ios::binary : std::ios::openmode{}));
  }

  HRESULT Write(capnp::Data::Reader data) {
    if (file_ == nullptr || !file_->is_open()) return com::S_FALSE;
    file_->write(reinterpret_cast<const char*>(data.begin()), static_cast<std::streamsize>(data.size()));
    // Flushing before the test lets a full disk show in this call's result and not in a later
    // one's. The failure bits stay set, so writes after a failed one answer S_FALSE too, until
    // OpenFile clears them.
    file_->flush();
    return file_->fail() ? com::S_FALSE : com::S_OK;
  }

  com::ObjectLock lock_;
  std::string path_;
  bool binary_ = false;
  std::unique_ptr<std::ofstream> file_;  // none until Open
};

}  // namespace

void RegisterSequentialStreamClass(com::ClassTable& classes) {
  classes.Register(CLSID_OFSequentialStream,
                   [] { return com::wire::Unknown::Client(kj::heap<SequentialStreamImpl>()); });
}

}  // namespace harrowd
