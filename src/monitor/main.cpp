// kerrova: the window program that follows Kerrova probes.
#include <clocale>
#include <cstdio>

#include <QApplication>

#include "base/StandardDescriptors.h"
#include "monitor/CKerrovaApp.h"
#include "monitor/SessionBusCheck.h"
#include "monitor/StartOptions.h"
#include "monitor/TerminationSignals.h"

int main(int argc, char** argv) {
    kerrova::ensureStandardDescriptors();
    // The options first: a wrong one is told on stderr even where no window can open.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    kerrova::StartOptions options;
    QString error;
    if (!kerrova::parseStartOptions(arguments, options, error)) {
        std::fprintf(stderr, "kerrova: %s\n%s", qPrintable(error), kerrova::kStartUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kerrova::kStartUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::puts("kerrova " KERROVA_VERSION);
        return 0;
    }
    // Before the toolkit, which goes to the bus on this thread and would wait for ever.
    kerrova::keepSilentSessionBusAway();
    QApplication application(argc, argv);
    // The toolkit took the user's locale for the C library too; numbers and times
    // written by the C library keep the probe's fixed forms.
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "C");
    kerrova::TerminationSignals endOnSignal;
    kerrova::CKerrovaApp kerrova;
    if (!kerrova.startUp(options)) return kerrova.failureCode();
    return QApplication::exec();
}
