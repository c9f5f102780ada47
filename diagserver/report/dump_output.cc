#include "diagserver/report/dump_output.h"

#include <memory>

#include "diagserver/typelib.h"
#include "platform/com/apartment.h"

namespace harrowd {

kj::Promise<DumpOutput> OpenDumpOutput(com::wire::Unknown::Client dumpStream) {
  auto request = dumpStream.queryInterfaceRequest();
  request.setIid(IID_ICLDumpFileStream);
  return com::Apartment::Current().Settle(
      request.send().then([](capnp::Response<com::wire::Unknown::QueryInterfaceResults>&& answer) {
        return DumpOutput{answer.getHr(), answer.getObject().castAs<wire::CLDumpFileStream>()};
      }),
      [](com::HRESULT failure) { return DumpOutput{failure, wire::CLDumpFileStream::Client(nullptr)}; });
}

kj::Promise<com::HRESULT> WriteDump(wire::CLDumpFileStream::Client& stream, kj::ArrayPtr<const kj::byte> data) {
  auto request = stream.writeRequest();
  request.setData(data);
  return com::Apartment::Current().CallLater(request.send());
}

kj::Promise<com::HRESULT> WriteDump(wire::CLDumpFileStream::Client& stream, std::string_view text) {
  return WriteDump(stream, kj::arrayPtr(reinterpret_cast<const kj::byte*>(text.data()), text.size()));
}

kj::Promise<void> WriteEach(wire::CLDumpFileStream::Client stream, std::vector<std::string> pieces) {
  auto state = std::make_shared<std::pair<wire::CLDumpFileStream::Client, std::vector<std::string>>>(
      kj::mv(stream), std::move(pieces));
  kj::Promise<void> written = kj::READY_NOW;
  for (size_t i = 0; i < state->second.size(); ++i) {
    written = written.then([state, i] { return WriteDump(state->first, state->second[i]).ignoreResult(); });
  }
  return written;
}

}  // namespace harrowd
