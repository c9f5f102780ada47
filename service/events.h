// Event identifiers: the configuration manager's own CMEV_ events, which it reports under the
// event source "Vortan", and the table of every event name of the system (the configuration
// manager's, the pooled file system driver's and the engine components') that the diagnostics
// server and the tray program show and filter by.
// Safe for concurrent use: constants and read-only tables.
#pragma once

#include <cstddef>
#include <cstdint>

// An event identifier: severity in bits 31-30 (1 informational, 2 warning, 3 error), facility in
// bits 27-16 and the code in bits 15-0; the customer bit is clear.
inline constexpr uint32_t kEventSeverityInformational = 1;
inline constexpr uint32_t kEventSeverityWarning = 2;
inline constexpr uint32_t kEventSeverityError = 3;
inline constexpr uint32_t kEventFacilityPooledFs = 0;
inline constexpr uint32_t kEventFacilityCloud = 4;

constexpr uint32_t MakeEventId(uint32_t severity, uint32_t facility, uint32_t code) {
  return (severity << 30) | ((facility & 0xFFF) << 16) | (code & 0xFFFF);
}

constexpr uint32_t EventSeverity(uint32_t id) { return id >> 30; }

// The configuration manager's events.
inline constexpr uint32_t CMEV_STARTING = 0x40040064;
inline constexpr uint32_t CMEV_SHUTDOWN = 0x4004006A;
inline constexpr uint32_t CMEV_NOTSPECIAL = 0xC004006B;
inline constexpr uint32_t CMEV_NOENGINE = 0x8004006C;
inline constexpr uint32_t CMEV_CANTLOAD = 0xC004006D;
inline constexpr uint32_t CMEV_CLAPERR = 0xC004006E;
inline constexpr uint32_t CMEV_CRETHREAD = 0xC004006F;
inline constexpr uint32_t CMEV_THREADEX = 0xC0040070;
inline constexpr uint32_t CMEV_EXCEPTION = 0xC0040071;
inline constexpr uint32_t CMEV_UNXERR = 0xC0040072;
inline constexpr uint32_t CMEV_UNKCMEVT = 0xC0040073;
inline constexpr uint32_t CMEV_READEVT = 0xC0040074;
inline constexpr uint32_t CMEV_REGUPD = 0xC0040075;
inline constexpr uint32_t CMEV_NODEFACTS = 0xC0040076;
inline constexpr uint32_t CMEV_NODEFACTS2 = 0x80040077;
inline constexpr uint32_t CMEV_NODEFACTS2OK = 0x40040078;
inline constexpr uint32_t CMEV_GETNODEDIR = 0x80040079;
inline constexpr uint32_t CMEV_GETNODEDIROK = 0x4004007A;
inline constexpr uint32_t CMEV_BADSTART = 0xC004007B;
inline constexpr uint32_t CMEV_BADMCAST = 0xC004007C;
inline constexpr uint32_t CMEV_WHATANCHOR = 0x8004007D;
inline constexpr uint32_t CMEV_SOCKET = 0xC004007E;
inline constexpr uint32_t CMEV_SELERR = 0xC004007F;
inline constexpr uint32_t CMEV_RCVERR = 0xC0040080;
inline constexpr uint32_t CMEV_XMTERR = 0xC0040081;
inline constexpr uint32_t CMEV_BADMSG = 0xC0040082;
inline constexpr uint32_t CMEV_MSGTOOBIG = 0xC0040083;
inline constexpr uint32_t CMEV_CLCREATED = 0x40040084;
inline constexpr uint32_t CMEV_CLCREFAIL = 0xC0040085;
inline constexpr uint32_t CMEV_CLOUDEXISTS = 0xC0040086;
inline constexpr uint32_t CMEV_JOINEDN = 0x40040087;
inline constexpr uint32_t CMEV_JOINEDA = 0x40040088;
inline constexpr uint32_t CMEV_JOINFAIL = 0xC0040089;
inline constexpr uint32_t CMEV_REJOINING = 0x8004008A;
inline constexpr uint32_t CMEV_NONAME = 0xC004008B;
inline constexpr uint32_t CMEV_LEFTCLOUD = 0x4004008C;
inline constexpr uint32_t CMEV_LEAVEFAIL = 0xC004008D;
inline constexpr uint32_t CMEV_BECOMEANCHOR = 0x4004008E;
inline constexpr uint32_t CMEV_BEANCHFAIL = 0xC004008F;
inline constexpr uint32_t CMEV_BECOMENOTANCHOR = 0x40040090;
inline constexpr uint32_t CMEV_BENOTANCHFAIL = 0xC0040091;
inline constexpr uint32_t CMEV_NEWADDR = 0x40040092;
inline constexpr uint32_t CMEV_NEWADDRFAIL = 0xC0040093;
inline constexpr uint32_t CMEV_DEFERANCHOR = 0x40040094;
inline constexpr uint32_t CMEV_NODEADDED = 0x40040095;
inline constexpr uint32_t CMEV_NODEADDERR = 0xC0040096;
inline constexpr uint32_t CMEV_UPD_ADDOK = 0x40040097;
inline constexpr uint32_t CMEV_UPD_ADDFAIL = 0xC0040098;
inline constexpr uint32_t CMEV_NODEREMOVED = 0x40040099;
inline constexpr uint32_t CMEV_NODEREMERR = 0xC004009A;
inline constexpr uint32_t CMEV_UPD_REMOK = 0x4004009B;
inline constexpr uint32_t CMEV_UPD_REMFAIL = 0xC004009C;
inline constexpr uint32_t CMEV_VOTESCHANGEDA = 0x4004009D;
inline constexpr uint32_t CMEV_VOTESCHANGEDN = 0x4004009E;
inline constexpr uint32_t CMEV_VOTESCHGERR = 0xC004009F;
inline constexpr uint32_t CMEV_ADDRCHANGED = 0x400400A0;
inline constexpr uint32_t CMEV_ADDRCHGERR = 0xC00400A1;
inline constexpr uint32_t CMEV_UPD_CHGOK = 0x400400A2;
inline constexpr uint32_t CMEV_UPD_CHGFAIL = 0xC00400A3;
inline constexpr uint32_t CMEV_UNEXPINST = 0x800400A5;
inline constexpr uint32_t CMEV_SYNCDIR = 0x400400A6;
inline constexpr uint32_t CMEV_SYNCDIRFAIL = 0x800400A7;
inline constexpr uint32_t CMEV_NODESLEFTP = 0xC00400A8;
inline constexpr uint32_t CMEV_NODESLEFTV = 0xC00400A9;
inline constexpr uint32_t CMEV_DEBUG = 0x400400AA;
inline constexpr uint32_t CMEV_LOADTCLFAIL = 0xC00400AF;
inline constexpr uint32_t CMEV_LOADTCLOK = 0x400400B0;
inline constexpr uint32_t CMEV_TCLFAIL = 0xC00400B1;
inline constexpr uint32_t CMEV_TCLFAIL1 = 0xC00400B2;
inline constexpr uint32_t CMEV_PERFORATED = 0xC00400B5;
inline constexpr uint32_t CMEV_CLENGSYNCDIR = 0x400400B6;
inline constexpr uint32_t CMEV_GETNODEDIRBUSY = 0xC00400B8;
inline constexpr uint32_t CMEV_LEAVEBUSY = 0xC00400B9;
inline constexpr uint32_t CMEV_STARTBUSY = 0xC00400BA;
inline constexpr uint32_t CMEV_NOMEMORY = 0xC00400BB;
inline constexpr uint32_t CMEV_PERFEXCEPTION = 0xC00400BC;
inline constexpr uint32_t CMEV_DUPCLOUDSTART = 0xC00400BD;
inline constexpr uint32_t CMEV_DUPCLOUD = 0xC00400BE;
inline constexpr uint32_t CMEV_EVENTEX = 0xC00400BF;
inline constexpr uint32_t CMEV_MSGVERSION = 0xC00400C0;
inline constexpr uint32_t CMEV_QUELIMEX = 0x800400C1;
inline constexpr uint32_t CMEV_NAMECHANGE = 0xC00400C2;
inline constexpr uint32_t CMEV_CLAPPLET_WORK = 0x800400C3;
inline constexpr uint32_t CMEV_NORCVBUF = 0xC00400C4;
// A program's last word on a broken invariant (platform/assert.h), numbered after the codes above.
inline constexpr uint32_t CMEV_ASSERT = 0xC00400C5;
// Messages dropped because their sender could not be trusted (messaging/untrusted_senders.h).
inline constexpr uint32_t CMEV_UNTRUSTED = 0x800400C6;
// The node directory store cannot write its registry (a full disk, a failing device), and can
// again (cloud/xnodedir.h); each once per series.
inline constexpr uint32_t CMEV_NODEDIRWRITE = 0xC00400C7;
inline constexpr uint32_t CMEV_NODEDIRWRITEOK = 0x400400C8;
// An anchor refused a coordinator's prepare, named with its reason (update/update_processor.h).
inline constexpr uint32_t CMEV_UPDREFUSED = 0x800400C9;

// The directory store reports the engine's reload of the directory under this name.
inline constexpr uint32_t CMEV_VORTSYNCDIR = CMEV_CLENGSYNCDIR;

struct EventNameRow {
  const char* name;
  uint32_t id;
  uint32_t flag;  // 0 in every row
};

// Every event name in groups: CMEV_, PAVFSEV_, LDCEV_, COMMGREV_, RFIEV_, LRCEV_, LSEV_, POOLEV_,
// FLOWSCEDEV_, DRVEV_, HBEV_, GDDEV_; within a group in code order.
inline constexpr size_t kEventNameRows = 291;
extern const EventNameRow g_eventNameTable[kEventNameRows];

// The name of the event `id`, or null when the table has no such identifier.
const char* EventName(uint32_t id);
