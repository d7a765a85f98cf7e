#pragma once

#include <QObject>
#include <QString>

#include "document/CKerrovaDoc.h"

class QAction;
class QMenu;
class QWidget;

namespace kerrova {

class ReadingsChart;

// The chart and the exports as the main window offers them: View > Chart (off at
// start), File > Export CSV... (the followed probe's log) and File > Export Readings
// CSV (the chart's samples). The window hands it each tick's reading.
class ChartCommands : public QObject {
    Q_OBJECT
  public:
    ChartCommands(CKerrovaDoc& doc, QWidget* window);
    ~ChartCommands() override;

    void addExportItems(QMenu* fileMenu);
    void addViewItem(QMenu* viewMenu);
    // The chart, hidden until View > Chart is checked; it goes under the log.
    QWidget* createChart(QWidget* parent);

    // After every tick, on the window's thread: keeps the followed probe's reading
    // and shows the chart only while a probe is followed.
    void onTick();
    void onPollGivenUp();

    // The exports without their file dialog; false when the file could not be written.
    bool exportLogCsv(const QString& path) const;
    bool exportReadingsCsv(const QString& path) const;

    QAction* chartAction() const { return chartAction_; }
    QAction* exportLogAction() const { return exportLog_; }
    QAction* exportReadingsAction() const { return exportReadings_; }
    ReadingsChart* chart() const { return chart_; }

  private:
    // The location of the log shown, read while the poll worker may write it.
    QString locationText() const;
    void updateVisibility();
    void updateExportItems();
    // Asks for a path (a name without extension gets ".csv"); empty when cancelled.
    QString askPath(const QString& title, const QString& proposed);
    void onExportLog();
    void onExportReadings();

    CKerrovaDoc& doc_;
    QWidget* window_;
    ReadingsChart* chart_ = nullptr;
    QAction* chartAction_ = nullptr;
    QAction* exportLog_ = nullptr;
    QAction* exportReadings_ = nullptr;
};

}  // namespace kerrova
