// harrowui: the tray monitor of the diagnostics server. One copy per user session; it ends when
// its server cannot be reached, or on SIGTERM or SIGINT.
#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/stop_signals.h"
#include "trayui/icons.h"
#include "trayui/main_frame.h"
#include "trayui/single_instance.h"

namespace {

trayui::ConnectOptions ParseOptions(const QApplication& app) {
  QCommandLineParser parser;
  parser.setApplicationDescription("The tray monitor of the Trevel diagnostics server.");
  parser.addHelpOption();
  const QCommandLineOption attempts("connect-attempts", "How often to try to reach the server (5).", "count", "5");
  const QCommandLineOption spacing("connect-spacing-ms", "The pause after a failed attempt (10000).", "ms", "10000");
  parser.addOption(attempts);
  parser.addOption(spacing);
  parser.process(app);
  trayui::ConnectOptions options;
  options.attempts = std::max(1, parser.value(attempts).toInt());
  options.spacing = std::chrono::milliseconds(std::max(0, parser.value(spacing).toInt()));
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread leaves the stop signals to this descriptor.
  const platform::UniqueFd stopSignals = platform::OpenStopSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName("harrowui");
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(trayui::ProgramIcon());
  const trayui::ConnectOptions options = ParseOptions(app);

  const std::unique_ptr<trayui::SingleInstance> instance = trayui::SingleInstance::Claim();
  if (instance == nullptr) return 0;

  QSocketNotifier stop(stopSignals.Get(), QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &app, [&stopSignals] {
    signalfd_siginfo info{};
    static_cast<void>(::read(stopSignals.Get(), &info, sizeof info));
    QCoreApplication::exit(0);
  });

  trayui::MainFrame frame(options);
  QObject::connect(instance.get(), &trayui::SingleInstance::RaiseRequested, &frame, &trayui::MainFrame::RaiseDialog);
  return QApplication::exec();
}
