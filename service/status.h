// Status codes: the 32-bit results that every operation of the configuration manager, the engine
// driver and the client tools returns, and the table of their names for traces. Win32 error
// numbers travel in the same variables and are told apart by their form.
// Safe for concurrent use: constants and read-only tables.
#pragma once

#include <cstddef>
#include <cstdint>

// A status is laid out like a message identifier: severity in bits 31-30, the customer bit 29 set,
// facility 0x666 in bits 27-16 and the code in bits 15-0.
inline constexpr uint32_t kStatusPrefixInformational = 0x66660000;
// The top half 0xA666 is binary 1010 0110 0110 0110: severity 2, the customer bit set and facility
// 0x666. Bit 31 is set here and in the error prefix but clear in the informational one, so `value
// >= kStatusPrefixWarning` holds for the warnings and errors below and for none of the
// informational codes. The constants are unsigned, so a test for a negative status would never be
// true.
inline constexpr uint32_t kStatusPrefixWarning = 0xA6660000;
// Shifting a status right by 30 gives 3 for an error, 2 for a warning, 1 for an informational
// status and 0 for CLSTATUS_SUCCESS. The low 16 bits of each prefix are zero, so the OR with a
// code loses nothing; a code above 0xFFFF would spill into the facility bits.
inline constexpr uint32_t kStatusPrefixError = 0xE6660000;

// Success.
inline constexpr uint32_t CLSTATUS_SUCCESS = 0;

// Informational.
inline constexpr uint32_t CLSTATUS_PENDING = kStatusPrefixInformational | 0x01;
// The value is 0x66660000 | 0x02, that is 0x66660002. It is not zero, so a plain comparison with
// CLSTATUS_SUCCESS treats it like a failure; a caller that cares must look at the severity or the
// exact value. CLSTATUS_LDC_RETRY, CLSTATUS_RETRY_WAIT and CLSTATUS_RETRY_UNLOCKED are separate
// codes with error severity.
inline constexpr uint32_t CLSTATUS_RETRY = kStatusPrefixInformational | 0x02;
// The code jumps from 0x02 to 0x0D because the three severities share one run of codes: 0x03 to
// 0x0C are errors. No code appears twice, even under different severities, so a new status needs a
// code that is free in all three lists. Inside the run, 0x8A to 0x94 and 0xD5 to 0xD8 are unused.
inline constexpr uint32_t CLSTATUS_LOCK_NOWAIT = kStatusPrefixInformational | 0x0D;
inline constexpr uint32_t CLSTATUS_ALREADY_LOCKED = kStatusPrefixInformational | 0x0E;
inline constexpr uint32_t CLSTATUS_ALREADY_PRESENT = kStatusPrefixInformational | 0x10;
// This status and CLSTATUS_NO_MORE_CLSYNC are informational, while CLSTATUS_END_OF_FILE,
// CLSTATUS_NO_MORE_ENTRIES and CLSTATUS_END_OF_TLV are errors. A loop that ends only on error
// severity would not stop at the first two.
inline constexpr uint32_t CLSTATUS_PAST_END = kStatusPrefixInformational | 0x12;
inline constexpr uint32_t CLSTATUS_NO_MORE_CLSYNC = kStatusPrefixInformational | 0x13;
inline constexpr uint32_t CLSTATUS_ENQUEUED = kStatusPrefixInformational | 0x3A;
inline constexpr uint32_t CLSTATUS_NOPUSH = kStatusPrefixInformational | 0x3B;
inline constexpr uint32_t CLSTATUS_BOUND_AND_LOCKED = kStatusPrefixInformational | 0x41;
inline constexpr uint32_t CLSTATUS_NOWAIT_BOUND_LOCKED = kStatusPrefixInformational | 0x43;
inline constexpr uint32_t CLSTATUS_NOT_STARTED = kStatusPrefixInformational | 0x47;
inline constexpr uint32_t CLSTATUS_DELETED = kStatusPrefixInformational | 0x48;
inline constexpr uint32_t CLSTATUS_APPLAUSE_RETURN = kStatusPrefixInformational | 0x53;
inline constexpr uint32_t CLSTATUS_DEALLOCATED = kStatusPrefixInformational | 0x65;
// The five FAMILY codes are consecutive, 0x66660069 to 0x6666006D. A range test over them should
// use the whole values: with the prefix masked off, the Win32 number 105 (0x69) would pass as this
// one. The next code, 0x6E, is an error.
inline constexpr uint32_t CLSTATUS_FAMILY_NORMAL = kStatusPrefixInformational | 0x69;
inline constexpr uint32_t CLSTATUS_FAMILY_RECOVERING = kStatusPrefixInformational | 0x6A;
inline constexpr uint32_t CLSTATUS_FAMILY_SIGNALLED = kStatusPrefixInformational | 0x6B;
inline constexpr uint32_t CLSTATUS_FAMILY_DELETED = kStatusPrefixInformational | 0x6C;
inline constexpr uint32_t CLSTATUS_FAMILY_LOST = kStatusPrefixInformational | 0x6D;
inline constexpr uint32_t CLSTATUS_LDC_PAGES_PUSHED = kStatusPrefixInformational | 0x6F;
// This is 0x6666009E, not zero, so it differs from CLSTATUS_SUCCESS and a test such as `status ==
// 0` rejects it. Swapping one for the other in a return statement changes the outcome of such
// tests in the callers.
inline constexpr uint32_t CLSTATUS_OK = kStatusPrefixInformational | 0x9E;
inline constexpr uint32_t CLSTATUS_LDC_INDEX_REPAIR = kStatusPrefixInformational | 0xA5;
inline constexpr uint32_t CLSTATUS_GDD_NOT_CHANGED = kStatusPrefixInformational | 0xC0;
// The codes 0xE0 to 0xE7 are split over the severities: 0xE0 to 0xE2 and 0xE5 are informational,
// 0xE3, 0xE4 and 0xE7 are warnings and 0xE6 is an error. No range of whole values covers just this
// group, so code that handles it has to list the statuses.
inline constexpr uint32_t CLSTATUS_INTEGRITY_PREFER_THIS_CORE = kStatusPrefixInformational | 0xE0;
inline constexpr uint32_t CLSTATUS_INTEGRITY_PREFER_OTHER_CORE = kStatusPrefixInformational | 0xE1;
inline constexpr uint32_t CLSTATUS_INTEGRITY_UNSURE_CORE = kStatusPrefixInformational | 0xE2;
inline constexpr uint32_t CLSTATUS_INTEGRITY_DID_NO_WORK = kStatusPrefixInformational | 0xE5;

