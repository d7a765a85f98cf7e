/*
 * Holds the main window's captions, labels, messages and status-line prompts as constant pointers
 * to string literals, which live as long as the program, so callers may keep the pointers. The
 * namespace is shared with the firmware and probe dialog texts, so a name added here must not
 * repeat one of theirs where a source file includes both headers.
 */
#pragma once

// The texts the window program shows, each in one place.
namespace kerrova::text {

constexpr const char* AppTitle = "Kerrova";
constexpr const char* Ready = "Ready";
constexpr const char* DeviceSummary = "Device Summary.";
constexpr const char* Summary = "Summary";
// This text and the next tell apart the two ways of clearing: logging resumes by itself, or it
// stays stopped until the probe is powered on again.
constexpr const char* LogClearedContinuing =
    "Log has been cleared. Logging will continue in a few seconds.";
constexpr const char* LogClearedUntilPowerOn =
    "Log has been cleared. Logging will continue on next power on.";
constexpr const char* NoTimer = "No Timer!";

// QSettings names, where the window program keeps its recent files.
constexpr const char* SettingsOrganization = "Local AppWizard-Generated Applications";
// QSettings derives its storage place from the organization and application names, so changing
// either one leaves recent files saved earlier unread. It is kept apart from AppTitle, though the
// value is the same, so the title can change without moving the settings.
constexpr const char* SettingsApplication = "Kerrova";
constexpr const char* RecentFileSection = "Recent File List";

// Help pages: beside the program, and in the current directory.
constexpr const char* HelpFile = "help.html";
constexpr const char* DriverHelpFile = "helpDriver.html";

// About box
constexpr const char* AboutCaption = "About Kerrova";
// The version number is part of the literal and is not derived from a build setting, so it changes
// only when this line is edited.
constexpr const char* AboutVersion = "Kerrova Probe Version 5.014.3";
constexpr const char* AboutSecondLine = "Mains-power monitor companion";

// Save dialog
constexpr const char* SaveFilter = "Text Files (*.txt);;All Files (*.*)";
constexpr const char* SaveDefaultSuffix = "bcr";

// Device dialogs
constexpr const char* AddDeviceCaption = "Add Device";
constexpr const char* ConnectUsb = "Connect USB";
constexpr const char* IpAddressLabel = "IP Address:";
constexpr const char* PortNumberLabel = "Port Number:";
constexpr const char* PositiveInteger = "Please enter a positive integer.";
constexpr const char* ProbeDeviceCaption = "Probe Device";
constexpr const char* RemoveDeviceCaption = "Remove Device";
constexpr const char* SelectDevice = "Select Device";

// Prompts shown on the status line while a command is highlighted.
constexpr const char* PromptClearLog = "clear log";
constexpr const char* PromptConnect = "Connect";
constexpr const char* PromptConfigure = "cOnfigure";
constexpr const char* PromptCurrentVal = "View current";
// Differs from PromptClearLog only in the capital L, so merging the two would change a text on the
// status line.
constexpr const char* PromptClearLogItem = "clear Log";
constexpr const char* PromptNew = "Create a new document";
constexpr const char* PromptOpen = "Open an existing document";
constexpr const char* PromptSave = "Save the active document";
constexpr const char* PromptSaveAs = "Save the active document with a new name";
constexpr const char* PromptPrint = "Print the active document";
constexpr const char* PromptPrintPreview = "Display full pages";
constexpr const char* PromptPrintSetup = "Change the printer and printing options";
constexpr const char* PromptRecentFile = "Open this document";
constexpr const char* PromptExit = "Quit the application";
constexpr const char* PromptUndo = "Undo the last action";
constexpr const char* PromptCut = "Cut the selection and put it on the Clipboard";
constexpr const char* PromptCopy = "Copy the selection and put it on the Clipboard";
constexpr const char* PromptPaste = "Insert Clipboard contents";
constexpr const char* PromptToolbar = "Show or hide the toolbar";
constexpr const char* PromptStatusBar = "Show or hide the status bar";
constexpr const char* PromptAbout = "Display program information, version number and copyright";

}  // namespace kerrova::text
