#pragma once

#include <QDialog>

class QPushButton;

namespace kerrova {

// The warning before a recover: OK goes on, Cancel (the default) does nothing.
class DialogRecovPrompt : public QDialog {
    Q_OBJECT
  public:
    explicit DialogRecovPrompt(QWidget* parent = nullptr);

    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Sets confirmed and repaints the main window, then closes.
    void accept() override;

    // False until OK is pressed.
    bool confirmed = false;

  private:
    QPushButton* ok_;
    QPushButton* cancel_;
};

}  // namespace kerrova
