/*
 * Plain text constants with no code behind them. Each is a constexpr pointer at namespace scope,
 * so it has internal linkage and the header can be included from several source files without a
 * duplicate definition. The trace texts carry their own "\r\n"; the captions, labels and messages
 * have no line end, so whoever prints them on a line must add one.
 */
#pragma once

// The texts of the probe operations, each in one place: the window's dialogs and the
// command-line client show the same ones.
namespace kerrova::optext {

// Clear log
constexpr const char* ClearCaption = "Kerrova - Clear log";
constexpr const char* ClearHoldButton =
    "Clear all log entries from probe and start logging again after next power on.";
// Differs from the hold text in when logging resumes: here at once, there only after the next
// power on. The two must not be swapped.
constexpr const char* ClearNowButton =
    "Clear all log entries from probe and start logging immediately.";
constexpr const char* ClearedHold = "Probe log has been cleared. The probe may now be powered off.";
constexpr const char* Reinitializing = "Reinitializing probe. This may take a few seconds...";
constexpr const char* ReadyToPowerDown = "Probe is ready to be powered down.";
// The line end is part of the text, as in the other trace constants, so adding another would leave
// an empty line.
constexpr const char* ClearingLogTrace = "Clearing log\r\n";

// Current values
constexpr const char* VoltsLabel = "Volts:";
// Labels end at the colon with no blank after it; any gap before the value is left to the user of
// the text.
constexpr const char* FrequencyLabel = "Frequency:";
constexpr const char* TemperatureLabel = "Temperature:";
constexpr const char* ExternalTemperatureLabel = "External Temperature:";
// No external temperature probe attached.
constexpr const char* NotConnected = "N/C";

// Max/min
constexpr const char* MaxMinCaption = "Kerrova - Display Max and Min values";
// The six labels follow the order of MaxMinValues, counted from 0, so slot 3 is the frequency
// minimum. As separate constants they do not enforce that order; a table built from them has to
// keep it.
constexpr const char* VoltageMaxLabel = "Voltage Max:";
constexpr const char* VoltageMinLabel = "Voltage Min:";
constexpr const char* FrequencyMaxLabel = "Frequency Max:";
constexpr const char* FrequencyMinLabel = "Frequency Min:";
constexpr const char* TemperatureMaxLabel = "Temperature Max:";
constexpr const char* TemperatureMinLabel = "Temperature Min:";
constexpr const char* ResetMaxMinCheck = "Reset max and min values";

// Configure
constexpr const char* NotAvailable = "N/A";
constexpr const char* PasswordMismatch = "Warning: Passwords do not match.";

// Calibration
constexpr const char* CalibrateCaption = "Kerrova - Calibrate";
// Adjacent literals are joined into one string with nothing between them, so the blank at the end
// of each part is what separates the words.
constexpr const char* CalibrateWarning =
    "By Clicking \"OK\" button, you are going to make permanent change to the voltage and "
    "temperature calibration on this Kerrova NET.  The accuracy of the unit cannot be "
    "guaranteed after this operation.";
constexpr const char* CalibrateCancelHint =
    "Please click \"Cancel\" if you are not sure about the calibration process.";
// The three reading labels have no colon, unlike the labels above: the value is meant to complete
// the sentence.
constexpr const char* PresentVoltageLabel = "Present Voltage reading is";
constexpr const char* PresentTemperatureLabel = "Present temperature reading is";
constexpr const char* PresentExternalLabel = "Present external temperature probe reading is";
constexpr const char* StartVoltCalTrace = "log startVoltCal\r\n";
constexpr const char* GetVoltsTrace = "log getVolts\r\n";
constexpr const char* SetVoltCalTrace = "log setVoltCal\r\n";
constexpr const char* DoneTrace = "log done\r\n";
// The targets' input checks.
constexpr const char* VoltageTargetInvalid =
    "Please enter the voltage target as a number greater than 0.";
// No lower bound is named here, unlike the voltage text, which rules out 0 and negative numbers.
constexpr const char* TemperatureTargetInvalid =
    "Please enter the temperature target as a whole number.";
constexpr const char* ExternalTargetInvalid =
    "Please enter the external temperature target as a whole number.";

}  // namespace kerrova::optext
