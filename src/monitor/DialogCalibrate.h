#pragma once

#include <QDialog>

#include "operations/Calibration.h"

class QCheckBox;
class QLineEdit;

namespace kerrova {

class ProbeSeries;

// Probe > Calibrate: corrects the probe's voltage and temperature readings to the
// targets typed in; on a factory bench it can also set the serial number and the
// voltage adder, and keep the log.
class DialogCalibrate : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kFieldLimit = 10;

    DialogCalibrate(ProbeSeries& series, const CalibrationStart& start, QWidget* parent = nullptr);

    // The control with this number.
    QCheckBox* box(int number) const;
    QLineEdit* field(int number) const;
    // The controls' values as the calibration takes them.
    CalibrationInputs inputs() const;
    const CalibrationReport& report() const { return report_; }

    // Runs the calibration with the dialog still on screen, then closes it.
    void accept() override;

    // Reads the probe, then shows the dialog; nothing when the read was cancelled.
    static void run(ProbeSeries& series);

  private:
    ProbeSeries& series_;
    CalibrationReport report_;
};

}  // namespace kerrova