// Warnings.
inline constexpr uint32_t CLSTATUS_ALREADY_CHANGED = kStatusPrefixWarning | 0x22;
// The value is 0xA6660025. A check for error severity lets it through, while a check against
// CLSTATUS_SUCCESS stops it, so the form of the check decides whether a rounded range counts as a
// failure.
inline constexpr uint32_t CLSTATUS_CLADDR_ROUNDED_TO_PAGE = kStatusPrefixWarning | 0x25;
inline constexpr uint32_t CLSTATUS_CLADDR_ROUNDED_TO_SUBPAGE = kStatusPrefixWarning | 0x26;
inline constexpr uint32_t CLSTATUS_EMPTY_CLADDR_RANGE = kStatusPrefixWarning | 0x27;
// The neighbouring code 0x63, CLSTATUS_NODESTATE_UNKNOWN, is an error, so the two node states come
// out as 0xA6660062 and 0xE6660063. Code that branches on severity alone treats them differently.
inline constexpr uint32_t CLSTATUS_NODESTATE_DOWN = kStatusPrefixWarning | 0x62;
inline constexpr uint32_t CLSTATUS_STALE_HINT = kStatusPrefixWarning | 0x66;
inline constexpr uint32_t CLSTATUS_UNEXP_CONTENT = kStatusPrefixWarning | 0x74;
// The AM and ARE forms are two values, 0xA6660076 and 0xA6660077, whose names are easily misread
// for each other. A caller that means either one must name both.
inline constexpr uint32_t CLSTATUS_AM_NOT_ANCHOR = kStatusPrefixWarning | 0x76;
inline constexpr uint32_t CLSTATUS_ARE_NOT_ANCHOR = kStatusPrefixWarning | 0x77;
inline constexpr uint32_t CLSTATUS_LDC_RESUPPLY_FREE_CACHE = kStatusPrefixWarning | 0x79;
inline constexpr uint32_t CLSTATUS_SELF_PICKEE = kStatusPrefixWarning | 0x82;
inline constexpr uint32_t CLSTATUS_OTHER_PICKEE = kStatusPrefixWarning | 0x83;
inline constexpr uint32_t CLSTATUS_INVALID_FASTCALL = kStatusPrefixWarning | 0x84;
inline constexpr uint32_t CLSTATUS_LDC_DRAIN_FREE_CACHE = kStatusPrefixWarning | 0x89;
inline constexpr uint32_t CLSTATUS_BELOW_MIN_CORES = kStatusPrefixWarning | 0x9B;
inline constexpr uint32_t CLSTATUS_LDC_RECOVERY_NEEDED = kStatusPrefixWarning | 0x9C;
inline constexpr uint32_t CLSTATUS_LDC_RECOVERY_ERROR = kStatusPrefixWarning | 0x9D;
inline constexpr uint32_t CLSTATUS_SYNC_REQUIRED = kStatusPrefixWarning | 0xA7;
// Code 0xBA is a warning in the middle of errors: CLSTATUS_BAD_TLV_SIG (0xB9),
// CLSTATUS_TLV_TOO_BIG (0xBB), CLSTATUS_VALUE_TOO_BIG (0xBC) and CLSTATUS_END_OF_TLV (0xBD). A
// test for error severity catches those four and misses this one.
inline constexpr uint32_t CLSTATUS_PARTIAL_TLV = kStatusPrefixWarning | 0xBA;
inline constexpr uint32_t CLSTATUS_LDC_FREECACHE_OVERLAP = kStatusPrefixWarning | 0xCC;
inline constexpr uint32_t CLSTATUS_ALREADY_WRITTEN = kStatusPrefixWarning | 0xD2;
inline constexpr uint32_t CLSTATUS_INTEGRITY_BAD_PAGE = kStatusPrefixWarning | 0xE3;
inline constexpr uint32_t CLSTATUS_INTEGRITY_READ_CORE = kStatusPrefixWarning | 0xE4;
inline constexpr uint32_t CLSTATUS_INTEG_SETUP_IN_PROGRESS = kStatusPrefixWarning | 0xE7;

