// The classes a process can make objects of: a class id ("{...}" text, any case) and a factory of
// new objects. A server serves the classes of its table; a caller links a class in by registering
// it, and in-process activation then makes it from here. QueryInterface calls a served object's
// own answer. Safe for concurrent use; the objects a factory makes belong to the calling thread's
// apartment.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/objects.capnp.h"

namespace com {

// The text of a class or interface id in the one case it is compared in (upper).
std::string CanonicalId(std::string_view id);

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

// Asks `object` for the interface `iid` and waits for the answer in the calling thread's
// apartment: the object's own result, or the failure of the call.
HRESULT QueryInterface(wire::Unknown::Client& object, std::string_view iid,
                       wire::Unknown::Client* out);

}  // namespace com
