// One copy of the tray program per user session. The first copy holds a lock in the session's
// runtime folder and listens on a local socket beside it; a later copy finds the lock taken,
// asks the first copy through the socket to raise its open dialog, and exits.
// Owned by the GUI thread.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <memory>

#include "platform/unique_fd.h"

namespace trayui {

class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  // This copy's claim, or null when another copy holds it (that copy has then been asked to raise
  // its dialog).
  static std::unique_ptr<SingleInstance> Claim();

  explicit SingleInstance(platform::UniqueFd lock);

 signals:
  void RaiseRequested();

 private:
  void Answer();

  platform::UniqueFd lock_;
  QLocalServer server_;
};

}  // namespace trayui
