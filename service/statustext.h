// StatusText: the words for a status of any kind (our own, a Win32 or a socket error number), from
// the status catalogue ("quell.mc") and then the system catalogue, with a numeric fallback. The
// catalogues are loaded once per process, on the first construction.
// Thread-compatible: callers synchronise; one object per conversion, usually on the stack.
#pragma once

#include <cstdint>
#include <string>

#include "service/status_type.h"

class StatusText {
 public:
  explicit StatusText(ClStatus status);

  // The text, built on first use; lives as long as the object. Catalogue texts are wrapped at 72
  // characters a line; a code without any text gives "Error = <decimal> (0x<hex>)".
  const char* Text();

  // True when a catalogue has a message for the code (builds the text if not yet built).
  bool Found() {
    Text();
    return m_found;
  }

 private:
  bool LookUp(uint32_t code);

  ClStatus m_status;
  std::string m_text;
  bool m_present = false;
  bool m_found = false;
};

// Where the status catalogue is taken from: "quell.mc" in the folder named by ProgramLocation
// (HKLM\Software\Tarvo\Trevel\Configuration\Utilities), else by the standard catalogue search.
// "" when neither has it.
std::string StatusCatalogPath();
