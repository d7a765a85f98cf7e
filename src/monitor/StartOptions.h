#pragma once

#include <QString>
#include <QStringList>

namespace kerrova {

// What the command line asks of the window program.
//   --demo               a simulated probe in a fresh folder
//   --follow N           selects the Nth device (from 1) at start
//   --screenshot FILE    saves the window as PNG after the second tick, then quits
//   --update             opens the firmware update dialog after the first tick
//   --screenshot-ticks N after the Nth tick instead of the second
//   --chart              View > Chart checked at start
struct StartOptions {
    bool demo = false;
    bool update = false;
    int follow = 0;  // 0: none
    QString screenshot;
    int screenshotTicks = 2;
    bool chart = false;
    bool help = false;
    QString helpText;
};

// False with error set when the arguments cannot be read.
bool parseStartOptions(const QStringList& arguments, StartOptions& options, QString& error);

}  // namespace kerrova
