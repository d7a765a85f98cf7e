#pragma once

#include <QDialog>

#include "operations/MaxMinValues.h"

class QCheckBox;

namespace kerrova {

class ProbeSeries;

// Probe > Max/Min: the recorded extremes with their times; OK with the box checked
// resets them.
class DialogMaxMin : public QDialog {
    Q_OBJECT
  public:
    DialogMaxMin(ProbeSeries& series, const MaxMinValues& values, QWidget* parent = nullptr);

    QCheckBox* resetBox() const { return reset_; }

    // Sends ResetMaxMin when the box is checked, then closes.
    void accept() override;

    // Reads the probe, then shows the dialog; nothing when the read was cancelled.
    static void run(ProbeSeries& series);

  private:
    ProbeSeries& series_;
    QCheckBox* reset_;
};

}  // namespace kerrova
