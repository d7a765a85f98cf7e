#pragma once

#include <QDialog>

namespace kerrova {

// The About box: icon, version, OK.
class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace kerrova
