// The fault file of the fault-insertion test library: a plain text file "faults.txt" in the
// machine root, written by tests (`trevel faults`) and read by the library whenever it changes.
// It arms fault codes with their four arguments and how often InsertFault fires, and lists
// one-shot calls of the service's callbacks, each with an id so that it runs once:
//
//   # comment
//   fault MAIN_XMIT 3 0 0x04 0 always        code, arguments 0..3, always | never | chance 0..1
//   fault CUT_WIRE 0x3 0 0xc 0 always        (for CUT_WIRE the arguments are the mask halves)
//   call 1 TclFail 0xe666004d some words     id, callback, its arguments
//   call 2 TclFail1 some words
//   call 3 LoseAnchority
//
// The results of the calls go to "faults.log" beside it, one line each: "<id> <callback> 0x%08x".
// Thread-compatible: plain values and functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tcl {

inline constexpr char kFaultFileName[] = "faults.txt";
inline constexpr char kResultFileName[] = "faults.log";

enum class Firing { kAlways, kNever, kChance };

struct ArmedFault {
  uint32_t code = 0;
  std::array<int32_t, 4> args{};
  Firing firing = Firing::kAlways;
  double chance = 1.0;  // for kChance, in 0..1

  friend bool operator==(const ArmedFault&, const ArmedFault&) = default;
};

enum class Callback { kTclFail, kTclFail1, kLoseAnchority };

struct CallCommand {
  uint64_t id = 0;
  Callback callback = Callback::kTclFail1;
  uint32_t status = 0;  // TclFail only
  std::string text;     // TclFail and TclFail1

  friend bool operator==(const CallCommand&, const CallCommand&) = default;
};

struct FaultFile {
  std::vector<ArmedFault> faults;  // at most one per code
  std::vector<CallCommand> calls;  // ids unique

  const ArmedFault* Find(uint32_t code) const;
  // Arms `fault`, replacing the line of its code.
  void Arm(const ArmedFault& fault);
  // Disarms one code, or every code with nullopt; the calls stay (they have run or will).
  void Disarm(std::optional<uint32_t> code);
  uint64_t HighestCallId() const;

  friend bool operator==(const FaultFile&, const FaultFile&) = default;
};

// The file's text into *out; false with "line N: why" in *error for the first bad line.
bool ParseFaultFile(std::string_view text, FaultFile* out, std::string* error);
// The file's text as ParseFaultFile reads it back.
std::string FormatFaultFile(const FaultFile& file);

// A fault code by name (MAIN_RECV, MAIN_XMIT, CLIENT_RECV, CLIENT_XMIT, CUT_WIRE, with or without
// "FAULT_", any case) or by number (0x60000..0x60004).
std::optional<uint32_t> ParseFaultCode(std::string_view word);
const char* FaultCodeName(uint32_t code);
std::optional<Callback> ParseCallback(std::string_view word);
const char* CallbackName(Callback callback);
// A 32-bit argument: decimal or 0x hexadecimal, signed or unsigned (0xffffffff is -1).
std::optional<int32_t> ParseArgument(std::string_view word);
// always, never, or a chance in 0..1.
bool ParseFiring(std::string_view word, Firing* firing, double* chance);

// Partition masks from member lists such as "0,1,5" (members 0..63): the four CUT_WIRE
// arguments (A low, A high, B low, B high). Nothing for a bad list.
std::optional<uint64_t> ParseMemberList(std::string_view list);
std::array<int32_t, 4> CutWireArgs(uint64_t a, uint64_t b);

}  // namespace tcl
