/*
 * Turns the command line into a running program. initInstance() parses it and stops for an error
 * or for help; otherwise startUp() builds the demo if asked for, then the document, the frame and
 * the polling, each resting on the one before. The window is shown once polling has started.
 */
#include "monitor/CKerrovaApp.h"

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>

#include "demo/DemoSession.h"
#include "document/CKerrovaDoc.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"
#include "monitor/ChartCommands.h"
#include "monitor/DialogRecover.h"
#include "monitor/StartOptions.h"
#include "resources/Strings.h"

namespace kerrova {

// Defined here, where the classes held by unique_ptr are complete; the header only declares them.
CKerrovaApp::CKerrovaApp() = default;

// The view and its timer go first, then the document; the demo's probe last.
CKerrovaApp::~CKerrovaApp() {
    frame_.reset();
    doc_.reset();
    demo_.reset();
}

bool CKerrovaApp::initInstance(const QStringList& arguments) {
    StartOptions options;
    QString error;
    if (!parseStartOptions(arguments, options, error)) {
        std::fprintf(stderr, "kerrova: %s\n%s", qPrintable(error), kStartUsage);
        QMessageBox::critical(nullptr, text::AppTitle, error);
        // Exit codes: 2 for a bad command line, 0 for help, and the initial 1 for a start-up that
        // fails later.
        failureCode_ = 2;
        return false;
    }
    if (options.help) {
        std::fputs(kStartUsage, stdout);
        failureCode_ = 0;
        return false;
    }
    return startUp(options);
}

bool CKerrovaApp::startUp(const StartOptions& options) {
    // These names come before the document, whose constructor loads the settings.
    QCoreApplication::setOrganizationName(text::SettingsOrganization);
    QCoreApplication::setApplicationName(text::SettingsApplication);
    std::string folder = ".";
    if (options.demo) {
        demo_ = std::make_unique<DemoSession>();
        if (!demo_->start()) {
            QMessageBox::critical(nullptr, text::AppTitle, demo_->error());
            return false;
        }
        folder = demo_->folder().toStdString();
    }

    doc_ = std::make_unique<CKerrovaDoc>(DeviceManager::instance(), folder);
    frame_ = std::make_unique<CMainFrame>(*doc_);
    if (options.follow > 0) {
        DeviceManager& manager = doc_->manager();
        // The option counts from 1 and the manager from 0, so 3 asks for deviceAt(2). With 0, or
        // when no device is found, the start goes on without this step.
        if (ProbeDevice* device = manager.deviceAt(options.follow - 1)) {
            device->rereadLog = true;
            manager.current = device;
            frame_->updateProbeMenu();
        }
    }
    if (!frame_->view()->initialUpdate()) return false;
    if (options.chart) frame_->chartCommands()->chartAction()->setChecked(true);
    if (!options.screenshot.isEmpty())
        takeScreenshotLater(options.screenshot, std::max(1, options.screenshotTicks));
    frame_->show();
    frame_->repaint();
    if (options.update) openUpdateDialogAtStart(*frame_, options.follow > 0);
    return true;
}

void CKerrovaApp::takeScreenshotLater(const QString& path, int tickCount) {
    // Shared because the connection keeps its own copy of the lambda. With 2, the first tick
    // leaves 1 and returns; the second reaches 0, saves the picture and quits.
    auto ticks = std::make_shared<int>(tickCount);  // polls still to come
    CMainFrame* frame = frame_.get();
    QObject::connect(&frame->view()->scheduler(), &PollScheduler::pollTicked, frame,
                     [frame, ticks, path] {
                         if (--*ticks > 0) return;
                         frame->repaint();
                         frame->grab().save(path, "PNG");
                         QCoreApplication::quit();
                     });
}

}  // namespace kerrova