// Errors.
inline constexpr uint32_t CLSTATUS_TIMEOUT = kStatusPrefixError | 0x03;
inline constexpr uint32_t CLSTATUS_PAGE_LOCKED = kStatusPrefixError | 0x04;
// The low half is not a Win32 number. Code 5 here is an invalid claddr, whereas 5 in Win32 is
// ERROR_ACCESS_DENIED, and CLSTATUS_ACCESS_DENIED has code 0x1F. Only the prefix tells the two
// families apart, so a status must keep its full 32 bits wherever it is stored or passed on.
inline constexpr uint32_t CLSTATUS_INVALID_CLADDR = kStatusPrefixError | 0x05;
inline constexpr uint32_t CLSTATUS_CLADDR_NOT_FOUND = kStatusPrefixError | 0x06;
inline constexpr uint32_t CLSTATUS_CLADDR_UNAVAILABLE = kStatusPrefixError | 0x07;
inline constexpr uint32_t CLSTATUS_INVALID_OP = kStatusPrefixError | 0x08;
inline constexpr uint32_t CLSTATUS_REJECTED = kStatusPrefixError | 0x09;
inline constexpr uint32_t CLSTATUS_CANCELLED = kStatusPrefixError | 0x0A;
inline constexpr uint32_t CLSTATUS_NOT_ACTIVE = kStatusPrefixError | 0x0B;
inline constexpr uint32_t CLSTATUS_OUT_OF_MEMORY = kStatusPrefixError | 0x0C;
inline constexpr uint32_t CLSTATUS_BUFFER_DROPPED = kStatusPrefixError | 0x0F;
inline constexpr uint32_t CLSTATUS_NOT_FOUND = kStatusPrefixError | 0x11;
inline constexpr uint32_t CLSTATUS_LOCKED = kStatusPrefixError | 0x14;
inline constexpr uint32_t CLSTATUS_NOT_LOCKED = kStatusPrefixError | 0x15;
inline constexpr uint32_t CLSTATUS_NOT_BOUND = kStatusPrefixError | 0x16;
inline constexpr uint32_t CLSTATUS_NOT_BOUND_TO_YOU = kStatusPrefixError | 0x17;
inline constexpr uint32_t CLSTATUS_NOT_UNBOUND = kStatusPrefixError | 0x18;
inline constexpr uint32_t CLSTATUS_UNKNOWN_NODE = kStatusPrefixError | 0x19;
inline constexpr uint32_t CLSTATUS_NOT_CONFIGURED = kStatusPrefixError | 0x1A;
inline constexpr uint32_t CLSTATUS_EXCEPTION = kStatusPrefixError | 0x1B;
// This is an ordinary status, 0xE666001C, with a row of its own in g_statusNames. It is not the
// "UnknownStatus" that StatusName gives for a value without a row.
inline constexpr uint32_t CLSTATUS_UNKNOWN = kStatusPrefixError | 0x1C;
inline constexpr uint32_t CLSTATUS_TRY_OVERFLOW = kStatusPrefixError | 0x1D;
inline constexpr uint32_t CLSTATUS_TRY_UNDERFLOW = kStatusPrefixError | 0x1E;
inline constexpr uint32_t CLSTATUS_ACCESS_DENIED = kStatusPrefixError | 0x1F;
inline constexpr uint32_t CLSTATUS_OUT_OF_CLADDR_SPACE = kStatusPrefixError | 0x20;
inline constexpr uint32_t CLSTATUS_INVALID_STATE = kStatusPrefixError | 0x21;
inline constexpr uint32_t CLSTATUS_DISK_FULL = kStatusPrefixError | 0x23;
inline constexpr uint32_t CLSTATUS_MEDIA_FAILURE = kStatusPrefixError | 0x24;
inline constexpr uint32_t CLSTATUS_INCONSISTENT_VALUE = kStatusPrefixError | 0x28;
inline constexpr uint32_t CLSTATUS_ACCESS_IS_READ_ONLY = kStatusPrefixError | 0x29;
inline constexpr uint32_t CLSTATUS_INVALID_ATTR_NAME = kStatusPrefixError | 0x2A;
inline constexpr uint32_t CLSTATUS_INVALIDATE_IN_PROGRESS = kStatusPrefixError | 0x2B;
inline constexpr uint32_t CLSTATUS_ANCIENT_INVALIDATE = kStatusPrefixError | 0x2C;
inline constexpr uint32_t CLSTATUS_CLADDR_NOT_OWNER = kStatusPrefixError | 0x2D;
inline constexpr uint32_t CLSTATUS_PROTOCOL_ERROR = kStatusPrefixError | 0x2E;
inline constexpr uint32_t CLSTATUS_GRD_ERROR = kStatusPrefixError | 0x2F;
inline constexpr uint32_t CLSTATUS_GRD_FAILURE = kStatusPrefixError | 0x30;
inline constexpr uint32_t CLSTATUS_PAGE_DELIVERY_REFUSED = kStatusPrefixError | 0x31;
inline constexpr uint32_t CLSTATUS_INVALID_VOLUME = kStatusPrefixError | 0x32;
inline constexpr uint32_t CLSTATUS_SYNTAX_ERROR = kStatusPrefixError | 0x33;
inline constexpr uint32_t CLSTATUS_PATH_NOT_FOUND = kStatusPrefixError | 0x34;
// A Win32 error cannot be converted by adding the prefix. ERROR_INVALID_HANDLE is 6, and
// kStatusPrefixError | 6 is CLSTATUS_CLADDR_NOT_FOUND, while this status has code 0x35.
// CLSTATUS_PATH_NOT_FOUND, CLSTATUS_SHARING_VIOLATION and CLSTATUS_DISK_FULL differ from their
// Win32 namesakes in the same way, so a conversion has to map each number by name.
inline constexpr uint32_t CLSTATUS_INVALID_HANDLE = kStatusPrefixError | 0x35;
inline constexpr uint32_t CLSTATUS_END_OF_FILE = kStatusPrefixError | 0x36;
inline constexpr uint32_t CLSTATUS_SHARING_VIOLATION = kStatusPrefixError | 0x37;
inline constexpr uint32_t CLSTATUS_NAME_EXISTS = kStatusPrefixError | 0x38;
inline constexpr uint32_t CLSTATUS_NO_MORE_ENTRIES = kStatusPrefixError | 0x39;
inline constexpr uint32_t CLSTATUS_CONNECT_FAILED = kStatusPrefixError | 0x3C;
inline constexpr uint32_t CLSTATUS_TRANSMIT_FAILED = kStatusPrefixError | 0x3D;
inline constexpr uint32_t CLSTATUS_RECEIVE_FAILED = kStatusPrefixError | 0x3E;
inline constexpr uint32_t CLSTATUS_COMMUNICATION_FAILURE = kStatusPrefixError | 0x3F;
inline constexpr uint32_t CLSTATUS_DRAT_ERROR = kStatusPrefixError | 0x40;
inline constexpr uint32_t CLSTATUS_LOCK_CONVERSION_FAILED = kStatusPrefixError | 0x42;
// The severity here is error, 0xE6660044, although the similarly named CLSTATUS_APPLAUSE_RETURN is
// informational. The prefix in the definition decides how a severity test sees a status, not the
// wording of its name.
inline constexpr uint32_t CLSTATUS_IGNORE_RETURN = kStatusPrefixError | 0x44;
inline constexpr uint32_t CLSTATUS_TOO_BIG = kStatusPrefixError | 0x45;
inline constexpr uint32_t CLSTATUS_NODE_CLADDRS_GONE = kStatusPrefixError | 0x46;
inline constexpr uint32_t CLSTATUS_BUSY = kStatusPrefixError | 0x49;
inline constexpr uint32_t CLSTATUS_NOTMEMBER = kStatusPrefixError | 0x4A;
inline constexpr uint32_t CLSTATUS_ALREADYMEMBER = kStatusPrefixError | 0x4B;
inline constexpr uint32_t CLSTATUS_CONMANFAIL = kStatusPrefixError | 0x4C;
// Four statuses speak of time running out: this one, CLSTATUS_TIMEOUT (0x03),
// CLSTATUS_LOCK_TIMED_OUT (0xD0) and CLSTATUS_RECOVERY_TIMED_OUT (0xDC). They are unrelated
// values, so handling one of them does not cover the others.
inline constexpr uint32_t CLSTATUS_CMTIMEOUT = kStatusPrefixError | 0x4D;
inline constexpr uint32_t CLSTATUS_CMOVERFLOW = kStatusPrefixError | 0x4E;
inline constexpr uint32_t CLSTATUS_CLOUDNAME_REQUIRED = kStatusPrefixError | 0x4F;
inline constexpr uint32_t CLSTATUS_REQUESTERR = kStatusPrefixError | 0x50;
inline constexpr uint32_t CLSTATUS_BADNETRESP = kStatusPrefixError | 0x51;
inline constexpr uint32_t CLSTATUS_LASTANCHOR = kStatusPrefixError | 0x52;
inline constexpr uint32_t CLSTATUS_LDC_RETRY = kStatusPrefixError | 0x54;
inline constexpr uint32_t CLSTATUS_LDC_ERROR = kStatusPrefixError | 0x55;
inline constexpr uint32_t CLSTATUS_DUPLICLID = kStatusPrefixError | 0x56;
inline constexpr uint32_t CLSTATUS_NODIREXT = kStatusPrefixError | 0x57;
inline constexpr uint32_t CLSTATUS_ILLEGALDIRENT = kStatusPrefixError | 0x58;
inline constexpr uint32_t CLSTATUS_REGWRITE = kStatusPrefixError | 0x59;
inline constexpr uint32_t CLSTATUS_NODENAME_REQUIRED = kStatusPrefixError | 0x5A;
inline constexpr uint32_t CLSTATUS_DIRFULL = kStatusPrefixError | 0x5B;
inline constexpr uint32_t CLSTATUS_MAX_HOP_COUNT_EXCEEDED = kStatusPrefixError | 0x5C;
inline constexpr uint32_t CLSTATUS_INVALID_CHANNEL = kStatusPrefixError | 0x5D;
inline constexpr uint32_t CLSTATUS_BAD_CLAPPLET_PARAM = kStatusPrefixError | 0x5E;
inline constexpr uint32_t CLSTATUS_PUSHED_OWNERSHIP = kStatusPrefixError | 0x5F;
inline constexpr uint32_t CLSTATUS_LDC_CORRUPTED_FILE = kStatusPrefixError | 0x60;
inline constexpr uint32_t CLSTATUS_LDC_CACHE_NOT_FOUND = kStatusPrefixError | 0x61;
inline constexpr uint32_t CLSTATUS_NODESTATE_UNKNOWN = kStatusPrefixError | 0x63;
inline constexpr uint32_t CLSTATUS_NOT_INITIALISED = kStatusPrefixError | 0x64;
inline constexpr uint32_t CLSTATUS_BTREE_PAGE_FULL = kStatusPrefixError | 0x67;
inline constexpr uint32_t CLSTATUS_SLOT_INVALID = kStatusPrefixError | 0x68;
inline constexpr uint32_t CLSTATUS_UNKLOCADDR = kStatusPrefixError | 0x6E;
inline constexpr uint32_t CLSTATUS_TRANSPORT_CONNECT_FAILED = kStatusPrefixError | 0x70;
inline constexpr uint32_t CLSTATUS_LACK_OF_QUORUM = kStatusPrefixError | 0x71;
inline constexpr uint32_t CLSTATUS_CONNECTION_COUNT_LIMIT = kStatusPrefixError | 0x72;
inline constexpr uint32_t CLSTATUS_CONNECTION_DISCONNECTED = kStatusPrefixError | 0x73;
inline constexpr uint32_t CLSTATUS_PICK_PILEUP = kStatusPrefixError | 0x75;
inline constexpr uint32_t CLSTATUS_REGISTRY_INVALID = kStatusPrefixError | 0x78;
inline constexpr uint32_t CLSTATUS_RECOVERY_UNDERWAY = kStatusPrefixError | 0x7A;
inline constexpr uint32_t CLSTATUS_CONMANMSG_FORMAT = kStatusPrefixError | 0x7B;
inline constexpr uint32_t CLSTATUS_NODEDIR_BUSY = kStatusPrefixError | 0x7C;
inline constexpr uint32_t CLSTATUS_INVALID_RUN_LEVEL = kStatusPrefixError | 0x7D;
inline constexpr uint32_t CLSTATUS_INVALID_CALLER = kStatusPrefixError | 0x7E;
// The DA and DP forms, 0x7F and 0x80, stand apart from CLSTATUS_ALREADYMEMBER, 0x4B. A comparison
// with the plain form does not match either of them.
inline constexpr uint32_t CLSTATUS_ALREADYMEMBERDA = kStatusPrefixError | 0x7F;
inline constexpr uint32_t CLSTATUS_ALREADYMEMBERDP = kStatusPrefixError | 0x80;
inline constexpr uint32_t CLSTATUS_BAD_OFFSET = kStatusPrefixError | 0x81;
inline constexpr uint32_t CLSTATUS_CONTRATEMPORAL_DATA = kStatusPrefixError | 0x85;
inline constexpr uint32_t CLSTATUS_FAST_OP_FAILED = kStatusPrefixError | 0x86;
inline constexpr uint32_t CLSTATUS_ASYNC_EXCEPTION = kStatusPrefixError | 0x87;
inline constexpr uint32_t CLSTATUS_ABORTED = kStatusPrefixError | 0x88;
// The codes resume here after 0x88: 0x89 is a warning and 0x8A to 0x94 are unassigned. A value
// such as 0xE6660090 therefore has no row in the table, and a trace shows it as "UnknownStatus".
inline constexpr uint32_t CLSTATUS_VORTAN_NOT_FOUND = kStatusPrefixError | 0x95;
inline constexpr uint32_t CLSTATUS_VORTAN_WONT_START = kStatusPrefixError | 0x96;
inline constexpr uint32_t CLSTATUS_VORTAN_WONT_STOP = kStatusPrefixError | 0x97;
inline constexpr uint32_t CLSTATUS_VORTAN_SERVICE = kStatusPrefixError | 0x98;
inline constexpr uint32_t CLSTATUS_UM_VORTAN_NOT_FOUND = kStatusPrefixError | 0x99;
inline constexpr uint32_t CLSTATUS_JCM_CONFUSED = kStatusPrefixError | 0x9A;
inline constexpr uint32_t CLSTATUS_STRUCTURE_MISMATCH = kStatusPrefixError | 0x9F;
inline constexpr uint32_t CLSTATUS_CHANNEL_CLOSED = kStatusPrefixError | 0xA0;
inline constexpr uint32_t CLSTATUS_LOOSE_HOLDER_DROPPED = kStatusPrefixError | 0xA1;
inline constexpr uint32_t CLSTATUS_NEW_CORES_NEEDED = kStatusPrefixError | 0xA2;
inline constexpr uint32_t CLSTATUS_MEDIA_CHECKSUM_ERROR = kStatusPrefixError | 0xA3;
inline constexpr uint32_t CLSTATUS_LDC_METADATA_CORRUPTION = kStatusPrefixError | 0xA4;
inline constexpr uint32_t CLSTATUS_TOO_MANY_CORES = kStatusPrefixError | 0xA6;
inline constexpr uint32_t CLSTATUS_FATAL_ERROR = kStatusPrefixError | 0xA8;
inline constexpr uint32_t CLSTATUS_NOT_PAN = kStatusPrefixError | 0xA9;
inline constexpr uint32_t CLSTATUS_VORTAN_NOT_RUNNING = kStatusPrefixError | 0xAA;
inline constexpr uint32_t CLSTATUS_RETRY_WAIT = kStatusPrefixError | 0xAB;
inline constexpr uint32_t CLSTATUS_EMPTY_LISTANCHORS = kStatusPrefixError | 0xAC;
inline constexpr uint32_t CLSTATUS_BAD_CLOG_PARAM = kStatusPrefixError | 0xAD;
inline constexpr uint32_t CLSTATUS_CLOG_FAILED = kStatusPrefixError | 0xAE;
inline constexpr uint32_t CLSTATUS_CLOG_NOT_FOUND = kStatusPrefixError | 0xAF;
inline constexpr uint32_t CLSTATUS_MAX_RETRIES_EXCEEDED = kStatusPrefixError | 0xB0;
inline constexpr uint32_t CLSTATUS_NO_TP_MANAGER = kStatusPrefixError | 0xB1;
// Both this status and its opposite, CLSTATUS_MOD_NOT_ACTIVE, are errors; so are the TP pair below
// and the pair CLSTATUS_VORTAN_IS_RUNNING and CLSTATUS_VORTAN_NOT_RUNNING. Severity therefore says
// nothing about which state was found, and only the exact value does.
inline constexpr uint32_t CLSTATUS_MOD_ACTIVE = kStatusPrefixError | 0xB2;
inline constexpr uint32_t CLSTATUS_MOD_NOT_ACTIVE = kStatusPrefixError | 0xB3;
inline constexpr uint32_t CLSTATUS_TP_ACTIVE = kStatusPrefixError | 0xB4;
inline constexpr uint32_t CLSTATUS_TP_NOT_ACTIVE = kStatusPrefixError | 0xB5;
inline constexpr uint32_t CLSTATUS_CONMAN_NOT_RUNNING = kStatusPrefixError | 0xB6;
inline constexpr uint32_t CLSTATUS_CLOUDID_REQUIRED = kStatusPrefixError | 0xB7;
inline constexpr uint32_t CLSTATUS_CLOUDID_OLDER = kStatusPrefixError | 0xB8;
inline constexpr uint32_t CLSTATUS_BAD_TLV_SIG = kStatusPrefixError | 0xB9;
inline constexpr uint32_t CLSTATUS_TLV_TOO_BIG = kStatusPrefixError | 0xBB;
inline constexpr uint32_t CLSTATUS_VALUE_TOO_BIG = kStatusPrefixError | 0xBC;
inline constexpr uint32_t CLSTATUS_END_OF_TLV = kStatusPrefixError | 0xBD;
inline constexpr uint32_t CLSTATUS_WRONG_TAG = kStatusPrefixError | 0xBE;
inline constexpr uint32_t CLSTATUS_GDD_RECURSION = kStatusPrefixError | 0xBF;
// This and the next status differ by two letters in their names and by one in their codes, 0xC1
// and 0xC2. They are separate results, so pick the constant with care.
inline constexpr uint32_t CLSTATUS_FORMAT_TOO_BIG = kStatusPrefixError | 0xC1;
inline constexpr uint32_t CLSTATUS_FORMATTED_TOO_BIG = kStatusPrefixError | 0xC2;
inline constexpr uint32_t CLSTATUS_CLOG_EXCEPTION = kStatusPrefixError | 0xC3;
inline constexpr uint32_t CLSTATUS_GDD_STALE_SIBLING = kStatusPrefixError | 0xC4;
inline constexpr uint32_t CLSTATUS_PERMACLID_GEN_FAIL = kStatusPrefixError | 0xC5;
inline constexpr uint32_t CLSTATUS_CM_DEADLOCK = kStatusPrefixError | 0xC6;
inline constexpr uint32_t CLSTATUS_RETRY_UNLOCKED = kStatusPrefixError | 0xC7;
inline constexpr uint32_t CLSTATUS_STALE_NODEDIR = kStatusPrefixError | 0xC8;
inline constexpr uint32_t CLSTATUS_BAD_MAGIC = kStatusPrefixError | 0xC9;
inline constexpr uint32_t CLSTATUS_BAD_FILEVER = kStatusPrefixError | 0xCA;
inline constexpr uint32_t CLSTATUS_EMPTY_FILE = kStatusPrefixError | 0xCB;
inline constexpr uint32_t CLSTATUS_LDC_FILE_VERSION_MISMATCH = kStatusPrefixError | 0xCD;
inline constexpr uint32_t CLSTATUS_LDC_CANT_SHRINK_FILE = kStatusPrefixError | 0xCE;
inline constexpr uint32_t CLSTATUS_LDC_CANT_FIND_FILE = kStatusPrefixError | 0xCF;
inline constexpr uint32_t CLSTATUS_LOCK_TIMED_OUT = kStatusPrefixError | 0xD0;
inline constexpr uint32_t CLSTATUS_VORTAN_IS_RUNNING = kStatusPrefixError | 0xD1;
inline constexpr uint32_t CLSTATUS_LDC_EXTEND_FAILURE = kStatusPrefixError | 0xD3;
inline constexpr uint32_t CLSTATUS_LDC_EXTEND_BELOW_MINIMUM = kStatusPrefixError | 0xD4;
// The codes skip from 0xD4 to 0xD9. Closing the gap by renumbering would shift the later statuses,
// and old numbers kept elsewhere, as in a saved trace, would then read as different results.
inline constexpr uint32_t CLSTATUS_DROP_IN_PROGRESS = kStatusPrefixError | 0xD9;
inline constexpr uint32_t CLSTATUS_CLID_RANGE = kStatusPrefixError | 0xDA;
inline constexpr uint32_t CLSTATUS_WRONG_GROUP = kStatusPrefixError | 0xDB;
inline constexpr uint32_t CLSTATUS_RECOVERY_TIMED_OUT = kStatusPrefixError | 0xDC;
inline constexpr uint32_t CLSTATUS_NOT_TWO_ANCHORS = kStatusPrefixError | 0xDD;
inline constexpr uint32_t CLSTATUS_NOT_STEADY = kStatusPrefixError | 0xDE;
inline constexpr uint32_t CLSTATUS_INTEGRITY_NO_ANCHORS = kStatusPrefixError | 0xDF;
inline constexpr uint32_t CLSTATUS_INTEGRITY_SHUT_CLIENT = kStatusPrefixError | 0xE6;
inline constexpr uint32_t CLSTATUS_INTEG_NOT_MY_CHILD = kStatusPrefixError | 0xE8;
inline constexpr uint32_t CLSTATUS_INTEG_CHILDREN_OVERLAP = kStatusPrefixError | 0xE9;
inline constexpr uint32_t CLSTATUS_INTEG_MAYBE_SPLIT_CHILD = kStatusPrefixError | 0xEA;
inline constexpr uint32_t CLSTATUS_INTEG_LOST_CLADDR_SPACE = kStatusPrefixError | 0xEB;
// 0xEC is the highest code in use, so 0xED is the next one past the end. A new status also needs
// its row in g_statusNames, at its place in code order and ahead of the closing row, and
// kStatusNameRows must grow by one.
inline constexpr uint32_t CLSTATUS_INTEG_MULTIPLE_SESSIONS = kStatusPrefixError | 0xEC;

// One pair of the name table. Lookups go by the whole 32-bit status, so the bare code 5 finds no
// row, although 0xE6660005 does.
struct StatusNameRow {
  const char* name;
  // Holds the prefix as well as the code, so this column does not ascend: 0x66660002 is followed
  // by 0xE6660003, and 0x6666000D comes after 0xE666000C. A binary search on it would miss rows; a
  // search has to scan, or compare codes first.
  uint32_t value;
};

// Every status above in ascending code order, ended by {"UnknownStatus", 0xFFFFFFFF}.
inline constexpr size_t kStatusNameRows = 223;
// The 223 rows are CLSTATUS_SUCCESS, 28 informational statuses, 24 warnings, 169 errors and the
// closing row. A definition with more rows than the bound does not compile. One with fewer does
// compile, and the language fills the remaining rows with a null name and value 0, so the bound
// and the rows must change together.
extern const StatusNameRow g_statusNames[kStatusNameRows];

// The name of the first row of g_statusNames with `value`, else "UnknownStatus".
const char* StatusName(uint32_t value);
