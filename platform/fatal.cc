#include "platform/fatal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/sync_thread.h"

namespace platform {
namespace {

std::atomic<FatalReporter> g_reporter{nullptr};
std::atomic<bool> g_reported{false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

uint32_t CodeOfSignal(int sig, int siCode) {
  switch (sig) {
    case SIGSEGV: return 0xC0000005;  // access violation
    case SIGBUS: return 0xC0000006;   // in-page error
    case SIGILL: return 0xC000001D;   // illegal instruction
    case SIGFPE: return siCode == FPE_INTDIV ? 0xC0000094 : 0xC0000090;  // divide by zero, float
    default: return 0xC0000001;
  }
}

// Reports once per process: a second fault while reporting must not recurse.
void ReportOnce(const ExceptionRecord& record) {
  if (g_reported.exchange(true)) return;
  if (FatalReporter reporter = g_reporter.load()) reporter(record, CurrentThreadId());
}

// Restores the default action and unblocks the signal (a handler runs with it blocked), so that
// raising it again ends the process by it at once, whatever the report did.
void ExitBySignal(int sig) {
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(sig);
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  ExceptionRecord record{};
  record.code = CodeOfSignal(sig, info->si_code);
  record.flags = 1;
  record.address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
  if (sig == SIGSEGV || sig == SIGBUS) {
    record.numberParameters = 2;
    record.information[1] = record.address;
  }
  ReportOnce(record);
  ExitBySignal(sig);
}

void OnTerminate() {
  ExceptionRecord record{};
  record.code = kCppExceptionCode;
  record.flags = 1;
  ReportOnce(record);
  std::abort();
}

}  // namespace

void InstallFatalHandler(FatalReporter reporter) {
  g_reporter.store(reporter);
  PrepareThreadForFatalSignals();
  struct sigaction action{};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
  std::set_terminate(OnTerminate);
}

void PrepareThreadForFatalSignals() {
  // The stack lives as long as the thread; it is freed with the thread's storage.
  thread_local std::unique_ptr<char[]> t_stack;
  if (t_stack) return;
  const size_t size = SIGSTKSZ < 65536 ? 65536 : SIGSTKSZ;
  t_stack = std::make_unique<char[]>(size);
  stack_t stack{};
  stack.ss_sp = t_stack.get();
  stack.ss_size = size;
  sigaltstack(&stack, nullptr);
}

}  // namespace platform
