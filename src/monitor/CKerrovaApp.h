#pragma once

#include <QString>
#include <QStringList>
#include <memory>

namespace kerrova {

class CKerrovaDoc;
class CMainFrame;
class DemoSession;

// The program's start-up and shutdown around the one document, frame and view.
class CKerrovaApp {
  public:
    CKerrovaApp();
    ~CKerrovaApp();
    CKerrovaApp(const CKerrovaApp&) = delete;
    CKerrovaApp& operator=(const CKerrovaApp&) = delete;

    // Builds the document (which loads the settings), the frame and the view, starts
    // the poll timer and shows the window. False ends the program.
    //   --demo               a simulated probe in a fresh folder
    //   --follow N           selects the Nth device (from 1) at start
    //   --screenshot FILE    saves the window as PNG after the second tick, then quits
    //   --screenshot-ticks N after the Nth tick instead
    //   --chart              View > Chart checked at start
    bool initInstance(const QStringList& arguments);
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
