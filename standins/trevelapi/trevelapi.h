// The product API object as the diagnostics server calls it: the class and interface
// identifiers, the four interfaces (cloud members and names, node information, the engine's
// event log, crash-dump commands) and a factory per interface. Every member returns a result
// code; text travels as std::string, arrays as spans.
// Each object is thread-compatible: callers synchronise (an object may be made on one thread
// and used on another, one thread at a time). Different objects may be used at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/com/hresult.h"

namespace trevelapi {

using com::HRESULT;

inline constexpr char kClsidTrevelApi[] = "{AC8C965A-C0B7-11D0-843F-00A02498B24C}";
inline constexpr char kIidCloud[] = "{AC8C965B-C0B7-11D0-843F-00A02498B24C}";
inline constexpr char kIidNode[] = "{AC8C965E-C0B7-11D0-843F-00A02498B24C}";
inline constexpr char kIidDiag[] = "{AC8C965F-C0B7-11D0-843F-00A02498B24C}";
inline constexpr char kIidEvent[] = "{AC8C9660-C0B7-11D0-843F-00A02498B24C}";

// The cloud: its members and its name. Members reach the cloud's anchors through the
// configuration manager's protocol, from this node's configured interface and group.
class ICLCloud {
 public:
  virtual ~ICLCloud() = default;
  // The enumeration cursor before the first call.
  static constexpr int32_t kCursorStart = -1;
  // The next `requested` members of cloud `cloudName` after *cursor: their node identifiers
  // into `clids`, their number into *count, and *cursor moved past them. S_OK while members
  // come; S_FALSE with *count 0 after the last; a failure when no anchor answers the listing.
  virtual HRESULT EnumerateMembers(const std::string& cloudName, int32_t requested, int32_t* count,
                                   std::span<int32_t> clids, int32_t* cursor) = 0;
  // The name of the cloud this node belongs to; a failure when it belongs to none.
  virtual HRESULT GetCloudName(std::string* name) = 0;
  // The text for cabinet file names, into *name (its input is not read): the cloud's name, or
  // this computer's name when the node belongs to no cloud. Never empty.
  virtual HRESULT GetCabinetName(std::string* name) = 0;
};

// What is known of one node. The host name is usable as a server name for remote activation.
struct NodeInfo {
  std::string hostName;
  std::string address;  // "a.b.c.d:port"
  std::string clid;     // "x.y"
  bool anchor = false;
};

class ICLNode {
 public:
  virtual ~ICLNode() = default;
  // The directory entry of node `clid` of cloud `cloudName`, asked of one of its anchors.
  virtual HRESULT GetNodeInfo(const std::string& cloudName, int32_t clid, NodeInfo* info) = 0;
};

// The engine's event log, read as whole records in the system event log record layout
// (platform/eventlog_record.h) packed back to back.
class ICLEvent {
 public:
  virtual ~ICLEvent() = default;
  // Read flags, combined: one way of reading and one direction. Only forwards is kept.
  static constexpr uint32_t kSequentialRead = 0x1;
  static constexpr uint32_t kSeekRead = 0x2;
  static constexpr uint32_t kForwardsRead = 0x4;
  static constexpr uint32_t kBackwardsRead = 0x8;
  // The failures of a read that found nothing to give, as the system's event log reports them:
  // ERROR_INSUFFICIENT_BUFFER and ERROR_HANDLE_EOF.
  static constexpr HRESULT kBufferTooSmall = com::HresultFromWin32(122);
  static constexpr HRESULT kEndOfLog = com::HresultFromWin32(38);

  // Opens the engine's event log; *fileName (its input is not read) receives the store's path.
  // A sequential read then starts at the oldest record.
  virtual HRESULT OpenLogFile(std::string* fileName) = 0;
  virtual HRESULT CloseLogFile() = 0;
  // Fills `buffer` with as many whole records as fit: sequentially after the last one read, or
  // from record `recordNumber` on (kSeekRead). *bytesRead is their size. When the next record
  // does not fit at all, *bytesNeeded is its size and the result is kBufferTooSmall; past the
  // last record, kEndOfLog. Either way *bytesRead is 0 and nothing is consumed.
  virtual HRESULT ReadEvents(uint32_t flags, uint32_t recordNumber, std::span<uint8_t> buffer,
                             uint32_t* bytesRead, uint32_t* bytesNeeded) = 0;
  // The number of the last record written (0 for an empty log).
  virtual HRESULT GetLastRecordNumber(uint32_t* number) = 0;
};

// Crash dumps: the newest one, and debugger commands run against it. A command runs to its end
// when it is started; its output is then taken in segments.
class ICLDiag {
 public:
  virtual ~ICLDiag() = default;
  // Runs `command` (`mode` is accepted and not used); *handle names its output until
  // EndDbgExtCmd. The stand-in's own commands:
  //   "dump path [folder]"   the folder in which "dump open in" finds a name without a folder;
  //                          answers the folder in use
  //   "dump open in <file>"  selects that dump for the commands that follow; answers its path
  //   "dump close in"        forgets the selected dump (the newest is used again)
  // Every other command goes to the debugger, in batch mode, against the selected dump or else
  // the newest; a failure when there is none, or the debugger cannot run or overruns. Only
  // inspection commands reach the debugger (standins/trevelapi/batch_debugger.h); any other is
  // refused with E_ACCESSDENIED.
  virtual HRESULT ExecuteDbgExtCmd(int32_t mode, const std::string& command, uint32_t* handle) = 0;
  // The next at most `maxLength` characters of the output, their number, and whether more
  // follows (false with the last segment, which may be empty).
  virtual HRESULT GetNextResultSeg(uint32_t handle, uint32_t maxLength, std::string* segment,
                                   uint32_t* charCount, bool* more) = 0;
  virtual HRESULT EndDbgExtCmd(uint32_t handle) = 0;
  // The full path of the newest file in the machine root's dumps folder; a failure when it
  // holds none.
  virtual HRESULT GetCrashDumpFile(std::string* path) = 0;
};

std::unique_ptr<ICLCloud> CreateCloudApi();
std::unique_ptr<ICLNode> CreateNodeApi();
std::unique_ptr<ICLEvent> CreateEventApi();
std::unique_ptr<ICLDiag> CreateDiagApi();

}  // namespace trevelapi
