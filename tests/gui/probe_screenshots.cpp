// Takes the README's pictures of the Configure sheet (on its Alarm page) and of the
// calibration dialog, each opened from the Probe menu on the simulator program as a
// user would. Usage: probe_screenshots CONFIGURE.PNG CALIBRATE.PNG
#include <QAction>
#include <QApplication>
#include <QTabWidget>
#include <cstdio>

#include "ProbeDialogSupport.h"
#include "monitor/DialogCalibrate.h"
#include "monitor/ProbeSeries.h"
#include "monitor/PropertySheetConfigure.h"
#include "resources/CommandIds.h"

using namespace kerrova;
using namespace kerrova::test;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3) {
        std::fputs("usage: probe_screenshots CONFIGURE.PNG CALIBRATE.PNG\n", stderr);
        return 2;
    }
    const QString configure = QString::fromLocal8Bit(argv[1]);
    const QString calibrate = QString::fromLocal8Bit(argv[2]);
    // The calibration's timed readings are left out: the picture is the same.
    ProbeSeries::setSleeper([](int) {});
    auto probe = SimProbe::start();
    if (!probe) return 1;
    Window w;
    ProbeDevice* device = w.addProbe(*probe);
    w.select(device);
    device->connect();

    bool saved = true;
    whenShown<PropertySheetConfigure>([&](PropertySheetConfigure* sheet) {
        sheet->tabs()->setCurrentIndex(1);
        QCoreApplication::processEvents();
        saved = sheet->grab().save(configure, "PNG") && saved;
        sheet->reject();
    });
    w.frame->action(cmd::ProbeConfigure)->trigger();
    whenShown<DialogCalibrate>([&](DialogCalibrate* dialog) {
        saved = dialog->grab().save(calibrate, "PNG") && saved;
        dialog->reject();
    });
    w.frame->action(cmd::ProbeCalibrate)->trigger();
    return saved ? 0 : 1;
}
