#pragma once

#include <QString>
#include <QStringList>
#include <memory>

namespace kerrova {

class CKerrovaDoc;
class CMainFrame;
class DemoSession;
struct StartOptions;

// The program's start-up and shutdown around the one document, frame and view.
class CKerrovaApp {
  public:
    CKerrovaApp();
    ~CKerrovaApp();
    CKerrovaApp(const CKerrovaApp&) = delete;
    CKerrovaApp& operator=(const CKerrovaApp&) = delete;

    // Reads the command line (StartOptions), then starts up. False ends the program.
    bool initInstance(const QStringList& arguments);
    // Starts up with options already read: builds the document (which loads the
    // settings), the frame and the view, starts the poll timer and shows the window.
    bool startUp(const StartOptions& options);
    // The exit code for a start-up that failed.
    int failureCode() const { return failureCode_; }

    CKerrovaDoc* document() const { return doc_.get(); }
    CMainFrame* mainFrame() const { return frame_.get(); }
    DemoSession* demo() const { return demo_.get(); }

  private:
    // After tickCount polls (2 by default: the first reads, the second shows a
    // settled window).
    void takeScreenshotLater(const QString& path, int tickCount);

    std::unique_ptr<DemoSession> demo_;
    std::unique_ptr<CKerrovaDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
    int failureCode_ = 1;
};

}  // namespace kerrova
