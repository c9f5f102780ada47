// The classes a process can make objects of: a class id ("{...}" text, any case) and a factory of
// new objects. A server serves the classes of its table; a caller links a class in by registering
// it, and in-process activation then makes it from here. QueryInterface calls a served object's
// own answer. Safe for concurrent use; the objects a factory makes belong to the calling thread's
// apartment.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/objects.capnp.h"

namespace com {

// The text of a class or interface id in the one case it is compared in (upper).
std::string CanonicalId(std::string_view id);

// Whether `text` is a class or interface id: "{" 8-4-4-4-12 hexadecimal digits "}".
bool IsClassId(std::string_view text);

using ObjectFactory = std::function<wire::Unknown::Client()>;

class ClassTable {
 public:
  // The classes linked into this process.
  static ClassTable& Process();

  void Register(std::string_view clsid, ObjectFactory factory);
  bool Has(std::string_view clsid) const;
  // A new object of the class: REGDB_E_CLASSNOTREG for a class not in the table.
  HRESULT Create(std::string_view clsid, wire::Unknown::Client* out) const;

 private:
  mutable std::mutex mu_;
  // Guarded by mu_:
  std::map<std::string, ObjectFactory> factories_;
};

// The interface every object answers.
inline constexpr char kIidUnknown[] = "{00000000-0000-0000-C000-000000000046}";

// A served object's answer to QueryInterface: itself (`self`) for IUnknown and for each of `iids`,
// E_NOINTERFACE for anything else.
template <typename Context>
kj::Promise<void> AnswerQueryInterface(Context& context, std::initializer_list<const char*> iids,
                                       wire::Unknown::Client self) {
  const std::string iid = CanonicalId(context.getParams().getIid().cStr());
  bool known = iid == CanonicalId(kIidUnknown);
  for (const char* answered : iids) known = known || iid == CanonicalId(answered);
  context.getResults().setHr(known ? S_OK : E_NOINTERFACE);
  if (known) context.getResults().setObject(kj::mv(self));
  return kj::READY_NOW;
}

// Asks `object` for the interface `iid` and waits for the answer in the calling thread's
// apartment: the object's own result, or the failure of the call.
HRESULT QueryInterface(wire::Unknown::Client& object, std::string_view iid,
                       wire::Unknown::Client* out);

}  // namespace com
