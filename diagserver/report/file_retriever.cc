#include "diagserver/report/file_retriever.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "diagserver/report/dump_output.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/report/report_folder.h"
#include "diagserver/typelib.h"
#include "platform/com/module_lock.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace harrowd {
namespace {

using com::HRESULT;

constexpr size_t kBlockSize = 100;

// A file error as a failure: the system's error number as a result code, or -1 without one.
HRESULT FileError(int err) {
  return err == 0 ? -1 : com::HresultFromWin32(platform::Win32FromErrno(err));
}

struct Copy {
  platform::UniqueFd file;
  wire::CLDumpFileStream::Client output;
};

// Up to kBlockSize bytes; fewer only at the end of the file. Negative on a read error.
ssize_t ReadBlock(int fd, std::array<kj::byte, kBlockSize>* block) {
  size_t filled = 0;
  while (filled < block->size()) {
    const ssize_t got = read(fd, block->data() + filled, block->size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return got;
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(filled);
}

// Block after block until one comes short (an empty one at the end of a file of whole blocks).
kj::Promise<HRESULT> CopyFrom(std::shared_ptr<Copy> copy) {
  std::array<kj::byte, kBlockSize> block{};
  const ssize_t got = ReadBlock(copy->file.Get(), &block);
  if (got < 0) return FileError(errno);
  auto written = WriteDump(copy->output, kj::arrayPtr(block.data(), static_cast<size_t>(got)));
  return written.then([copy, got](HRESULT hr) -> kj::Promise<HRESULT> {
    if (com::Failed(hr)) return hr;
    if (static_cast<size_t>(got) < kBlockSize) return com::S_OK;
    return CopyFrom(copy);
  });
}

// The parameter names a file of the report folder; the dates and verbose are not used.
class FileRetrieverImpl final : public wire::CLDumpData::Server {
 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_ICLDumpData, IID_ISupportErrorInfo}, thisCap());
  }

  kj::Promise<void> dumpData(DumpDataContext context) override {
    auto params = context.getParams();
    if (!params.hasDumpStream() || params.getParameterString().size() == 0) {
      context.getResults().setHr(com::E_INVALIDARG);
      return kj::READY_NOW;
    }
    platform::UniqueFd file;
    const auto path = params.getParameterString();
    const uint32_t error = OpenInReportFolder({path.cStr(), path.size()}, O_RDONLY, 0, &file);
    if (error != platform::kErrorSuccess) {
      context.getResults().setHr(com::HresultFromWin32(error));
      return kj::READY_NOW;
    }
    auto copy = std::make_shared<Copy>(Copy{std::move(file), wire::CLDumpFileStream::Client(nullptr)});
    return OpenDumpOutput(params.getDumpStream())
        .then([copy](DumpOutput&& output) -> kj::Promise<HRESULT> {
          if (com::Failed(output.hr)) return output.hr;
          copy->output = kj::mv(output.stream);
          return CopyFrom(copy);
        })
        .then([context](HRESULT hr) mutable { context.getResults().setHr(hr); });
  }

 private:
  com::ObjectLock lock_;
};

}  // namespace

void RegisterFileRetrieverClass(com::ClassTable& classes) {
  classes.Register(CLSID_CLFileRetriever,
                   [] { return com::wire::Unknown::Client(kj::heap<FileRetrieverImpl>()); });
}

}  // namespace harrowd
