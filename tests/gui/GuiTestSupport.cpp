/*
 * Runs the simulator as a separate process and puts a real main window in front of it, so GUI
 * tests exercise the whole path from probe to screen. Freezing that process with signals imitates
 * a silent probe, and both directions return once its threads have followed or a time limit has
 * passed. A modal dialog blocks whoever opens it, so its handler has to be armed beforehand; a
 * polling timer then fires inside the dialog's own event loop.
 */
#include "GuiTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <signal.h>

#include <QApplication>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QtGlobal>
#include <stdexcept>

#include "monitor/CKerrovaView.h"
#include "monitor/StatusLine.h"

namespace kerrova::test {

namespace {
// whenShown() in ProbeDialogSupport.h gives its timers this same name, which lets
// cancelModalHandlers() find those too; change both together.
const QString kModalHandler = QStringLiteral("modal handler");
}  // namespace

std::unique_ptr<SimProbe> SimProbe::start(const QStringList& options) {
    auto probe = std::make_unique<SimProbe>();
    if (probe->process_.start(options)) return probe;
    qWarning("simulator did not start with %s: %s", qPrintable(options.join(' ')),
             qPrintable(probe->process_.error()));
    return nullptr;
}

namespace {

// Whether every thread of the process is stopped (or, with stopped false, none is).
// A stop signal is taken by one thread, which then stops the others; until it has
// run, another thread may still answer a request, so the caller waits for this.
bool allThreadsStopped(qint64 pid, bool stopped) {
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty()) return true;  // gone: nothing left to answer
    for (const QString& id : ids) {
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // The program name in parentheses may itself hold spaces or ')', so the last ')' counts:
        // in "123 (sim) S" it is at 8 and the state at 10.
        const qsizetype end = text.lastIndexOf(')');
        if (end < 0 || end + 2 >= text.size()) continue;
        const char state = text.at(end + 2);
        const bool isStopped = state == 'T' || state == 't';
        if (isStopped != stopped) return false;
    }
    return true;
}

void waitForThreads(qint64 pid, bool stopped) {
    // Past ten seconds the wait ends without an error, and the caller carries on.
    QDeadlineTimer deadline(10000);
    while (!allThreadsStopped(pid, stopped) && !deadline.hasExpired()) QThread::msleep(1);
}

}  // namespace

void SimProbe::pause() {
    ::kill(static_cast<pid_t>(process_.pid()), SIGSTOP);
    waitForThreads(process_.pid(), true);
}

void SimProbe::resume() {
    ::kill(static_cast<pid_t>(process_.pid()), SIGCONT);
    waitForThreads(process_.pid(), false);
}

Window::Window() {
    doc = std::make_unique<CKerrovaDoc>(manager, dir.path());
    frame = std::make_unique<CMainFrame>(*doc);
    doc->setBusyIndicator(&busy);
    frame->resize(800, 600);
    frame->show();
    if (!QTest::qWaitForWindowExposed(frame.get())) throw std::runtime_error("no window");
    QCoreApplication::processEvents();
}

Window::~Window() {
    // The frame refers to the document, and the document to the busy indicator, so they go in this
    // order while their targets still exist.
    frame.reset();
    doc.reset();
    // Cleared first, so that it never points to a removed device.
    manager.current = nullptr;
    while (manager.count() > 0) manager.removeDeviceAt(0);
    manager.celsius = false;
    manager.listChanged = false;
}

ProbeDevice* Window::addProbe(uint16_t port) {
    return manager.addDevice(createNetworkDevice(ProbeModel::Net, kLoopback, port));
}

void Window::select(ProbeDevice* device) {
    device->rereadLog = true;
    manager.current = device;
    frame->updateProbeMenu();
}

void Window::paintView() {
    frame->view()->viewport()->grab();
}

QString Window::statusText() const {
    return frame->statusLine()->text();
}

QColor Window::statusColour() const {
    return frame->statusLine()->background();
}

void onModal(std::function<void(QWidget*)> handle) {
    auto* poll = new QTimer(qApp);
    poll->setObjectName(kModalHandler);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, handle] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) return;
        // Stopped before the handler runs, since a nested event loop in there could fire it again.
        poll->stop();
        poll->deleteLater();
        handle(modal);
    });
    poll->start(20);
}

void cancelModalHandlers() {
    for (QTimer* poll : qApp->findChildren<QTimer*>(kModalHandler, Qt::FindDirectChildrenOnly))
        delete poll;
}

void isolateSettings() {
    QStandardPaths::setTestModeEnabled(true);
}

}  // namespace kerrova::test
