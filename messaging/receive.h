// DReceiveThd: the "Receive" thread. It owns the service and multicast sockets, validates every
// datagram, filters it by cloud name, cloud identifier, sender and version, and hands it on at
// once (requests and notices to the request queue, pick-node messages to their thread), so it
// waits on nothing but the sockets. While this anchor coordinates an update it answers another
// coordinator's prepare or abort itself when the request thread cannot (DCoordination). It lends
// the service socket to SendMessage.
// Safe for concurrent use: Stop and the accessors; the loop state is owned by the Receive thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "messaging/pick_sink.h"
#include "messaging/report_limit.h"
#include "messaging/version_reports.h"
#include "node/ids.h"
#include "node/netaddr.h"
#include "platform/sync.h"
#include "platform/unique_fd.h"
#include "service/status_type.h"
#include "service/uthreads.h"
#include "wire/protocol.h"

class DRequestThd;

class DReceiveThd final : public DSuspThdBase {
 public:
  // The receive buffer's first capacity; it grows only when a larger datagram is seen.
  static constexpr uint16_t kFirstCapacity = 1024;
  // The loop ends after this many receive (or wait) failures in a row, or buffer failures.
  static constexpr uint32_t kMaxFailures = 8;

  // Opens the service socket on `local` and the multicast socket for `group` on that interface;
  // a failure is reported with CMEV_SOCKET and the thread then ends at once with WSAENOTSOCK.
  // Borrows `requests` and `picks` for the object's lifetime; without `picks` pick-node messages
  // are dropped.
  DReceiveThd(const DNetAddr& group, const DNetAddr& local, DRequestThd* requests,
              DPickMessageSink* picks);
  // Takes the service socket back from SendMessage and closes it.
  // REQUIRES: every thread that sends (the request thread above all) has ended: a send that began
  // before would go out on a closed descriptor, or on whatever socket took its number next.
  ~DReceiveThd() override;

  ClStatus Run() override;
  // Sets the stop flag and wakes the loop.
  void Stop() override;

  // Where the sockets were bound (the system picks the service socket's port); the empty address
  // for a socket that could not be opened.
  const DNetAddr& ServiceAddress() const { return m_serviceAddress; }
  const DNetAddr& MulticastAddress() const { return m_multicastAddress; }
  // The receive buffer's current capacity.
  uint16_t ReceiveCapacity() const { return m_capacity.load(); }

 protected:
  void CancelBlockingWait() override { Stop(); }

 private:
  enum class Ready { kService, kMulticast, kStop, kFailed };
  struct Received {
    size_t length;  // the datagram's real length, even when it did not fit
    DNetAddr source;
    bool multicast;
  };

  bool HaveReceiveMessage();
  void NoteAllocationFailure();
  Ready WaitForDatagram();
  void NoteFailure(ClStatus error, uint32_t event);
  void ReceiveOne(int fd, bool multicast);
  void OnTooBig(const Received& got);
  void OnDatagram(const Received& got);
  bool PassesFilters(const Received& got);
  void ReportDuplicateCloud(const DCloudName& cloudName);
  void ReportVersion(const DNetAddr& source, uint16_t version);
  void Dispatch(const DNetAddr& source);
  void DispatchToAnchor(const DNetAddr& source);
  // Reports `event` for a bad datagram unless the last one reported had the same tag and source,
  // or its source has had its share of reports this minute (DReportLimit).
  void ReportBad(uint32_t event, uint16_t tag, const DNetAddr& source,
                 std::span<const uint8_t> data);
  void EndLoop();

  DRequestThd* m_requests;
  DPickMessageSink* m_picks;
  platform::UniqueFd m_service;
  platform::UniqueFd m_multicast;
  DNetAddr m_serviceAddress;
  DNetAddr m_multicastAddress;
  std::atomic<bool> m_stopping{false};
  platform::Event m_stopEvent;
  std::atomic<uint16_t> m_capacity{kFirstCapacity};

  // Owned by the Receive thread.
  std::unique_ptr<DConmanMsg> m_current;
  uint32_t m_allocFailures = 0;
  uint16_t m_lastFailedCapacity = 0;
  uint32_t m_failures = 0;
  ClStatus m_lastError;
  std::optional<std::pair<uint16_t, DNetAddr>> m_lastBad;
  DReportLimit m_badLimit;
  bool m_duplicateCloudReported = false;
  DVersionReports m_versions;
  DReportLimit m_versionLimit;
};
