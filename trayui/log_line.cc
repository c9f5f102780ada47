/*
 * Builds the whole UTF-8 line first, then writes it with one call and flushes.
 */
#include "trayui/log_line.h"

#include <cstdio>

namespace trayui {

void LogLine(const QString& text) {
  const QByteArray line = QStringLiteral("harrowui: %1\n").arg(text).toUtf8();
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
}

}  // namespace trayui
