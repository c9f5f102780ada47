// The About box "About Sentrel(tm)": the program's three icons and its texts.
// Owned by the GUI thread.
#pragma once

#include <QDialog>

namespace trayui {

class AboutBox final : public QDialog {
  Q_OBJECT

 public:
  explicit AboutBox(QWidget* parent = nullptr);
};

}  // namespace trayui
