// The view: polling a probe and the summary, painting, the log-cleared states,
// saving, printing and scrolling. The probe is the simulator program on loopback.
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrinter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <functional>

#include "GuiTestSupport.h"
#include "devices/DeviceListFile.h"
#include "monitor/CKerrovaView.h"
#include "monitor/PrintLayout.h"
#include "operations/FactoryFolder.h"
#include "resources/CommandIds.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// Latin-1 turns each byte into one character, so the conversion cannot fail or merge bytes
// whatever a line holds.
QStringList linesOf(const CKerrovaDoc& doc) {
    QStringList lines;
    for (size_t i = 0; i < doc.lines.size(); ++i)
        lines << QString::fromLatin1(doc.lines[i].data(), qsizetype(doc.lines[i].size()));
    return lines;
}

void fillLines(CKerrovaDoc& doc, int count) {
    for (int i = 0; i < count; ++i) doc.lines.push_back("line " + std::to_string(i));
}

// Counts the paints the view's area receives.
class PaintCounter : public QObject {
  public:
    // Installed on the viewport by its user, since a scroll area receives the paints of its
    // contents there and not on the view itself.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // False passes the event on, so the widget still paints as usual while being counted.
        return false;
    }
};

const QStringList kVariedLog = {"--records", "20"};

// A window following one simulated probe.
struct Following {
    // Returns null when the simulator does not start, which is why the tests check the result
    // before they unpack it. The device is added and selected here, but nothing is polled yet: the
    // first tick is left to the test.
    static std::unique_ptr<Following> start(const QStringList& options = {}) {
        auto probe = SimProbe::start(options);
        if (!probe) return nullptr;
        auto following = std::make_unique<Following>();
        following->probe = std::move(probe);
        following->device = following->window.addProbe(*following->probe);
        following->window.select(following->device);
        return following;
    }
    // The order of the members matters twice. The tests unpack them by position as probe, window,
    // device, and destruction runs backwards, so the window with its devices is gone before the
    // simulator is.
    std::unique_ptr<SimProbe> probe;
    Window window;
    ProbeDevice* device = nullptr;
};

}  // namespace

class ViewTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { isolateSettings(); }
    void cleanup() { cancelModalHandlers(); }

    void connectedProbeShowsItsStatusTextOnGreen() {
        auto following = Following::start();
        QVERIFY(following);
        auto& [probe, window, device] = *following;
        // One poll made by hand, so the test does not wait for the timer. This first tick connects
        // and reads the whole log.
        window.frame->view()->scheduler().runTick();
        QCOMPARE(device->status.load(), ConnectionStatus::Connected);
        QVERIFY(!device->rereadLog);
        // The busy sign stands for a whole read of the log, so its counter tells the tests how
        // many such reads took place. Shown and hidden must match, or the sign would stay up.
        QCOMPARE(window.busy.shown, 1);
        QCOMPARE(window.busy.hidden, 1);
        window.paintView();
        QCOMPARE(window.statusColour(), kGreen);
        QCOMPARE(window.statusText(), QString::fromStdString(device->statusText));
    }

    // Needs the document's log reading and the simulator's log.
    void selectedProbeLogFillsTheViewAfterTheFirstTick() {
        auto following = Following::start(kVariedLog);
        QVERIFY(following);
        auto& [probe, window, device] = *following;
        window.frame->view()->scheduler().runTick();
        const QStringList lines = linesOf(*window.doc);
        // Four lines of heading come before the records, so 20 records need at least 24 lines.
        QVERIFY2(lines.size() >= 4 + 20, qPrintable(QString::number(lines.size())));
        QVERIFY(lines[0].startsWith("Location: "));
        QVERIFY(lines[1].startsWith("S/N: 12345  Version: "));
        // The heading ends with a rule of exactly 57 equals signs.
        QCOMPARE(lines[3], QString(57, '='));
        window.paintView();
        QCOMPARE(window.statusColour(), kGreen);
        QVERIFY2(window.statusText().contains("Vac"), qPrintable(window.statusText()));
        QVERIFY(window.frame->view()->lastPaintCount() > 0);
    }

    // Needs the document's log reading: the failed read is what finds the probe gone.
    void probeFallingSilentShowsConnectFailedThenIsReadAnew() {
        auto following = Following::start(kVariedLog);
        QVERIFY(following);
        auto& [probe, window, device] = *following;
        CKerrovaView* view = window.frame->view();
        view->scheduler().runTick();
        const size_t wholeLog = window.doc->lines.size();
        QVERIFY(wholeLog > 4);
        // The busy counter is noted before the outage, so that exactly one more whole read can be
        // demanded after it.
        const int readsBefore = window.busy.shown;

        probe->pause();
        // Up to three ticks are allowed for the loss to be noticed, and the loop stops at the
        // first that shows it.
        for (int tick = 0; tick < 3 && window.statusText() != "Connect failed."; ++tick)
            view->scheduler().runTick();
        QCOMPARE(window.statusText(), QString("Connect failed."));
        QCOMPARE(window.statusColour(), kRed);
        // The old log must not stay on screen under a failed connection.
        QCOMPARE(window.doc->lines.size(), size_t(0));

        probe->resume();
        view->scheduler().runTick();
        QCOMPARE(device->status.load(), ConnectionStatus::Connected);
        QCOMPARE(window.busy.shown, readsBefore + 1);
        // At least as long as before, not equal: the probe may have logged more in the meantime.
        QVERIFY(window.doc->lines.size() >= wholeLog);
        QCOMPARE(window.statusColour(), kGreen);
    }

    void silentProbeShowsConnectFailedOnRedUntilItAnswers() {
        auto following = Following::start();
        QVERIFY(following);
        auto& [probe, window, device] = *following;
        // Paused before the first tick, so this is a connection that never came about, not one
        // that was lost.
        probe->pause();
        window.frame->view()->scheduler().runTick();
        QCOMPARE(device->status.load(), ConnectionStatus::ConnectFailed);
        QCOMPARE(window.statusText(), QString("Connect failed."));
        QCOMPARE(window.statusColour(), kRed);
        QCOMPARE(window.doc->lines.size(), size_t(0));
        // With no connection there is no log to read, so the busy sign must not flash up at each
        // failed attempt.
        QCOMPARE(window.busy.shown, 0);
        // Painting sets the status as well, so the message has to survive a paint and not just the
        // tick that produced it.
        window.paintView();
        QCOMPARE(window.statusText(), QString("Connect failed."));
        QCOMPARE(window.frame->view()->lastPaintCount(), 0);

        probe->resume();
        window.frame->view()->scheduler().runTick();
        QCOMPARE(device->status.load(), ConnectionStatus::Connected);
        QCOMPARE(window.busy.shown, 1);
        QCOMPARE(window.statusColour(), kGreen);
    }

    // Needs the simulator's --event-every and the document's incremental read.
    void newEventsAreAppended() {
        auto following = Following::start({"--records", "5", "--event-every", "1"});
        QVERIFY(following);
        auto& [probe, window, device] = *following;
        CKerrovaView* view = window.frame->view();
        view->scheduler().runTick();
        const size_t before = window.doc->lines.size();
        // Four heading lines and five records, so at least 9 before any new event.
        QVERIFY(before >= 4 + 5);
        // Polled until the simulator's next event shows (within a minute, so that a
        // broken run still ends).
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         view->scheduler().runTick();
                         return window.doc->lines.size() > before;
                     },
                     60000),
                 "no new event line");
        // Still the one whole read from the first tick: the new line was added to the lines
        // already there, without reading the log again from the start.
        QCOMPARE(window.busy.shown, 1);
    }

    // Needs the document's log reading and reading line.
    void celsiusToggleReadsTheLogAgainInTheNewUnit() {
        auto following = Following::start(kVariedLog);
        QVERIFY(following);
        auto& [probe, window, device] = *following;
        CKerrovaView* view = window.frame->view();
        view->scheduler().runTick();
        // In "Int: 77F" the first pattern finds "77F". A negative value after a space, such as "
        // -5C", is found from its digit on, since there is no word boundary between a space and a
        // minus sign; that is enough for a yes or no.
        const QRegularExpression fahrenheit("\\b-?\\d+F\\b"), celsius("\\b-?\\d+C\\b");
        QVERIFY(QString::fromStdString(device->statusText).contains(fahrenheit));

        window.frame->action(cmd::ViewCelsius)->trigger();
        view->scheduler().runTick();
        // One whole read from the first tick and one for the change of unit, because lines already
        // read hold values in the old unit.
        QCOMPARE(window.busy.shown, 2);
        QCOMPARE(window.frame->PendingViewRequest, request::None);
        const QString reading = QString::fromStdString(device->statusText);
        QVERIFY2(reading.contains(celsius) && !reading.contains(fahrenheit), qPrintable(reading));
        const QString log = linesOf(*window.doc).join('\n');
        QVERIFY2(!log.contains(fahrenheit), qPrintable(log));
    }

    void reloadRequestReadsTheWholeLogAgain() {
        auto following = Following::start();
        QVERIFY(following);
        auto& [probe, window, device] = *following;
        CKerrovaView* view = window.frame->view();
        view->scheduler().runTick();
        view->scheduler().runTick();
        // A document that is still empty after the first tick is read in whole again by the
        // second, so two reads are right in that case and one otherwise.
        QCOMPARE(window.busy.shown, 1 + (window.doc->lines.empty() ? 1 : 0));
        const int reads = window.busy.shown;
        window.frame->PendingViewRequest = request::ReloadLog;
        view->scheduler().runTick();
        QCOMPARE(window.busy.shown, reads + 1);
        // The request is used up by the tick that serves it; left standing, it would cause a whole
        // read on every later tick.
        QCOMPARE(window.frame->PendingViewRequest, request::None);
    }

    void suspendedDeviceIsNeitherReadNorRepainted() {
        auto following = Following::start();
        QVERIFY(following);
        auto& [probe, window, device] = *following;
        CKerrovaView* view = window.frame->view();
        view->scheduler().runTick();
        // Three known lines replace the log, so a read by the tick would show as a different
        // count.
        window.doc->clearLines();
        fillLines(*window.doc, 3);
        window.paintView();
        // Delivers the paints still pending, so that the counter installed below sees only those
        // caused by the tick.
        QCoreApplication::processEvents();
        const QString status = window.statusText();
        const int reads = window.busy.shown;

        device->suspend();
        PaintCounter counter(view->viewport());
        view->scheduler().runTick();
        // A repaint asked for by the tick would wait in the event queue; running the queue brings
        // it to the counter.
        QCoreApplication::processEvents();
        QCOMPARE(counter.paints, 0);
        // Suspending gives up the connection, and the tick must not open it again.
        QCOMPARE(device->status.load(), ConnectionStatus::NotConnected);
        QCOMPARE(window.doc->lines.size(), size_t(3));
        QCOMPARE(window.busy.shown, reads);
        QCOMPARE(window.statusText(), status);

        device->resume();
        // The next tick after resume connects by itself; nothing else has to be called.
        view->scheduler().runTick();
        QCOMPARE(device->status.load(), ConnectionStatus::Connected);
    }

    // Nothing calls runTick here, so the tick must come from the scheduler's own timer, served by
    // the dialog's event loop.
    void ticksArriveWhileAModalDialogIsOpen() {
        Window window;
        CKerrovaView* view = window.frame->view();
        QVERIFY(view->initialUpdate());
        int ticks = 0;
        // Connected before the dialog's accept below. Qt calls slots in the order of connection,
        // so the tick is counted before it closes the dialog.
        connect(&view->scheduler(), &PollScheduler::pollTicked, this, [&] { ++ticks; });
        QDialog dialog(window.frame.get());
        // A fallback after three intervals, so the test ends with a failed check instead of
        // hanging if no tick arrives.
        QTimer::singleShot(3 * CKerrovaView::kPollIntervalMs, &dialog, &QDialog::accept);
        connect(&view->scheduler(), &PollScheduler::pollTicked, &dialog, &QDialog::accept);
        dialog.exec();
        QVERIFY(ticks >= 1);
    }

    void logClearedPowerDownIsShownOnceOnTheNextPaint() {
        auto following = Following::start();
        QVERIFY(following);
        auto& [probe, window, device] = *following;
        CKerrovaView* view = window.frame->view();
        view->scheduler().runTick();
        window.doc->clearLines();
        fillLines(*window.doc, 5);
        const int reads = window.busy.shown;

        window.frame->PendingViewRequest = request::LogClearedPowerDown;
        // A marker text: as long as it is there, no paint has shown the message yet. The test uses
        // it further down to decide whether it has to paint itself.
        window.frame->setStatus("before", 1, 2, 3);
        // The poll leaves lines and status alone; the paint that follows it shows
        // the message (the poll runs on the worker, so that paint may come first).
        view->scheduler().runTick();
        QCOMPARE(window.doc->lines.size(), size_t(5));
        QCOMPARE(window.busy.shown, reads);
        if (window.statusText() == QString("before")) window.paintView();
        QCOMPARE(window.statusText(),
                 QString("Log has been cleared. Logging will continue in a few seconds."));
        QCOMPARE(window.statusColour(), kGreen);
        // The paint that shows the message also uses up the request, which is what limits it to
        // one showing.
        QCOMPARE(window.frame->PendingViewRequest, request::None);
        // The message takes the place of the log for that paint: no line is drawn, although the
        // document still holds five.
        QCOMPARE(view->lastPaintCount(), 0);

        // The second paint is an ordinary one again, with the probe's reading in the status bar
        // and all five lines.
        window.paintView();
        QCOMPARE(window.statusText(), QString::fromStdString(device->statusText));
        QCOMPARE(view->lastPaintCount(), 5);
    }

    void loggingSuspendedShowsRedAndNoLines() {
        auto following = Following::start();
        QVERIFY(following);
        auto& [probe, window, device] = *following;
        window.frame->view()->scheduler().runTick();
        window.doc->clearLines();
        fillLines(*window.doc, 5);
        window.doc->loggingSuspended = 1;
        window.paintView();
        QCOMPARE(window.statusText(),
                 QString("Log has been cleared. Logging will continue on next power on."));
        QCOMPARE(window.statusColour(), kRed);
        QCOMPARE(window.frame->view()->lastPaintCount(), 0);
        // The flag hides the lines without removing them, so they can be drawn again once it is
        // cleared.
        QCOMPARE(window.doc->lines.size(), size_t(5));
    }

    void loggingSuspendedHoldsTheSummary() {
        Window window;
        // Nothing is selected, so a tick would normally write the summary.
        window.addProbe(1);
        window.doc->loggingSuspended = 1;
        window.frame->view()->scheduler().runTick();
        QCOMPARE(window.doc->lines.size(), size_t(0));
        window.doc->loggingSuspended = 0;
        // No simulator is started for port 1. A single retry keeps the attempt short, and the
        // failed probe still gets its line in the summary.
        window.manager.deviceAt(0)->protocol.retries = 1;
        window.frame->view()->scheduler().runTick();
        QCOMPARE(window.doc->lines.size(), size_t(1));
    }

    // The flag belongs to the log that was on screen; going back to the summary must
    // not leave the summary held by it.
    void summaryCommandLetsTheSummaryRunAgain() {
        Window window;
        ProbeDevice* device = window.addProbe(1);
        device->protocol.retries = 1;
        window.select(device);
        window.doc->loggingSuspended = 1;
        window.frame->action(cmd::ManageSummary)->trigger();
        QCOMPARE(window.doc->loggingSuspended, 0);
        window.frame->view()->scheduler().runTick();
        // One line for the one registered probe: the view is back on the summary, and the tick was
        // not held.
        QCOMPARE(window.doc->lines.size(), size_t(1));
    }

    void summaryTickListsEveryProbeAndSavesTheList() {
        auto probe = SimProbe::start();
        QVERIFY(probe);
        auto silent = SimProbe::start();
        QVERIFY(silent);
        // Paused, not ended, so its port stays taken while no answer comes.
        silent->pause();
        Window window;
        window.addProbe(*probe);
        window.addProbe(*silent);
        // Marks the list as changed, so that the tick has a reason to save it; the flag must be
        // down again afterwards.
        window.manager.listChanged = true;
        window.frame->view()->scheduler().runTick();
        const QStringList lines = linesOf(*window.doc);
        QCOMPARE(lines.size(), 2);
        // The serial number 12345 is padded to eight digits.
        QVERIFY2(lines[0].startsWith(QString("127.0.0.1 %1 (00012345): ").arg(probe->port())),
                 qPrintable(lines[0]));
        // A probe that has not answered has no known serial number and is listed with zeros, so
        // its line keeps the same form as the others.
        QCOMPARE(lines[1], QString("127.0.0.1 %1 (00000000): Connect failed.").arg(silent->port()));
        QVERIFY(!window.manager.listChanged);
        QVERIFY(fileExists(window.dir.file(kDeviceListFile)));
        window.paintView();
        QCOMPARE(window.statusText(), QString("Summary"));
        QCOMPARE(window.statusColour(), kWhite);
        QCOMPARE(window.frame->view()->lastPaintCount(), 2);
        silent->resume();
    }

    // A tick of the summary draws again only the lines that changed: here the one
    // probe that answers (its clock moves on), not the silent ones.
    void summaryTickRedrawsOnlyTheLinesThatChanged() {
        auto probe = SimProbe::start();
        QVERIFY(probe);
        auto silent = SimProbe::start();
        QVERIFY(silent);
        silent->pause();
        Window window;
        // The silent simulator is added twice, around the one that answers. The line expected to
        // change is thus index 1, which a redraw starting at the top or running to the end could
        // not match.
        window.addProbe(*silent);
        window.addProbe(*probe);
        window.addProbe(*silent);
        CKerrovaView* view = window.frame->view();
        // Stopped so that the two ticks below are the only ones; one from the timer in between
        // could already have drawn the change.
        view->scheduler().pollTimer()->stop();
        QVERIFY(view->scheduler().runTick());
        window.paintView();
        QCOMPARE(view->lastPaintCount(), 3);
        QTest::qWait(1100);  // the probe's clock, at the end of its line, moves on
        QVERIFY(view->scheduler().runTick());
        // The tick only asks for the repaint, which arrives through the event loop, so the result
        // is awaited.
        QTRY_COMPARE_WITH_TIMEOUT(view->lastPaintCount(), 1, kEventWaitMs);
        QCOMPARE(view->lastPaintFirst(), 1);
        silent->resume();
    }

    // The rows differ in the environment variable alone: the same paint must lead to a prompt with
    // the factory folder and to none without it.
    void calibrationPromptComesOnceWithAFactoryFolder_data() {
        QTest::addColumn<bool>("factory");
        QTest::newRow("factory bench") << true;
        QTest::newRow("user's machine") << false;
    }
    void calibrationPromptComesOnceWithAFactoryFolder() {
        QFETCH(bool, factory);
        auto following = Following::start();
        QVERIFY(following);
        auto& [probe, window, device] = *following;
        if (factory)
            qputenv(kFactoryFolderVariable, window.dir.path().c_str());
        else
            qunsetenv(kFactoryFolderVariable);
        CKerrovaView* view = window.frame->view();
        int prompts = 0;
        bool openDuringPrompt = false;
        // Stands in for the real prompt, so no dialog opens. It notes the flag while it runs,
        // because the flag has to be up for the whole time the prompt is open.
        view->setCalibrationPrompt([&](ProbeDevice& target) {
            QVERIFY(&target == device);
            openDuringPrompt = view->scheduler().calibrationPromptOpen;
            ++prompts;
        });
        device->connect();
        window.paintView();
        QCOMPARE(window.doc->logSerialNumber, 1);
        // The paint raises the flag but does not prompt yet. The prompt follows from the event
        // loop, so no dialog is opened in the middle of painting.
        QCOMPARE(view->scheduler().calibrationPromptOpen, factory);
        QCoreApplication::processEvents();
        QCOMPARE(prompts, factory ? 1 : 0);
        QCOMPARE(openDuringPrompt, factory);
        QVERIFY(!view->scheduler().calibrationPromptOpen);
        // Another paint of the same probe must not ask again, so the count stays as it was.
        window.paintView();
        QCoreApplication::processEvents();
        QCOMPARE(prompts, factory ? 1 : 0);
        // The environment belongs to the whole process, so later tests would otherwise run with
        // the factory folder set.
        qunsetenv(kFactoryFolderVariable);
    }

    void openPromptHoldsBackTheWholeRead() {
        auto following = Following::start();
        QVERIFY(following);
        auto& [probe, window, device] = *following;
        device->connect();
        device->rereadLog = false;
        // The flag is set by hand, without a prompt, to look at its effect on the tick alone.
        window.frame->view()->scheduler().calibrationPromptOpen = true;
        window.frame->view()->scheduler().runTick();
        QCOMPARE(window.busy.shown, 0);
        window.frame->view()->scheduler().calibrationPromptOpen = false;
        // An empty document calls for a whole read, so once the flag is down the next tick has to
        // make exactly one.
        window.doc->clearLines();
        window.frame->view()->scheduler().runTick();
        QCOMPARE(window.busy.shown, 1);
    }

    void saveWritesTheExactLayout() {
        Window window;
        fillLines(*window.doc, 2);
        const QString summaryPath = QString::fromStdString(window.dir.file("summary.txt"));
        QVERIFY(window.frame->view()->saveToPath(summaryPath));
        // The file starts with the reading line and a blank line. No probe is selected, so the
        // reading is empty and the text begins with two line ends. They are CR LF on every
        // platform.
        QCOMPARE(readFile(summaryPath.toStdString()), std::string("\r\n\r\nline 0\r\nline 1\r\n"));
        // The path just used becomes the proposal for the next save.
        QCOMPARE(window.doc->defaultFileName, summaryPath.toStdString());

        ProbeDevice* device = window.addProbe(1);
        window.select(device);
        // The reading is set by hand, so the first line of the file is known without a connection.
        device->setStatusText("230Vac 60.0Hz Int: 77F  Ext: N/C at 01/02/2024 03:04:05 PM");
        const std::string path = window.dir.file("probe.txt");
        QVERIFY(window.frame->view()->saveToPath(QString::fromStdString(path)));
        QCOMPARE(readFile(path), device->statusText + "\r\n\r\nline 0\r\nline 1\r\n");
    }

    // The location is a Latin-1 text, whatever the user's locale.
    void saveDialogProposesALatin1LocationAsItIs() {
        Window window;
        // The literal is split because a hex escape takes in all hex digits that follow. In one
        // piece the "c" of "che" would be read as part of the escape.
        window.doc->defaultFileName =
            "K\xFC"
            "che.txt";
        auto dialog = window.frame->view()->makeSaveDialog();
        // Takes the last part of the path, since the dialog puts its folder in front. value(0)
        // gives an empty string when no file is selected, so the comparison fails instead of
        // crashing.
        QCOMPARE(dialog->selectedFiles().value(0).section('/', -1),
                 QString::fromUtf8("K\u00fcche.txt"));
    }

    // Both cases run through the Save command with its real dialogs, and check that the user is
    // told the reason and that what stood at the path is still there.
    void failedSaveIsToldWithItsReason() {
        struct Case {
            const char* name;
            // Makes what stands at the path; the reason the message must give.
            std::function<void(const std::string&)> make;
            QString reason;
        };
        const Case cases[] = {
            // Made read-only by the user: kept, and the user is told.
            {"log.txt",
             [](const std::string& p) {
                 writeFile(p, "kept\r\n");
                 ::chmod(p.c_str(), 0444);
             },
             QString::fromLocal8Bit(std::strerror(EACCES))},
            // A FIFO (or a device) is no file to replace.
            {"fifo.txt", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); },
             QStringLiteral("it is a FIFO, not a regular file; nothing was changed")},
        };
        for (const Case& c : cases) {
            Window window;
            fillLines(*window.doc, 1);
            const std::string kept = window.dir.file(c.name);
            c.make(kept);
            // lstat looks at the entry itself and does not follow a link. Comparing the inode
            // afterwards shows that no new file was put in its place under the same name.
            struct stat before {};
            ::lstat(kept.c_str(), &before);
            const QString path = QString::fromStdString(kept);
            window.doc->defaultFileName = kept;
            QString told;
            onModal([&told, path](QWidget* widget) {
                auto* dialog = static_cast<QFileDialog*>(widget);
                // The dialog lists its folder in the background; wait for it to settle.
                QTRY_COMPARE_WITH_TIMEOUT(dialog->selectedFiles().value(0), path, kEventWaitMs);
                // The message box comes up only after the file dialog has closed, so its handler
                // is registered from inside the first one, before done() lets the save go on.
                onModal([&told](QWidget* box) {
                    told = static_cast<QMessageBox*>(box)->text();
                    box->close();
                });
                // done() is protected in QFileDialog but public in QDialog, so the call goes
                // through the base class. It is virtual and still reaches the file dialog's own
                // version.
                static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
            });
            window.frame->action(cmd::FileSave)->trigger();
            QVERIFY2(told.contains(QStringLiteral("Cannot save")) &&
                         told.contains(QString::fromLatin1(c.name)),
                     qPrintable(told));
            QVERIFY2(told.contains(c.reason), qPrintable(told));
            struct stat after {};
            ::lstat(kept.c_str(), &after);
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_mode, before.st_mode);
            // Content is read back for a regular file only: opening the FIFO for reading would
            // block until a writer came.
            if (S_ISREG(after.st_mode)) QCOMPARE(readFile(kept), std::string("kept\r\n"));
        }
    }

    // The window's saved log is the command-line client's, byte for byte, whatever
    // locale the toolkit took from LANG.
    void savedLogIsTheCommandLineClientsInACommaDecimalLocale() {
        std::string why;
        const std::string comma = commaDecimalLocale(why);
        // Without an installed locale that writes a decimal comma the test would prove nothing, so
        // it is skipped with the reason.
        if (comma.empty()) QSKIP(why.c_str());
        auto following = Following::start(kVariedLog);
        QVERIFY(following);
        auto& [probe, window, device] = *following;
        QVERIFY(std::setlocale(LC_ALL, comma.c_str()) != nullptr);
        // A failing check returns from the test at once. The destructor puts the "C" locale back
        // on that way out too, so later tests do not run with the comma.
        struct Restore {
            ~Restore() { std::setlocale(LC_ALL, "C"); }
        } restore;
        QVERIFY(window.frame->view()->scheduler().runTick());
        const std::string mine = window.dir.file("window.txt");
        QVERIFY(window.frame->view()->saveToPath(QString::fromStdString(mine)));
        const std::string theirs = window.dir.file("cli.txt");
        // The client runs in the temporary folder and gets the same locale through LANG, so both
        // programs face the decimal comma.
        const CommandResult cli = runCommand(
            "cd " + window.dir.path() + " && LANG=" + comma + " " + builtProgram("kerrova-cli") +
            " save 127.0.0.1:" + std::to_string(probe->port()) + " " + theirs);
        QVERIFY2(cli.exitCode == 0, cli.err.c_str());
        // The reading line holds the probe's clock, which runs on between the two.
        const std::string saved = readFile(mine);
        // Cuts off everything before the first line end, which is the reading line. A text with no
        // line end makes substr throw, since find then gives npos.
        auto afterReading = [](const std::string& text) { return text.substr(text.find("\r\n")); };
        QCOMPARE(afterReading(saved), afterReading(readFile(theirs)));
        // The pattern wants a point in the frequency, so "60.0Hz" fits and "60,0Hz" does not. This
        // checks the form of the line that the comparison above leaves out.
        const QRegularExpression reading(QStringLiteral(
            R"(^\d+Vac \d+\.\dHz Int: -?\d+F  Ext: (-?\d+F|N/C) at \d\d/\d\d/\d{4} \d\d:\d\d:\d\d [AP]M\r\n\r\n)"));
        QVERIFY2(reading.match(QString::fromLatin1(saved.c_str())).hasMatch(), saved.c_str());
        // Also a number with decimals, this time from the log itself, where a comma would show if
        // the locale had got through.
        QVERIFY(saved.find("Frequency limits:61.0/59.0") != std::string::npos);
    }

    void saveDialogProposesTheNameAndDefaultExtension() {
        Window window;
        window.doc->defaultFileName = "Basement.txt";
        auto dialog = window.frame->view()->makeSaveDialog();
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->nameFilters(), QStringList({"Text Files (*.txt)", "All Files (*.*)"}));
        QCOMPARE(dialog->defaultSuffix(), QString("bcr"));
        // The dialog itself does not ask before an existing file is overwritten.
        QVERIFY(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        // The name already has an extension, so the default one is not added to it.
        QCOMPARE(dialog->selectedFiles().value(0).section('/', -1), QString("Basement.txt"));
    }

    void saveTakesTheProposedNameWithTheDefaultExtension() {
        Window window;
        fillLines(*window.doc, 1);
        // A name without an extension, so that the dialog has to add ".bcr" to its proposal.
        const QString proposed = QString::fromStdString(window.dir.file("Basement"));
        window.doc->defaultFileName = proposed.toStdString();
        QString offered;
        onModal([&offered, proposed](QWidget* widget) {
            auto* dialog = static_cast<QFileDialog*>(widget);
            // The dialog lists its folder in the background; wait for it to settle.
            QTRY_COMPARE_WITH_TIMEOUT(dialog->selectedFiles().value(0), proposed + ".bcr",
                                      kEventWaitMs);
            offered = dialog->selectedFiles().value(0);
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        });
        window.frame->action(cmd::FileSaveAs)->trigger();
        QCOMPARE(offered, proposed + ".bcr");
        // The document remembers the name with the extension, which is the name of the file
        // actually written, not the one first proposed.
        QCOMPARE(QString::fromStdString(window.doc->defaultFileName), proposed + ".bcr");
        QCOMPARE(readFile(window.doc->defaultFileName), std::string("\r\n\r\nline 0\r\n"));
    }

    void printPagesHoldWholeLines_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<QList<int>>("pages");
        QTest::newRow("100 at 45") << 100 << QList<int>{45, 45, 10};
        QTest::newRow("exactly one page") << 45 << QList<int>{45};
        QTest::newRow("one over") << 46 << QList<int>{45, 1};
        QTest::newRow("empty") << 0 << QList<int>{};
    }
    void printPagesHoldWholeLines() {
        QFETCH(int, lines);
        QFETCH(QList<int>, pages);
        // 45 lines of 20 pixels fit a page of 919 pixels; the 46th would not.
        const PrintLayout layout = PrintLayout::make(lines, 919, 20);
        QCOMPARE(layout.linesPerPage, 45);
        QCOMPARE(layout.pageCount(), int(pages.size()));
        for (int page = 1; page <= pages.size(); ++page) {
            QCOMPARE(layout.linesOnPage(page), pages[page - 1]);
            QCOMPARE(layout.firstLine(page), (page - 1) * 45);
        }
        // Pages outside the range hold no lines, both after the last one and before the first. For
        // the empty document this asks for page 1.
        QCOMPARE(layout.linesOnPage(int(pages.size()) + 1), 0);
        QCOMPARE(layout.linesOnPage(0), 0);
    }

    void lineTallerThanThePageGivesNoPage() {
        // 15 / 20 gives no whole line per page. The page count must then be 0, and must not come
        // from a division by that zero.
        QCOMPARE(PrintLayout::make(10, 15, 20).pageCount(), 0);
    }

    void printsADocumentToPdf() {
        Window window;
        fillLines(*window.doc, 100);
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        const std::string path = window.dir.file("log.pdf");
        printer.setOutputFileName(QString::fromStdString(path));
        window.frame->view()->print(&printer);
        const std::string pdf = readFile(path);
        QVERIFY(pdf.rfind("%PDF", 0) == 0);
        // Made for the printer, because the line height counts in the printer's pixels, which are
        // much finer than the screen's.
        QFont font(window.frame->view()->font(), &printer);
        const int lineHeight = QFontMetrics(font, &printer).lineSpacing();
        const int expected = PrintLayout::make(100, printer.height(), lineHeight).pageCount();
        // With a single page the count below could not show that the document is split at all.
        QVERIFY(expected >= 2);
        // A PDF also has a "/Type /Pages" node that groups the pages. The class after "Page" rules
        // it out, so only the sheets themselves are counted.
        const QRegularExpression page("/Type\\s*/Page[^s]");
        QCOMPARE(int(QString::fromLatin1(pdf.data(), qsizetype(pdf.size())).count(page)), expected);
    }

    void printPageCountFollowsTheLines() {
        Window window;
        fillLines(*window.doc, 100);
        QPrinter printer(QPrinter::HighResolution);
        QFont font(window.frame->view()->font(), &printer);
        const int lineHeight = QFontMetrics(font, &printer).lineSpacing();
        // The count is worked out from the printer's metrics alone, without printing, and must
        // agree with the layout that printing uses.
        QCOMPARE(window.frame->view()->pageCount(&printer),
                 PrintLayout::make(100, printer.height(), lineHeight).pageCount());
    }

    void rangePastTheLastPagePrintsNoSheet() {
        Window window;
        fillLines(*window.doc, 3);
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        const std::string path = window.dir.file("past.pdf");
        printer.setOutputFileName(QString::fromStdString(path));
        // Three lines do not reach a fifth page, so the chosen range contains nothing to print.
        printer.setFromTo(5, 6);
        window.frame->view()->print(&printer);
        // No file at all is expected, not an empty one: the range has to be checked before any
        // output is begun.
        QVERIFY(!fileExists(path));
    }

    void emptyDocumentPrintsNothing() {
        Window window;
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        const std::string path = window.dir.file("empty.pdf");
        printer.setOutputFileName(QString::fromStdString(path));
        window.frame->view()->print(&printer);
        QVERIFY(!fileExists(path));
    }

    void scrollRangeReachesTheLastOf100000Lines() {
        Window window;
        fillLines(*window.doc, 100000);
        CKerrovaView* view = window.frame->view();
        view->initialUpdate();
        // Stopped before the lines are measured: with no probe selected, a tick would put the
        // summary in place of these lines.
        view->scheduler().pollTimer()->stop();
        QScrollBar* bar = view->verticalScrollBar();
        const int height = view->lineHeight();
        // The bar counts pixels and its maximum is the top of the last screenful. With lines of 15
        // pixels and a viewport of 300, the maximum is 1500000 - 300 = 1499700.
        QCOMPARE(bar->maximum() + view->viewport()->height(), 100000 * height);
        QCOMPARE(bar->singleStep(), height);
        QCOMPARE(bar->pageStep(), view->viewport()->height());
        bar->setValue(bar->maximum());
        window.paintView();
        QCOMPARE(view->lastPaintFirst() + view->lastPaintCount(), 100000);
    }

    void paintDrawsOnlyTheExposedLines() {
        Window window;
        fillLines(*window.doc, 1000000);
        CKerrovaView* view = window.frame->view();
        view->initialUpdate();
        view->scheduler().pollTimer()->stop();
        view->verticalScrollBar()->setValue(500000 * view->lineHeight());
        window.paintView();
        QCOMPARE(view->lastPaintFirst(), 500000);
        // One more than the whole lines that fit, for the line cut off at the bottom: 310 pixels
        // at 15 per line show 20 whole lines and a part of the 21st.
        QVERIFY(view->lastPaintCount() <= view->viewport()->height() / view->lineHeight() + 1);
        QVERIFY(view->lastPaintCount() >= view->viewport()->height() / view->lineHeight());
    }
};

QTEST_MAIN(ViewTest)
#include "test_gui_view.moc"
