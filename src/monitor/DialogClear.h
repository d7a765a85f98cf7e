#pragma once

#include <QDialog>
#include <cstdint>

#include "operations/LogClearing.h"

class QPushButton;

namespace kerrova {

class ProbeSeries;

// Probe > Clear Log: clear the log and hold logging until the next power-on (the
// default button), or clear it and log again at once.
class DialogClear : public QDialog {
    Q_OBJECT
  public:
    explicit DialogClear(ProbeSeries& series, QWidget* parent = nullptr);

    QPushButton* holdButton() const { return hold_; }
    QPushButton* nowButton() const { return now_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Shows the dialog and does what the user chose; the value the frame keeps in
    // PendingViewRequest (0 when cancelled).
    int32_t run();

  private:
    void choose(ClearMode mode);
    void clear(ClearMode mode);

    ProbeSeries& series_;
    QPushButton* hold_;
    QPushButton* now_;
    QPushButton* cancel_;
    bool chosen_ = false;
    ClearMode mode_ = ClearMode::HoldUntilPowerOn;
    int32_t result_ = 0;
};

}  // namespace kerrova
