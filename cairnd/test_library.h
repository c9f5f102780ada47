// DTestLibrary: the fault-insertion test library of a service started with "LoadTcl" set. Load
// finds the library by its fixed file name through the normal library search, hands it the
// service's callbacks (EnableTcl) and fills the hook table with its entry points; Unload empties
// the table before the library is told (DisableTcl) and released. While the object lives, its
// table is the client engines' exchange hooks of the process.
// Owned by the service body's thread; Load and Unload run while no messaging thread does.
#pragma once

#include "messaging/fault_hooks.h"
#include "platform/shared_library.h"

class DTestLibrary {
 public:
  // Borrows `hooks` for the object's lifetime.
  explicit DTestLibrary(DFaultHooks* hooks);
  // Unloads a library still loaded.
  ~DTestLibrary();
  DTestLibrary(const DTestLibrary&) = delete;
  DTestLibrary& operator=(const DTestLibrary&) = delete;

  // False when "LoadTcl" is 0, or when the library cannot be loaded or refuses EnableTcl
  // (CMEV_LOADTCLFAIL); true after CMEV_LOADTCLOK with the hook table filled.
  bool Load();
  // True when nothing is loaded, or DisableTcl returned 0 or is missing.
  bool Unload();
  bool IsLoaded() const { return m_library.IsOpen(); }

 private:
  DFaultHooks* m_hooks;
  platform::SharedLibrary m_library;
};

// The interface object handed to EnableTcl: the service's three callbacks and the constant marks.
const TclInterface& ServiceTclInterface();
