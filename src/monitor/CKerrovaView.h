#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/CKerrovaDoc.h"
#include "monitor/PollScheduler.h"
#include "monitor/PrintLayout.h"

class QFileDialog;
class QPainter;
class QPrinter;

namespace kerrova {

class CMainFrame;

// The scrolling view of the document's lines: it paints, scrolls, prints and saves
// them. Its poll scheduler runs the polls and the Probe operations' series; the
// view repaints when the scheduler says the lines changed.
class CKerrovaView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    static constexpr int kPollIntervalMs = PollScheduler::kPollIntervalMs;

    CKerrovaView(CKerrovaDoc& doc, CMainFrame& frame, QWidget* parent = nullptr);
    ~CKerrovaView() override;

    // Sets the scroll range and (re)starts the poll timer. False when no timer runs.
    bool initialUpdate();
    PollScheduler& scheduler() { return *scheduler_; }

    // Height of one line on the screen.
    int lineHeight() const;
    // The lines the last paint drew: the first one's index and how many (over all the
    // parts of the view it drew).
    int lastPaintFirst() const { return lastPaintFirst_; }
    int lastPaintCount() const { return lastPaintCount_; }

    // Prints the lines, whole lines per page, in the printer's page range.
    void print(QPrinter* printer);
    // Pages the lines take on this printer.
    int pageCount(QPrinter* printer) const;
    // The save dialog, set up with the proposed name, filter and default extension.
    std::unique_ptr<QFileDialog> makeSaveDialog();
    // File > Save and Save As: asks for a path, then saves there.
    void onSave();
    // Makes the path the document's default file name and writes the file in one step.
    bool saveToPath(const QString& path);

    // Runs the calibration dialog for a device; that dialog installs itself here.
    void setCalibrationPrompt(std::function<void(ProbeDevice&)> prompt) {
        calibrationPrompt_ = std::move(prompt);
    }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    PrintLayout printLayout(QPrinter* printer) const;
    // Repaints when a long read has added lines since the last look.
    void showGrowingLines();
    void repaintAll();
    void updateScrollRange();
    void showDeviceStatus(const ProbeDevice& device);
    // The status part of painting a device; false when no lines are to be drawn.
    bool paintDeviceStatus(ProbeDevice& device);
    void offerCalibration(ProbeDevice& device);
    void drawLines(QPainter& painter, int firstY, int lastY, int lineHeight, int originY);

    CKerrovaDoc& doc_;
    CMainFrame& frame_;
    PollScheduler* scheduler_;
    size_t shownLineCount_ = 0;
    // The summary's lines as the last tick left them.
    std::vector<std::string> shownSummary_;
    std::function<void(ProbeDevice&)> calibrationPrompt_;
    int lastPaintFirst_ = 0;
    int lastPaintCount_ = 0;
    // The path of the last save, as the file system names it.
    std::string savedPath_;
};

}  // namespace kerrova
