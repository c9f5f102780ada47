#include "diagserver/host/class_registration.h"

#include <string>

#include "common/regkey.h"

namespace harrowd {
namespace {

constexpr char kClasses[] = "Software\\Classes";
constexpr char kTypeLibHelp[] = "Harrowd 1.0 Type Library";

struct LibraryInterface {
  const char* name;
  const char* iid;
};
constexpr LibraryInterface kInterfaces[] = {
    {"ICLDumpData", IID_ICLDumpData},
    {"IAST", IID_IAST},
    {"ICLDumpFileStream", IID_ICLDumpFileStream},
};

std::string Hkcr(const std::string& path) { return path.empty() ? kClasses : kClasses + ("\\" + path); }

// Creates `path` below HKCR with its default value (none when `text` is null).
bool WriteKey(const std::string& path, const char* text) {
  CLRegKey key(Hkcr(path).c_str(), RK_ROOT_MACHINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  return key.Ok() && (text == nullptr || key.WriteString("", text));
}

bool WriteValue(const std::string& path, const char* name, const char* text) {
  CLRegKey key(Hkcr(path).c_str(), RK_ROOT_MACHINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  return key.Ok() && key.WriteString(name, text);
}

// Removes `path` below HKCR with everything under it; a key that is not there is gone already.
void RemoveKey(const std::string& path) {
  const size_t cut = path.rfind('\\');
  const std::string parentPath = cut == std::string::npos ? "" : path.substr(0, cut);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  CLRegKey parent(Hkcr(parentPath).c_str(), RK_ROOT_MACHINE, RK_READ | RK_WRITE | RK_OPEN);
  CLRegKey key(name.c_str(), parent, RK_READ | RK_WRITE | RK_OPEN);
  if (!key.Ok()) return;
  static_cast<void>(key.DeleteTree());
  static_cast<void>(parent.DeleteSubKey(name.c_str()));
}

bool RegisterClass(const ServedClass& served, const std::string& modulePath) {
  const std::string description = std::string(served.name) + " Class";
  const std::string independent = std::string(served.name) + "." + served.name;
  const std::string versioned = independent + ".1";
  const std::string clsidKey = std::string("CLSID\\") + served.clsid;
  RemoveKey(clsidKey);  // a class key is written afresh, whatever was there
  return WriteKey(versioned, description.c_str()) && WriteKey(versioned + "\\CLSID", served.clsid) &&
         WriteKey(independent, description.c_str()) && WriteKey(independent + "\\CurVer", versioned.c_str()) &&
         WriteKey(clsidKey, description.c_str()) && WriteKey(clsidKey + "\\ProgID", versioned.c_str()) &&
         WriteKey(clsidKey + "\\VersionIndependentProgID", independent.c_str()) &&
         WriteKey(clsidKey + "\\Programmable", nullptr) && WriteKey(clsidKey + "\\LocalServer32", modulePath.c_str()) &&
         WriteValue(clsidKey, "AppID", kAppId);
}

// The library lives in the program: its one file is the program itself.
bool RegisterTypeLibrary(const std::string& modulePath) {
  const std::string library = std::string("TypeLib\\") + kLibId + "\\1.0";
  const std::string folder = modulePath.substr(0, modulePath.rfind('/') + 1);
  bool ok = WriteKey(library, kTypeLibHelp) && WriteKey(library + "\\0\\linux", modulePath.c_str()) &&
            WriteKey(library + "\\FLAGS", "0") && WriteKey(library + "\\HELPDIR", folder.c_str());
  for (const LibraryInterface& face : kInterfaces) {
    const std::string key = std::string("Interface\\") + face.iid;
    ok = ok && WriteKey(key, face.name) && WriteKey(key + "\\TypeLib", kLibId) &&
         WriteValue(key + "\\TypeLib", "Version", "1.0");
  }
  return ok;
}

}  // namespace

com::HRESULT RegisterAppId() {
  const bool ok = WriteKey(std::string("AppID\\") + kAppId, kServiceName) &&
                  WriteValue("AppID\\Harrowd.EXE", "AppID", kAppId);
  return ok ? com::S_OK : com::REGDB_E_WRITEREGDB;
}

void UnregisterAppId() {
  RemoveKey(std::string("AppID\\") + kAppId);
  RemoveKey("AppID\\Harrowd.EXE");
}

com::HRESULT RegisterClasses(const std::string& modulePath) {
  for (const ServedClass& served : kServedClasses) {
    if (!RegisterClass(served, modulePath)) return com::REGDB_E_WRITEREGDB;
  }
  return RegisterTypeLibrary(modulePath) ? com::S_OK : com::REGDB_E_WRITEREGDB;
}

void UnregisterClasses() {
  for (const ServedClass& served : kServedClasses) {
    const std::string independent = std::string(served.name) + "." + served.name;
    RemoveKey(independent + ".1");
    RemoveKey(independent);
    RemoveKey(std::string("CLSID\\") + served.clsid);
  }
  RemoveKey(std::string("TypeLib\\") + kLibId);
  for (const LibraryInterface& face : kInterfaces) RemoveKey(std::string("Interface\\") + face.iid);
}

}  // namespace harrowd
