#include "monitor/CKerrovaApp.h"

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QPixmap>

#include "demo/DemoSession.h"
#include "document/CKerrovaDoc.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"
#include "monitor/ChartCommands.h"
#include "resources/Strings.h"

namespace kerrova {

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
    const QCommandLineOption chart(QStringLiteral("chart"),
                                   QStringLiteral("Start with View > Chart checked."));
    const QCommandLineOption screenshotTicks(QStringLiteral("screenshot-ticks"),
                                             QStringLiteral("Polls before the screenshot (2)."),
                                             QStringLiteral("N"), QStringLiteral("2"));
    parser.addOptions({demo, follow, screenshot, chart, screenshotTicks});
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
    if (parser.isSet(chart)) frame_->chartCommands()->chartAction()->setChecked(true);
    if (parser.isSet(screenshot))
        takeScreenshotLater(parser.value(screenshot),
                            std::max(1, parser.value(screenshotTicks).toInt()));
    frame_->show();
    frame_->repaint();
    return true;
}

void CKerrovaApp::takeScreenshotLater(const QString& path, int tickCount) {
    auto ticks = std::make_shared<int>(tickCount);  // polls still to come
    CMainFrame* frame = frame_.get();
    QObject::connect(frame->view(), &CKerrovaView::pollTicked, frame, [frame, ticks, path] {
        if (--*ticks > 0) return;
        frame->repaint();
        frame->grab().save(path, "PNG");
        QCoreApplication::quit();
    });
}

}  // namespace kerrova
