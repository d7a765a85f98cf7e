// kerrova: the window program that follows Kerrova probes.
#include <QApplication>

#include "base/StandardDescriptors.h"
#include "monitor/CKerrovaApp.h"

int main(int argc, char** argv) {
    kerrova::ensureStandardDescriptors();
    QApplication application(argc, argv);
    kerrova::CKerrovaApp kerrova;
    if (!kerrova.initInstance(QApplication::arguments())) return kerrova.failureCode();
    return QApplication::exec();
}
