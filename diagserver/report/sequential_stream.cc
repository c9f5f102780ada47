#include "diagserver/report/sequential_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "diagserver/harrowd.capnp.h"
#include "diagserver/report/report_folder.h"
#include "diagserver/typelib.h"
#include "platform/com/module_lock.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"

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
    file_ = platform::UniqueFd();
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

  kj::Promise<void> isBinary(IsBinaryContext context) override {
    context.getResults().setHr(binary_ ? com::S_FALSE : com::S_OK);
    return kj::READY_NOW;
  }

  // Both modes write the same bytes here, so the open file serves the new mode as it is.
  kj::Promise<void> setBinary(SetBinaryContext context) override {
    binary_ = context.getParams().getBinary() != 0;
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

 private:
  // A file that cannot be opened still makes the stream: its writes then fail. A name outside
  // the report folder makes none.
  HRESULT Open(capnp::Text::Reader filePath) {
    if (filePath.size() == 0) return com::STG_E_INVALIDNAME;
    if (opened_) return com::S_FALSE;
    const uint32_t error = OpenInReportFolder({filePath.cStr(), filePath.size()}, kAppend, kReportFileMode, &file_);
    if (error == platform::kErrorAccessDenied) return com::E_ACCESSDENIED;
    if (file_) GiveReportMode(file_.Get());
    opened_ = true;
    return com::S_OK;
  }

  HRESULT Write(capnp::Data::Reader data) {
    if (!file_) return com::S_FALSE;
    for (size_t done = 0; done < data.size();) {
      const ssize_t wrote = ::write(file_.Get(), data.begin() + done, data.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return com::S_FALSE;
      done += static_cast<size_t>(wrote);
    }
    return com::S_OK;
  }

  // Never truncated: every report appends to what the file holds.
  static constexpr int kAppend = O_WRONLY | O_CREAT | O_APPEND;

  com::ObjectLock lock_;
  bool binary_ = false;
  bool opened_ = false;      // Open has made the stream, whether or not its file opened
  platform::UniqueFd file_;  // none until Open, and again after Close
};

}  // namespace

void RegisterSequentialStreamClass(com::ClassTable& classes) {
  classes.Register(CLSID_OFSequentialStream,
                   [] { return com::wire::Unknown::Client(kj::heap<SequentialStreamImpl>()); });
}

}  // namespace harrowd
