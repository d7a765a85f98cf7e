#pragma once

#include <QDialog>

#include "operations/CurrentValues.h"

namespace kerrova {

class ProbeSeries;

// Probe > Current Val: the present voltage, frequency and temperatures, read once.
class DialogCurrent : public QDialog {
    Q_OBJECT
  public:
    DialogCurrent(const CurrentValues& values, QWidget* parent = nullptr);

    // Reads the probe, then shows the dialog; nothing when the read was cancelled.
    static void run(ProbeSeries& series);
};

}  // namespace kerrova
