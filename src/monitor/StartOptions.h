#pragma once

#include <QString>
#include <QStringList>

namespace kerrova {

// What the command line asks of the window program.
struct StartOptions {
    bool demo = false;
    int follow = 0;  // the device to follow from the start, from 1; 0: the summary
    QString screenshot;
    int screenshotTicks = 2;  // polls before the screenshot
    bool chart = false;       // View > Chart checked at start
    bool update = false;      // the firmware update dialog after the first poll
    bool help = false;
    bool version = false;
};

// The usage text (--help, and after a wrong option).
extern const char* const kStartUsage;

// Reads the options; false with `error` naming the wrong one. Needs no application
// object, so that a wrong option is told even where no window can open. --demo
// follows its simulated probe unless --follow says otherwise.
bool parseStartOptions(const QStringList& arguments, StartOptions& options, QString& error);

}  // namespace kerrova
