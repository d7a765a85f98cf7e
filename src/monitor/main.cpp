// kerrova: the window program that follows Kerrova probes.
#include <QApplication>

#include "monitor/CKerrovaApp.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    kerrova::CKerrovaApp kerrova;
    if (!kerrova.initInstance(QApplication::arguments())) return kerrova.failureCode();
    return QApplication::exec();
}
