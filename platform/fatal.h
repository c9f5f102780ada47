// The last word of a dying process: a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, handled on
// an alternate stack) or std::terminate on any thread is described by an 80-byte exception record
// and handed to the program's reporter once; then the process ends by the same signal (abort for
// a terminate), so that the exit status and any core dump tell what happened. Whatever the
// reporter does, the process then ends: the default action is restored before the signal is
// raised again.
// Install once, before threads start; safe for concurrent use after that.
#pragma once

#include <cstdint>

namespace platform {

// The exception record in its historical 32-bit layout.
struct ExceptionRecord {
  uint32_t code;              // 0xC0000005 access violation, ... (see fatal.cc)
  uint32_t flags;             // 1: not continuable
  uint32_t record;            // 0: no nested record
  uint32_t address;           // faulting address, cut to 32 bits
  uint32_t numberParameters;  // used entries of information
  uint32_t information[15];   // for an access violation: read (0) or write (1), then the address
};
static_assert(sizeof(ExceptionRecord) == 80, "the record is 80 bytes");

// The code given to an uncaught C++ exception.
inline constexpr uint32_t kCppExceptionCode = 0xE06D7363;

// Called on the failing thread with its id (CurrentThreadId), from a signal handler: it must be
// async-signal-safe (no lock, no allocation, no stdio) and must not wait without bound, because
// the process is in an unknown state and may hold any lock itself.
using FatalReporter = void (*)(const ExceptionRecord& record, uint32_t threadId);

void InstallFatalHandler(FatalReporter reporter);

// Gives the calling thread an alternate signal stack, so that a stack overflow can be reported.
// Threads made through ThreadHandle do this themselves.
void PrepareThreadForFatalSignals();

}  // namespace platform
