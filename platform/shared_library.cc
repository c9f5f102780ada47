/*
 * Wraps the dynamic loader: m_handle owns what dlopen returned, and its deleter calls dlclose when
 * the handle is reset or destroyed.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace platform {

void SharedLibrary::Unload::operator()(void* handle) const { dlclose(handle); }

uint32_t SharedLibrary::Open(const char* name, std::string* why) {
  // The old object goes first, so a failed Open leaves nothing open.
  m_handle.reset();
  if (std::strchr(name, '/') != nullptr) {
    *why = "not a bare file name";
    return kErrorModNotFound;
  }
  // RTLD_NOW makes an unresolved function fail here rather than at its first call.
  m_handle.reset(dlopen(name, RTLD_NOW | RTLD_LOCAL));
  if (m_handle) return 0;
  const char* text = dlerror();
  *why = text != nullptr ? text : "unknown loader failure";
  return kErrorModNotFound;
}

void* SharedLibrary::Symbol(const char* symbol) const {
  if (!m_handle) return nullptr;
  return dlsym(m_handle.get(), symbol);
}

std::string SharedLibrary::FileName() const {
  link_map* map = nullptr;
  if (!m_handle || dlinfo(m_handle.get(), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      map->l_name == nullptr) {
    return {};
  }
  return map->l_name;
}

}  // namespace platform
