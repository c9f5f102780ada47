#include "diagserver/dump_output.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "diagserver/typelib.h"
#include "platform/com/apartment.h"

namespace harrowd {

kj::Promise<DumpOutput> OpenDumpOutput(com::wire::Unknown::Client dumpStream) {
  auto request = dumpStream.queryInterfaceRequest();
  request.setIid(IID_ICLDumpFileStream);
  return com::Apartment::Current().Settle(
      request.send().then([](capnp::Response<com::wire::Unknown::QueryInterfaceResults>&& answer) {
        // The cast is not checked and is made whatever hr says, so hr must be tested before the
        // stream is used.
        return DumpOutput{answer.getHr(), answer.getObject().castAs<wire::CLDumpFileStream>()};
      }),
      [](com::HRESULT failure) { return DumpOutput{failure, wire::CLDumpFileStream::Client(nullptr)}; });
}

kj::Promise<com::HRESULT> WriteDump(wire::CLDumpFileStream::Client& stream, kj::ArrayPtr<const kj::byte> data) {
  auto request = stream.writeRequest();
  // Setting the field copies the bytes into the request, so the caller's buffer need not outlive
  // this function.
  request.setData(data);
  return com::Apartment::Current().CallLater(request.send());
}

kj::Promise<com::HRESULT> WriteDump(wire::CLDumpFileStream::Client& stream, std::string_view text) {
  return WriteDump(stream, kj::arrayPtr(reinterpret_cast<const kj::byte*>(text.data()), text.size()));
}

kj::Promise<void> WriteEach(wire::CLDumpFileStream::Client stream, std::vector<std::string> pieces) {
  // Each continuation shares this state, which keeps the stream and the strings alive until the
  // last write is done, long after this function has returned.
  auto state = std::make_shared<std::pair<wire::CLDumpFileStream::Client, std::vector<std::string>>>(
      kj::mv(stream), std::move(pieces));
  kj::Promise<void> written = kj::READY_NOW;
  for (size_t i = 0; i < state->second.size(); ++i) {
    written = written.then([state, i] { return WriteDump(state->first, state->second[i]).ignoreResult(); });
  }
  return written;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  return text;
}

}  // namespace harrowd
