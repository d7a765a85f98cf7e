#include "monitor/CKerrovaApp.h"

#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QPixmap>

#include "demo/DemoSession.h"
#include "document/CKerrovaDoc.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"
#include "monitor/DialogRecover.h"
#include "resources/FirmwareStrings.h"
#include "resources/Strings.h"

namespace kerrova {

namespace {
// Ticks before a screenshot: the first reads, the second shows a settled window.
constexpr int kScreenshotTicks = 2;
}  // namespace

CKerrovaApp::CKerrovaApp() = default;

// The view and its timer go first, then the document; the demo's probe last.
CKerrovaApp::~CKerrovaApp() {
    frame_.reset();
    doc_.reset();
    demo_.reset();
}

bool CKerrovaApp::initInstance(const QStringList& arguments) {
    QCoreApplication::setOrganizationName(text::SettingsOrganization);
    QCoreApplication::setApplicationName(text::SettingsApplication);

    QCommandLineParser parser;
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Follow a simulated probe."));
    const QCommandLineOption follow(QStringLiteral("follow"), QStringLiteral("Select device N."),
                                    QStringLiteral("N"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Save the window to FILE and quit."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption update(QStringLiteral("update"), text::UpdateOption);
    parser.addOptions({demo, follow, screenshot, update});
    parser.addHelpOption();
    if (!parser.parse(arguments)) {
        QMessageBox::critical(nullptr, text::AppTitle, parser.errorText());
        failureCode_ = 2;
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        failureCode_ = 0;
        return false;
    }

    std::string folder = ".";
    if (parser.isSet(demo)) {
        demo_ = std::make_unique<DemoSession>();
        if (!demo_->start()) {
            QMessageBox::critical(nullptr, text::AppTitle, demo_->error());
            return false;
        }
        folder = demo_->folder().toStdString();
    }

    doc_ = std::make_unique<CKerrovaDoc>(DeviceManager::instance(), folder);
    frame_ = std::make_unique<CMainFrame>(*doc_);
    if (parser.isSet(follow)) {
        DeviceManager& manager = doc_->manager();
        if (ProbeDevice* device = manager.deviceAt(parser.value(follow).toInt() - 1)) {
            device->rereadLog = true;
            manager.current = device;
            frame_->updateProbeMenu();
        }
    }
    if (!frame_->view()->initialUpdate()) return false;
    if (parser.isSet(screenshot)) takeScreenshotLater(parser.value(screenshot));
    frame_->show();
    frame_->repaint();
    if (parser.isSet(update)) openUpdateDialogAtStart(*frame_, parser.isSet(follow));
    return true;
}

void CKerrovaApp::takeScreenshotLater(const QString& path) {
    auto ticks = std::make_shared<int>(0);
    CMainFrame* frame = frame_.get();
    QObject::connect(frame->view(), &CKerrovaView::pollTicked, frame, [frame, ticks, path] {
        if (++*ticks < kScreenshotTicks) return;
        frame->repaint();
        frame->grab().save(path, "PNG");
        QCoreApplication::quit();
    });
}

}  // namespace kerrova
