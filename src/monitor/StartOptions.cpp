/*
 * Turns the argument list into a StartOptions in two stages: the parser checks the form of the
 * whole line, then the values are copied out and the two numbers checked. A fault in the form
 * leaves the caller's options untouched, while a bad number leaves them partly filled, so they
 * count only when the result is true. Help and version are merely recorded as flags for the caller
 * to act on.
 */
#include "monitor/StartOptions.h"

#include <QCommandLineParser>

namespace kerrova {

const char* const kStartUsage =
    "Usage: kerrova [--demo] [--follow N] [--chart] [--update] [--screenshot FILE]\n"
    "\n"
    "Follows Kerrova probes: the summary of every probe in ./Connect.txt, or one probe.\n"
    "\n"
    "  --demo                follow a simulated probe (started for the session, in a\n"
    "                        fresh folder); the summary is one click away\n"
    "  --follow N            follow the Nth device of the list (from 1) at start\n"
    "  --chart               start with View > Chart checked\n"
    "  --update              open the firmware update dialog for the followed NET probe\n"
    "                        (or the list's first) once the window is up\n"
    "  --screenshot FILE     save the window as PNG after the second poll, then quit\n"
    "  --screenshot-ticks N  after the Nth poll instead\n"
    "  -h, --help            this text\n"
    "  --version             the program's version\n";

namespace {

// A whole number of at least 1, or false.
bool positiveNumber(const QString& text, int& value) {
    // toInt gives 0 on failure and value is overwritten even then, so only the result tells: "abc"
    // and "0" both leave 0 and return false.
    bool number = false;
    value = text.toInt(&number);
    return number && value >= 1;
}

}  // namespace

bool parseStartOptions(const QStringList& arguments, StartOptions& options, QString& error) {
    QCommandLineParser parser;
    const QCommandLineOption demo(QStringLiteral("demo"));
    // The third argument makes this option take a value; the ones built from a name alone are
    // switches. The descriptions are empty because the help text is kStartUsage, which has to be
    // kept in step by hand.
    const QCommandLineOption follow(QStringLiteral("follow"), QString(), QStringLiteral("N"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"), QString(),
                                        QStringLiteral("FILE"));
    const QCommandLineOption screenshotTicks(QStringLiteral("screenshot-ticks"), QString(),
                                             QStringLiteral("N"));
    const QCommandLineOption chart(QStringLiteral("chart"));
    const QCommandLineOption update(QStringLiteral("update"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({demo, follow, screenshot, screenshotTicks, chart, update, help, version});
    // Unlike process, parse reports a fault instead of ending the program. It skips the first
    // argument as the program's name.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error =
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return false;
    }
    // Back to the defaults, so that nothing set by an earlier call carries over and
    // screenshotTicks stays 2 when not given.
    options = StartOptions{};
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    options.demo = parser.isSet(demo);
    options.chart = parser.isSet(chart);
    options.update = parser.isSet(update);
    options.screenshot = parser.value(screenshot);
    if (parser.isSet(screenshotTicks) &&
        !positiveNumber(parser.value(screenshotTicks), options.screenshotTicks)) {
        error = QStringLiteral("Bad value for --screenshot-ticks: '%1' (a number from 1).")
                    .arg(parser.value(screenshotTicks));
        return false;
    }
    if (parser.isSet(follow)) {
        if (!positiveNumber(parser.value(follow), options.follow)) {
            error = QStringLiteral("Bad value for --follow: '%1' (a device number from 1).")
                        .arg(parser.value(follow));
            return false;
        }
    } else if (options.demo) {
        // --demo alone follows device 1, --demo --follow 3 follows 3, and with neither option
        // follow stays 0.
        options.follow = 1;
    }
    return true;
}

}  // namespace kerrova
