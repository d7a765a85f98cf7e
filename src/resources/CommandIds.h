#pragma once

// The numbers of the menu and toolbar commands. Saved settings, tests and the
// later dialogs find a command by its number, so the numbers never change.
namespace kerrova::cmd {

// File
constexpr int FileNew = 57600;
constexpr int FileOpen = 57601;
constexpr int FileSave = 57603;
constexpr int FileSaveAs = 57604;
constexpr int FilePrintSetup = 57606;
constexpr int FilePrint = 57607;
constexpr int FilePrintPreview = 57609;
constexpr int FileRecentFile = 57616;
constexpr int AppExit = 57665;

// Edit: present and enabled, without a handler
constexpr int EditUndo = 57643;
constexpr int EditCut = 57635;
constexpr int EditCopy = 57634;
constexpr int EditPaste = 57637;

// View
constexpr int ViewToolbar = 59392;
constexpr int ViewStatusBar = 59393;
constexpr int ViewCelsius = 32782;

// Manage
constexpr int ManageSummary = 32794;
constexpr int ManageProbeDevice = 32795;
constexpr int ManageRemoveDevice = 32796;
constexpr int ManageAddDevice = 32797;

// Probe
constexpr int ProbeConnect = 32772;
constexpr int ProbeConfigure = 32773;
constexpr int ProbeCurrentVal = 32774;
constexpr int ProbeClearLog = 32775;
constexpr int ProbeCalibrate = 32779;
constexpr int ProbeMaxMin = 32780;
constexpr int ProbeUpdate = 32786;

// Help
constexpr int HelpHelp = 32781;
constexpr int HelpDeviceDriver = 32788;
constexpr int AppAbout = 57664;

// Accelerators without a menu item
constexpr int NextPane = 57680;
constexpr int PrevPane = 57681;

// The Probe items that follow the selection, in menu order.
constexpr int kSelectionProbeItems[] = {ProbeConfigure,  ProbeClearLog,  ProbeMaxMin,
                                        ProbeCurrentVal, ProbeCalibrate, ProbeConnect};

// How many recent files the File menu lists.
constexpr int kRecentFileCount = 4;

}  // namespace kerrova::cmd
