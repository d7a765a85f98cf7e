#include "monitor/StartOptions.h"

#include <QCommandLineParser>

#include "resources/FirmwareStrings.h"

namespace kerrova {

bool parseStartOptions(const QStringList& arguments, StartOptions& options, QString& error) {
    QCommandLineParser parser;
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Follow a simulated probe."));
    const QCommandLineOption follow(QStringLiteral("follow"), QStringLiteral("Select device N."),
                                    QStringLiteral("N"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Save the window to FILE and quit."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption update(QStringLiteral("update"), text::UpdateOption);
    const QCommandLineOption chart(QStringLiteral("chart"),
                                   QStringLiteral("Start with View > Chart checked."));
    const QCommandLineOption screenshotTicks(QStringLiteral("screenshot-ticks"),
                                             QStringLiteral("Polls before the screenshot (2)."),
                                             QStringLiteral("N"), QStringLiteral("2"));
    parser.addOptions({demo, follow, screenshot, update, chart, screenshotTicks});
    parser.addHelpOption();
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    options.help = parser.isSet(QStringLiteral("help"));
    options.helpText = parser.helpText();
    options.demo = parser.isSet(demo);
    options.update = parser.isSet(update);
    options.chart = parser.isSet(chart);
    options.screenshotTicks = parser.value(screenshotTicks).toInt();
    if (parser.isSet(follow)) options.follow = parser.value(follow).toInt();
    if (parser.isSet(screenshot)) options.screenshot = parser.value(screenshot);
    return true;
}

}  // namespace kerrova
