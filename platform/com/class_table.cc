/*
 * Keeps factories in a map keyed by upper-cased class id, so that registration, lookup and
 * creation agree whatever case the caller writes. Register, Has and Create share that map under
 * one mutex. QueryInterface does not use the table: it sends a request to an object and blocks in
 * the calling thread's apartment until the answer, a failure or the time-out.
 */
#include "platform/com/class_table.h"

#include <cctype>

#include "platform/com/apartment.h"

namespace com {

std::string CanonicalId(std::string_view id) {
  std::string text(id);
  // The inner cast is needed because toupper is undefined for a negative char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool IsClassId(std::string_view text) {
  constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool matches = kShape[i] == 'x' ? std::isxdigit(static_cast<unsigned char>(text[i])) != 0
                                          : text[i] == kShape[i];
    if (!matches) return false;
  }
  return true;
}

ClassTable& ClassTable::Process() {
  static ClassTable table;
  return table;
}

void ClassTable::Register(std::string_view clsid, ObjectFactory factory) {
  std::lock_guard lock(mu_);
  factories_.insert_or_assign(CanonicalId(clsid), std::move(factory));
}

bool ClassTable::Has(std::string_view clsid) const {
  std::lock_guard lock(mu_);
  return factories_.count(CanonicalId(clsid)) != 0;
}

HRESULT ClassTable::Create(std::string_view clsid, wire::Unknown::Client* out) const {
  // Copied under the lock but called after it is released, so a factory that uses this table
  // itself does not deadlock on mu_.
  ObjectFactory factory;
  {
    std::lock_guard lock(mu_);
    const auto found = factories_.find(CanonicalId(clsid));
    if (found == factories_.end()) return REGDB_E_CLASSNOTREG;
    factory = found->second;
  }
  *out = factory();
  return S_OK;
}

HRESULT QueryInterface(wire::Unknown::Client& object, std::string_view iid,
                       wire::Unknown::Client* out) {
  auto request = object.queryInterfaceRequest();
  request.setIid(std::string(iid));
  HRESULT answer = E_FAIL;
  // The continuation writes to this frame through references, which holds because Await blocks
  // until the promise ends.
  const HRESULT call = Apartment::Current().Await(
      request.send().then([&answer, out](capnp::Response<wire::Unknown::QueryInterfaceResults>&& results) {
        answer = results.getHr();
        if (Succeeded(answer)) *out = results.getObject();
      }));
  return Failed(call) ? call : answer;
}

}  // namespace com
