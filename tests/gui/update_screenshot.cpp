// Takes the README's picture of the update dialog mid-download: the simulator program
// as the probe (slowed down so the bar can be caught half way), an images folder of
// two images, and the dialog run as a user would. Usage: update_screenshot FILE.PNG
#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "../firmware/ImageFiles.h"
#include "GuiTestSupport.h"
#include "monitor/DialogRecover.h"

using namespace kerrova;
using namespace kerrova::test;

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: update_screenshot FILE.PNG\n", stderr);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    auto probe = SimProbe::start({"--delay-ms", "10", "--reset-silence-ms", "0"});
    if (!probe) return 1;
    TempDir dir;
    const std::string folder = dir.file("images");
    std::filesystem::create_directory(folder);
    writeImage(folder + "/probe-3.90.img", makeImage("Probe", "3.90", 5000));
    writeImage(folder + "/probe-4.00.img", makeImage("Probe", "4.00", 8000));

    DeviceManager manager;
    manager.current =
        manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, probe->port()));
    DialogRecover::Options options;
    options.imageFolder = folder;
    DialogRecover dialog(manager, nullptr, options);
    dialog.show();
    dialog.imageList()->setCurrentIndex(1);
    dialog.startButton()->click();

    int result = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (dialog.progressBar()->value() < 55) return;
        poll.stop();
        result = dialog.grab().save(out, "PNG") ? 0 : 1;
        dialog.startButton()->click();  // Stop
        QApplication::quit();
    });
    poll.start(5);
    QTimer::singleShot(60000, [] { QApplication::exit(1); });
    QApplication::exec();
    return result;
}
