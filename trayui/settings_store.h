// Where the settings sheet reads and writes the server's own Sentrel values: the server itself in
// the program (ServerLink), a table in memory in tests. Each call is one whole exchange.
// Thread contract: the implementation's; the sheet calls from the GUI thread only.
#pragma once

#include "diagserver/settings/sentrel_settings.h"
#include "platform/com/hresult.h"

namespace trayui {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual com::HRESULT Read(harrowd::SentrelSettings* settings) = 0;
  virtual com::HRESULT Write(const harrowd::SentrelSettings& settings) = 0;
};

}  // namespace trayui
