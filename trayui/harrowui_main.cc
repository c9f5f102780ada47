// harrowui: the tray monitor of the diagnostics server. One copy per user session; it ends when
// its server cannot be reached, or on SIGTERM or SIGINT. Its own options are read once the toolkit
// has taken its own out of the command line; -h, --help and --version before the toolkit starts.
#include <QApplication>
#include <QSocketNotifier>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/number_text.h"
#include "platform/stop_signals.h"
#include "platform/syscall.h"
#include "trayui/harrowui_usage.h"
#include "trayui/icons.h"
#include "trayui/main_frame.h"
#include "trayui/single_instance.h"

namespace {

// The value of `option` at argv[*i], as "--option VALUE" or "--option=VALUE"; *i moves past it.
// Nothing when argv[*i] is not that option.
std::optional<std::string_view> OptionValue(std::string_view option, int argc, char** argv, int* i) {
  const std::string_view word = argv[*i];
  if (word.starts_with(option) && word.size() > option.size() && word[option.size()] == '=') {
    return word.substr(option.size() + 1);
  }
  if (word != option) return std::nullopt;
  if (*i + 1 == argc) return std::string_view();
  return std::string_view(argv[++*i]);
}

// The options left once Qt has taken its own; why one is not ours or not a number, or nothing.
std::optional<std::string> ParseOptions(int argc, char** argv, trayui::ConnectOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const std::optional<std::string_view> attempts = OptionValue("--connect-attempts", argc, argv, &i);
    const std::optional<std::string_view> spacing =
        attempts ? std::nullopt : OptionValue("--connect-spacing-ms", argc, argv, &i);
    if (!attempts && !spacing) return "unknown option " + word;
    const std::optional<uint32_t> number = platform::ParseU32(attempts ? *attempts : *spacing);
    if (!number) return word + " needs a number";
    if (attempts) {
      options->attempts = static_cast<int>(std::clamp<uint32_t>(*number, 1, INT32_MAX));
    } else {
      options->spacing = std::chrono::milliseconds(*number);
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before the toolkit starts, so that they need no display.
  if (const std::optional<int> answered = cmdline::AnswerHelpOrVersion(trayui::HarrowuiDoc(), argc, argv)) {
    return *answered;
  }
  // Before any thread starts, so that every thread leaves the stop signals to this descriptor.
  const platform::UniqueFd stopSignals = platform::OpenStopSignals();
  QApplication app(argc, argv);
  trayui::ConnectOptions options;
  if (const std::optional<std::string> why = ParseOptions(argc, argv, &options)) {
    return cmdline::UsageError(trayui::HarrowuiDoc(), *why);
  }
  QApplication::setApplicationName("harrowui");
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(trayui::ProgramIcon());

  const std::unique_ptr<trayui::SingleInstance> instance = trayui::SingleInstance::Claim();
  if (instance == nullptr) return 0;

  QSocketNotifier stop(stopSignals.Get(), QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &app, [&stopSignals] {
    signalfd_siginfo info{};
    platform::LetGo(::read(stopSignals.Get(), &info, sizeof info));
    QCoreApplication::exit(0);
  });

  trayui::MainFrame frame(options);
  QObject::connect(instance.get(), &trayui::SingleInstance::RaiseRequested, &frame, &trayui::MainFrame::RaiseDialog);
  return QApplication::exec();
}
