#include "monitor/StartOptions.h"

#include <QCommandLineParser>

namespace kerrova {

const char* const kStartUsage =
    "Usage: kerrova [--demo] [--follow N] [--screenshot FILE]\n"
    "\n"
    "Follows Kerrova probes: the summary of every probe in ./Connect.txt, or one probe.\n"
    "\n"
    "  --demo             follow a simulated probe (started for the session, in a fresh\n"
    "                     folder); the summary is one click away\n"
    "  --follow N         follow the Nth device of the list (from 1) at start\n"
    "  --screenshot FILE  save the window as PNG after the second poll, then quit\n"
    "  -h, --help         this text\n";

bool parseStartOptions(const QStringList& arguments, StartOptions& options, QString& error) {
    QCommandLineParser parser;
    const QCommandLineOption demo(QStringLiteral("demo"));
    const QCommandLineOption follow(QStringLiteral("follow"), QString(), QStringLiteral("N"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"), QString(),
                                        QStringLiteral("FILE"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOptions({demo, follow, screenshot, help});
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error =
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return false;
    }
    options = StartOptions{};
    options.help = parser.isSet(help);
    options.demo = parser.isSet(demo);
    options.screenshot = parser.value(screenshot);
    if (parser.isSet(follow)) {
        bool number = false;
        options.follow = parser.value(follow).toInt(&number);
        if (!number || options.follow < 1) {
            error = QStringLiteral("Bad value for --follow: '%1' (a device number from 1).")
                        .arg(parser.value(follow));
            return false;
        }
    } else if (options.demo) {
        options.follow = 1;
    }
    return true;
}

}  // namespace kerrova
