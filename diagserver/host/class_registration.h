// The registry entries of the server under HKEY_CLASSES_ROOT: its application (AppID), and for
// each of its five classes, in the order they are served, the version-dependent and independent
// ProgIDs and the CLSID key naming the program as its local server; and the type library with
// its interfaces. Registration writes them; unregistration removes what it wrote, leaving the
// AppID and CLSID parents in place.
// Thread-compatible: callers synchronise (registration is one process's start).
#pragma once

#include <string>

#include "diagserver/typelib.h"
#include "platform/com/hresult.h"

namespace harrowd {

struct ServedClass {
  const char* name;
  const char* clsid;
};

inline constexpr ServedClass kServedClasses[] = {
    {"AST", CLSID_AST},
    {"CLMainDataDumper", CLSID_CLMainDataDumper},
    {"OFSequentialStream", CLSID_OFSequentialStream},
    {"CLFilterDumper", CLSID_CLFilterDumper},
    {"CLFileRetriever", CLSID_CLFileRetriever},
};

// The service name, display name and caption of the server.
inline constexpr char kServiceName[] = "Trevel Sentrel Server";

// HKCR\AppID\{appid} = the service name, and HKCR\AppID\Harrowd.EXE with AppID.
com::HRESULT RegisterAppId();
void UnregisterAppId();

// The class keys with `modulePath` as every class's local server, then the type library.
com::HRESULT RegisterClasses(const std::string& modulePath);
void UnregisterClasses();

}  // namespace harrowd
