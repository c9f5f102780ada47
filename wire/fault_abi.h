// What the service and the fault-insertion test library know of each other: the library's fixed
// file name, the fault codes and their argument indices, the C types and names of the library's
// entry points, and the interface object that carries the service's callbacks to EnableTcl. The
// test library is built against this header, so both sides always agree on the layout.
// Thread-compatible: declarations and constants only.
#pragma once

#include <cstddef>
#include <cstdint>

// Found through the normal library search by this name alone; the service never takes a path
// for it from the registry, a file or the network.
inline constexpr char kTestLibraryName[] = "libtrevel_tcl.so";

// Fault codes, one per hook point.
inline constexpr uint32_t FAULT_MAIN_RECV = 0x60000;
inline constexpr uint32_t FAULT_MAIN_XMIT = 0x60001;
inline constexpr uint32_t FAULT_CLIENT_RECV = 0x60002;
inline constexpr uint32_t FAULT_CLIENT_XMIT = 0x60003;
inline constexpr uint32_t FAULT_CUT_WIRE = 0x60004;

// Argument indices of GetFaultArg. For FAULT_CUT_WIRE the four arguments are the low and high
// halves of partition mask A, then of mask B.
inline constexpr uint32_t FAULT_ARG_COUNT = 0;
inline constexpr uint32_t FAULT_ARG_DELAY = 1;
inline constexpr uint32_t FAULT_ARG_CLASS_MASK = 2;
inline constexpr uint32_t FAULT_ARG_COUNT_OF = 4;

extern "C" {

// The service's callbacks, in the order the interface object carries them.
using TclFailFn = void (*)(uint32_t status, const char* text);
using TclFail1Fn = void (*)(const char* text);
using LoseAnchorityFn = uint32_t (*)();

struct TclInterface {
  TclFailFn tclFail;
  TclFail1Fn tclFail1;
  LoseAnchorityFn loseAnchority;
  // Constant marks of this interface's revision: 20, 199, 1 and the bytes 35 39 57 00.
  uint32_t marks[3];
  uint8_t signature[4];
};

// The library's entry points. Booleans cross as int32_t: non-zero is true.
using EnableTclFn = int32_t (*)(const TclInterface* service);
using DisableTclFn = int32_t (*)();
using InsertFaultFn = int32_t (*)(uint32_t code);
using GetFaultArgFn = int32_t (*)(uint32_t code, uint32_t index);
using SetFaultArgFn = void (*)(uint32_t code, uint32_t index, int32_t value);
using FaultEnabledFn = int32_t (*)(uint32_t code);
using FaultInsertedFn = void (*)(uint32_t code);

}  // extern "C"

static_assert(offsetof(TclInterface, marks) == 3 * sizeof(void*));
static_assert(offsetof(TclInterface, signature) == 3 * sizeof(void*) + 12);

inline constexpr uint32_t kTclMarks[3] = {20, 199, 1};
inline constexpr uint8_t kTclSignature[4] = {0x35, 0x39, 0x57, 0x00};

inline constexpr char kEnableTclName[] = "EnableTcl";
inline constexpr char kDisableTclName[] = "DisableTcl";
inline constexpr char kInsertFaultName[] = "InsertFault";
inline constexpr char kGetFaultArgName[] = "GetFaultArg";
inline constexpr char kSetFaultArgName[] = "SetFaultArg";
inline constexpr char kFaultEnabledName[] = "FaultEnabled";
inline constexpr char kFaultInsertedName[] = "FaultInserted";
