/*
 * Thins a run of drops to one event record per series, from one remembered tick and one counter.
 */
#include "messaging/untrusted_senders.h"

#include <cstdio>
#include <string>

#include "platform/sync_clock.h"
#include "service/eventlog.h"
#include "service/events.h"

namespace {

std::string TagText(uint16_t tag) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", tag);
  return text;
}

}  // namespace

void DUntrustedSenders::Note(uint16_t tag, DClid sender, const DNetAddr& source) {
  const uint32_t now = platform::TickCount();
  // Unsigned subtraction survives a tick wrap: 0xFFFFFFF0 to 0x10 gives 32 ms. Unreported drops
  // restart the quiet time too.
  const bool newSeries = !m_lastDropTick || now - *m_lastDropTick >= kQuietMs;
  m_lastDropTick = now;
  if (!newSeries) {
    ++m_unreported;
    return;
  }
  g_eventLog.Report(CMEV_UNTRUSTED, TagText(tag).c_str(), source.ToText().c_str(),
                    sender.ToText(2).c_str(), std::to_string(m_unreported).c_str());
  m_unreported = 0;
}
