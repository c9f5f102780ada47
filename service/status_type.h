// ClStatus: the 32-bit result of an operation, as a type whose loss the compiler reports. One
// value carries any of the kinds that share these bits: a status of our own (laid out like a
// message identifier), a Win32 error number or a socket error number; each kind is told by the
// value's form. Wire, registry and event data hold the raw 32 bits (Code()).
// Thread-compatible: a plain value.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <type_traits>

class [[nodiscard]] ClStatus {
 public:
  // Success.
  constexpr ClStatus() = default;

  // Our own statuses: severity in bits 31-30, the customer bit 29 set, facility 0x666 in bits
  // 27-16 and `code` in bits 15-0.
  static constexpr ClStatus Informational(uint16_t code) { return ClStatus(kInformational | code); }
  static constexpr ClStatus Warning(uint16_t code) { return ClStatus(kWarning | code); }
  static constexpr ClStatus Error(uint16_t code) { return ClStatus(kError | code); }
  // A Win32 error number (kErrorSuccess is success), as the platform layer returns them.
  static constexpr ClStatus Win32(uint32_t error) { return ClStatus(error); }
  // A socket error number (WSAE..., 10000 up).
  static constexpr ClStatus Socket(int error) { return ClStatus(static_cast<uint32_t>(error)); }
  // Whatever 32 bits a datagram, a registry value, an event record or a thread's exit code held.
  static constexpr ClStatus FromCode(uint32_t code) { return ClStatus(code); }

  constexpr uint32_t Code() const { return m_code; }
  // Only 0 is success; informational statuses of our own are not.
  constexpr bool IsSuccess() const { return m_code == 0; }
  constexpr bool IsClStatus() const { return (m_code & kFormMask) == kFormClStatus; }
  // A failure numbered below 65536: socket errors are Win32 numbers as well.
  constexpr bool IsWin32() const { return m_code != 0 && m_code <= kWin32Last; }
  constexpr bool IsSocket() const { return m_code >= kSocketFirst && m_code <= kSocketLast; }

  friend constexpr bool operator==(ClStatus a, ClStatus b) = default;

 private:
  static constexpr uint32_t kFormMask = 0x2FFF0000;  // customer bit and facility
  static constexpr uint32_t kFormClStatus = 0x26660000;
  static constexpr uint32_t kInformational = 0x40000000 | kFormClStatus;
  static constexpr uint32_t kWarning = 0x80000000 | kFormClStatus;
  static constexpr uint32_t kError = 0xC0000000 | kFormClStatus;
  static constexpr uint32_t kWin32Last = 0xFFFF;
  static constexpr uint32_t kSocketFirst = 10000;
  static constexpr uint32_t kSocketLast = 11100;

  explicit constexpr ClStatus(uint32_t code) : m_code(code) {}

  uint32_t m_code = 0;
};

static_assert(sizeof(ClStatus) == sizeof(uint32_t));
static_assert(std::is_trivially_copyable_v<ClStatus>);

// Drops a status on purpose. Every call says in a comment why losing the result is right.
constexpr void IgnoreStatus(ClStatus) {}

// The name (StatusName) and the hexadecimal code, for test failures and diagnostics.
std::ostream& operator<<(std::ostream& out, ClStatus status);
