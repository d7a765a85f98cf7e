#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace kerrova {

// A notice of one line with an OK button and the caption "Dialog".
class DialogNotice : public QDialog {
    Q_OBJECT
  public:
    DialogNotice(int number, const char* text, QWidget* parent = nullptr);

    QLabel* textLabel() const { return text_; }
    QPushButton* okButton() const { return ok_; }

  private:
    QLabel* text_;
    QPushButton* ok_;
};

}  // namespace kerrova
