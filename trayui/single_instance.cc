/*
 * Decides by a file lock which copy runs, and carries a later copy's request to the first. Claim
 * tries the lock without waiting; the loser sends one line over the local socket and gets null,
 * while the winner's constructor takes over the socket name and Answer turns such a line into
 * RaiseRequested. The lock lives with the open descriptor in lock_, so the kernel frees it even
 * when the process dies.
 */
#include "trayui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>

#include <QLocalSocket>
#include <QStandardPaths>

#include "trayui/log_line.h"

namespace trayui {
namespace {

constexpr int kAskTimeoutMs = 3000;
constexpr char kRaise[] = "raise\n";

QString RuntimePath(const char* name) {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') + QLatin1String(name);
}

void AskFirstCopyToRaise() {
  QLocalSocket socket;
  socket.connectToServer(RuntimePath("harrowui.socket"));
  if (socket.waitForConnected(kAskTimeoutMs)) {
    socket.write(kRaise);
    // The line must leave before the socket is destroyed at the end of this function, since no
    // event loop runs here to send it later.
    socket.waitForBytesWritten(kAskTimeoutMs);
    socket.disconnectFromServer();
  }
  LogLine(QStringLiteral("another copy runs in this session; asked it to raise its dialog"));
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::Claim() {
  const QByteArray lockPath = RuntimePath("harrowui.lock").toLocal8Bit();
  platform::UniqueFd lock(::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock && ::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
    AskFirstCopyToRaise();
    return nullptr;
  }
  return std::make_unique<SingleInstance>(std::move(lock));
}

SingleInstance::SingleInstance(platform::UniqueFd lock) : lock_(std::move(lock)) {
  // Holding the lock, this copy owns the socket name: one left by a copy that died is stale.
  const QString name = RuntimePath("harrowui.socket");
  QLocalServer::removeServer(name);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(name)) LogLine(QStringLiteral("cannot listen for later copies: %1").arg(server_.errorString()));
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::Answer);
}

void SingleInstance::Answer() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    // The sockets are children of server_ and would otherwise pile up until it is destroyed.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->readAll().contains(kRaise)) emit RaiseRequested();
    });
  }
}

}  // namespace trayui
