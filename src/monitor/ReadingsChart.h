#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

#include "document/CKerrovaDoc.h"
#include "document/ReadingHistory.h"

class QAreaSeries;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace kerrova {

// The followed probe's voltage, frequency and temperatures since it was selected,
// one sample per tick, in three panes over a shared time line: each quantity with
// its alarm range from the log header as a band, gaps where the probe did not
// answer, and the log's events as markers on the time line (hovering one shows its
// log line).
class ReadingsChart : public QWidget {
    Q_OBJECT
  public:
    explicit ReadingsChart(const CKerrovaDoc& doc, QWidget* parent = nullptr);
    ~ReadingsChart() override;

    // Keeps the tick's reading, then redraws if shown.
    void addSample(const LastReading& reading);
    // Redraws from the selected probe's samples, the log header and events, and the
    // temperature unit.
    void refresh();

    const ReadingHistory& history() const { return history_; }
    // Samples of the selected probe (0 in summary mode).
    size_t sampleCount() const;
    // Points drawn for the voltage line (its segments together), for the tests.
    int voltagePointCount() const;
    int eventMarkerCount() const;

  protected:
    void showEvent(QShowEvent* event) override;
    // The lines are drawn for the plot's width: a new width draws them again.
    void resizeEvent(QResizeEvent* event) override;

  private:
    // One pane: a chart with a time axis and a value axis.
    struct Pane {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QDateTimeAxis* time = nullptr;
        QValueAxis* values = nullptr;
        QAreaSeries* band = nullptr;
        QLineSeries* bandHigh = nullptr;
        QLineSeries* bandLow = nullptr;
    };
    // A quantity's line, one series per stretch without a gap.
    struct Line {
        Pane* pane = nullptr;
        QString name;
        QColor colour;
        std::vector<QLineSeries*> segments;
    };

    void makePane(Pane& pane, const QString& unit);
    void makeLine(Line& line, Pane* pane, const QString& name, const QColor& colour);
    QLineSeries* segment(Line& line, size_t index);
    void drawLine(Line& line, const SampleRing& ring, Quantity quantity, bool celsius);
    void drawBand(Pane& pane, const LogHeader::Limits& limits, double scale, bool temperature,
                  qint64 from, qint64 to);
    void drawMarkers(qint64 from, qint64 to);
    void clearAll();
    void fitValues(Pane& pane, const std::vector<const Line*>& lines,
                   const LogHeader::Limits& limits, double scale, bool temperature);
    double limitValue(int32_t raw, double scale, bool temperature) const;
    void onMarkerHovered(const QPointF& point, bool state);

    const CKerrovaDoc& doc_;
    ReadingHistory history_;
    Pane voltagePane_, frequencyPane_, temperaturePane_;
    Line voltage_, frequency_, internal_, external_;
    QScatterSeries* markers_ = nullptr;
    QStringList markerTexts_;
    QList<QPointF> markerPoints_;
    bool celsius_ = false;
};

}  // namespace kerrova
