/*
 * Plots the current probe's voltage, frequency and two temperatures over time in three stacked
 * panes, with alarm ranges as bands and log events as markers. addSample puts readings into
 * history_, and refresh redraws everything from the probe's ring, so a chart that was hidden
 * catches up when shown. The steps in refresh depend on each other: the lines come first,
 * fitValues reads their drawn points to set the value axes, and drawMarkers then puts its markers
 * at the top of the voltage axis. A line is split into stretches, one series each, so that gaps
 * stay open.
 */
#include "monitor/ReadingsChart.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <limits>

#include "protocol/Timestamp.h"

namespace kerrova {

namespace {

// The shortest time span shown.
constexpr qint64 kMinimumSpanMs = 60 * 1000;
// A floor for narrow plots or ones not yet laid out, whose width would give few slots or none.
constexpr int kMinimumSlots = 50;

QColor bandColour() {
    return QColor(0, 160, 0, 40);
}

// Works only after the series was added to the chart, since the legend has no marker for it
// before.
void hideFromLegend(QChart* chart, QAbstractSeries* series) {
    for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setVisible(false);
}

}  // namespace

ReadingsChart::ReadingsChart(const CKerrovaDoc& doc, QWidget* parent) : QWidget(parent), doc_(doc) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    makePane(voltagePane_, QStringLiteral("Vac"));
    makePane(frequencyPane_, QStringLiteral("Hz"));
    makePane(temperaturePane_, QStringLiteral("\u00b0F"));
    for (Pane* pane : {&voltagePane_, &frequencyPane_, &temperaturePane_})
        layout->addWidget(pane->view, 1);
    makeLine(voltage_, &voltagePane_, QStringLiteral("Voltage"), QColor(0, 70, 200));
    makeLine(frequency_, &frequencyPane_, QStringLiteral("Frequency"), QColor(120, 0, 160));
    makeLine(internal_, &temperaturePane_, QStringLiteral("Internal"), QColor(200, 90, 0));
    makeLine(external_, &temperaturePane_, QStringLiteral("External"), QColor(0, 140, 140));

    markers_ = new QScatterSeries();
    markers_->setName(QStringLiteral("Events"));
    markers_->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    markers_->setMarkerSize(9);
    markers_->setColor(QColor(220, 0, 0));
    markers_->setBorderColor(QColor(120, 0, 0));
    voltagePane_.chart->addSeries(markers_);
    markers_->attachAxis(voltagePane_.time);
    markers_->attachAxis(voltagePane_.values);
    connect(markers_, &QScatterSeries::hovered, this, &ReadingsChart::onMarkerHovered);
    setMinimumHeight(300);
}

// Nothing to delete by hand: series and axes belong to their chart, the chart to its view, and the
// views and layout to this widget.
ReadingsChart::~ReadingsChart() = default;

void ReadingsChart::makePane(Pane& made, const QString& unit) {
    made.chart = new QChart();
    made.chart->setMargins(QMargins(2, 2, 2, 2));
    made.chart->setBackgroundRoundness(0);
    made.chart->legend()->setAlignment(Qt::AlignRight);
    made.time = new QDateTimeAxis();
    made.time->setFormat(QStringLiteral("hh:mm:ss"));
    made.time->setTickCount(6);
    made.values = new QValueAxis();
    made.values->setTitleText(unit);
    made.values->setLabelFormat(QStringLiteral("%.1f"));
    made.values->setTickCount(4);
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    for (QAbstractAxis* axis :
         {static_cast<QAbstractAxis*>(made.time), static_cast<QAbstractAxis*>(made.values)}) {
        axis->setLabelsFont(small);
        axis->setTitleFont(small);
    }
    made.chart->legend()->setFont(small);
    made.chart->addAxis(made.time, Qt::AlignBottom);
    made.chart->addAxis(made.values, Qt::AlignLeft);

    // The area does not own its edges: the chart does, so they go with it.
    made.bandHigh = new QLineSeries(made.chart);
    made.bandLow = new QLineSeries(made.chart);
    made.band = new QAreaSeries(made.bandHigh, made.bandLow);
    made.band->setName(QStringLiteral("Alarm limits"));
    made.band->setColor(bandColour());
    made.band->setBorderColor(QColor(0, 160, 0, 120));
    made.chart->addSeries(made.band);
    made.band->attachAxis(made.time);
    made.band->attachAxis(made.values);

    made.view = new QChartView(made.chart, this);
    made.view->setRenderHint(QPainter::Antialiasing, true);
    made.view->setMinimumHeight(100);
}

void ReadingsChart::makeLine(Line& line, Pane* pane, const QString& name, const QColor& colour) {
    line.pane = pane;
    line.name = name;
    line.colour = colour;
    segment(line, 0);
}

// The index-th stretch of a line; stretches after the first stay out of the legend.
QLineSeries* ReadingsChart::segment(Line& line, size_t index) {
    // Makes what is missing up to index and keeps it for later drawings; no series is removed
    // again.
    while (line.segments.size() <= index) {
        auto* series = new QLineSeries();
        series->setName(line.name);
        QPen pen(line.colour);
        pen.setWidthF(1.5);
        series->setPen(pen);
        series->setUseOpenGL(false);
        line.pane->chart->addSeries(series);
        series->attachAxis(line.pane->time);
        series->attachAxis(line.pane->values);
        // Tested before push_back, so the first series of a line keeps its legend entry.
        if (!line.segments.empty()) hideFromLegend(line.pane->chart, series);
        line.segments.push_back(series);
    }
    return line.segments[index];
}

size_t ReadingsChart::sampleCount() const {
    const SampleRing* ring = history_.ring(doc_.manager().current);
    return ring == nullptr ? 0 : ring->size();
}

int ReadingsChart::voltagePointCount() const {
    int count = 0;
    // Counts drawn points over all stretches; with up to two per slot this can differ from
    // sampleCount.
    for (const QLineSeries* s : voltage_.segments) count += static_cast<int>(s->count());
    return count;
}

int ReadingsChart::eventMarkerCount() const {
    return static_cast<int>(markers_->count());
}

void ReadingsChart::addSample(const LastReading& reading) {
    // Readings of other probes are dropped, not stored, so the history holds only what came in
    // while a probe was current.
    if (reading.device != doc_.manager().current) return;
    history_.prune(doc_.manager());
    // add stands first in the test so that a hidden chart still records; showEvent draws the
    // sample later.
    if (history_.add(reading) && isVisible()) refresh();
}

void ReadingsChart::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

void ReadingsChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The number of slots follows the plot's width, so a new size needs the points worked out
    // again.
    if (isVisible()) refresh();
}

void ReadingsChart::clearAll() {
    for (Line* line : {&voltage_, &frequency_, &internal_, &external_})
        for (QLineSeries* s : line->segments)
            if (s->count() > 0) s->clear();
    for (Pane* pane : {&voltagePane_, &frequencyPane_, &temperaturePane_}) {
        pane->bandHigh->clear();
        pane->bandLow->clear();
    }
    markers_->clear();
    markerTexts_.clear();
}

void ReadingsChart::refresh() {
    const ProbeDevice* device = doc_.manager().current;
    const SampleRing* ring = history_.ring(device);
    // Kept in a member because limitValue reads it, so it must be set before the bands and axes
    // are worked out.
    celsius_ = doc_.manager().celsius;
    temperaturePane_.values->setTitleText(celsius_ ? QStringLiteral("\u00b0C")
                                                   : QStringLiteral("\u00b0F"));
    if (ring == nullptr || ring->empty()) {
        clearAll();
        return;
    }

    // The line grows from the left until it fills a minute.
    const qint64 from = (*ring)[0].timeMs;
    // With samples from 0 to 20 s the axis runs to 60 s and the line fills its left third; past 60
    // s the axis ends at the newest sample.
    const qint64 to = std::max<qint64>(ring->back().timeMs, from + kMinimumSpanMs);
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(from);
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(to);
    for (Pane* pane : {&voltagePane_, &frequencyPane_, &temperaturePane_})
        pane->time->setRange(start, end);
    // Longer than a day's samples can be: show the date too.
    const QString format =
        to - from > 12LL * 3600 * 1000 ? QStringLiteral("dd.MM hh:mm") : QStringLiteral("hh:mm:ss");
    for (Pane* pane : {&voltagePane_, &frequencyPane_, &temperaturePane_})
        pane->time->setFormat(format);

    drawLine(voltage_, *ring, Quantity::Voltage, celsius_);
    drawLine(frequency_, *ring, Quantity::Frequency, celsius_);
    drawLine(internal_, *ring, Quantity::Internal, celsius_);
    drawLine(external_, *ring, Quantity::External, celsius_);

    // The poll worker may be reading the log meanwhile.
    LogHeader header;
    {
        auto guard = doc_.lockLines();
        // Copied, so the bands and axes can be drawn without the lock. The block ends the lock
        // before drawMarkers, which takes it again itself.
        header = doc_.logHeader;
    }
    drawBand(voltagePane_, header.voltage, 1.0, false, from, to);
    // Frequency limits are held in tenths: a raw 605 divided by the scale of 10 is drawn at 60.5
    // Hz.
    drawBand(frequencyPane_, header.frequency, 10.0, false, from, to);
    drawBand(temperaturePane_, header.temperature, 1.0, true, from, to);
    fitValues(voltagePane_, {&voltage_}, header.voltage, 1.0, false);
    fitValues(frequencyPane_, {&frequency_}, header.frequency, 10.0, false);
    fitValues(temperaturePane_, {&internal_, &external_}, header.temperature, 1.0, true);
    drawMarkers(from, to);
}

// Each stretch of the line replaces its series' points in one step; series left over
// from an earlier drawing with more gaps are emptied.
void ReadingsChart::drawLine(Line& line, const SampleRing& ring, Quantity quantity, bool celsius) {
    // Two points (lowest, highest) per slot of two pixels of the plot.
    const int width = static_cast<int>(line.pane->chart->plotArea().width()) / 2;
    // A plot 640 pixels wide gives 320 slots; one of 60 pixels would give 30 and gets 50.
    const size_t slotCount = static_cast<size_t>(std::max(kMinimumSlots, width));
    const std::vector<PlotPoint> points = ring.envelope(quantity, celsius, slotCount);
    size_t index = 0;
    QList<QPointF> stretch;
    stretch.reserve(static_cast<qsizetype>(points.size()));
    for (const PlotPoint& p : points) {
        // A gap flag on the first point has nothing before it to close off, so no empty stretch is
        // drawn. Points A, B and C with a gap at C put A and B in segment 0 and C in segment 1.
        if (p.gap && !stretch.isEmpty()) {
            segment(line, index++)->replace(stretch);
            stretch.clear();
        }
        stretch.append(QPointF(static_cast<qreal>(p.timeMs), p.value));
    }
    if (!stretch.isEmpty()) segment(line, index++)->replace(stretch);
    for (; index < line.segments.size(); ++index)
        if (line.segments[index]->count() > 0) line.segments[index]->clear();
}

double ReadingsChart::limitValue(int32_t raw, double scale, bool temperature) const {
    if (temperature && celsius_) return (5.0 * raw - 156.0) / 9.0;
    return raw / scale;
}

void ReadingsChart::drawBand(Pane& pane, const LogHeader::Limits& limits, double scale,
                             bool temperature, qint64 from, qint64 to) {
    // With no limits read, or the alarm off, an earlier band is cleared rather than left standing.
    if (!limits.read || !limits.enabled) {
        pane.bandHigh->clear();
        pane.bandLow->clear();
        return;
    }
    const double high = limitValue(limits.high, scale, temperature);
    const double low = limitValue(limits.low, scale, temperature);
    pane.bandHigh->replace(
        {QPointF(static_cast<qreal>(from), high), QPointF(static_cast<qreal>(to), high)});
    pane.bandLow->replace(
        {QPointF(static_cast<qreal>(from), low), QPointF(static_cast<qreal>(to), low)});
}

// The value axis takes in the lines and the alarm range, with a little room.
void ReadingsChart::fitValues(Pane& pane, const std::vector<const Line*>& lines,
                              const LogHeader::Limits& limits, double scale, bool temperature) {
    // The ends start reversed, so the first value sets both, and lo > hi afterwards means there
    // was nothing to take in.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const Line* line : lines)
        for (const QLineSeries* s : line->segments)
            for (const QPointF& p : s->points()) {
                lo = std::min(lo, p.y());
                hi = std::max(hi, p.y());
            }
    if (limits.read && limits.enabled) {
        for (int32_t raw : {limits.high, limits.low}) {
            const double v = limitValue(raw, scale, temperature);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    // No points and no limits: 0 to 1, which the margin widens to -0.5 to 1.5.
    if (lo > hi) {
        lo = 0;
        hi = 1;
    }
    // Values from 110 to 130 get 1.6 on each side, so 108.4 to 131.6. A flat line at 120 gets the
    // minimum of 0.5, so the range does not shrink to nothing.
    const double room = std::max(0.5, (hi - lo) * 0.08);
    pane.values->setRange(lo - room, hi + room);
}

void ReadingsChart::drawMarkers(qint64 from, qint64 to) {
    // Held to the end of the function, because header is a reference and the loop reads the
    // document's events and lines.
    auto guard = doc_.lockLines();
    const LogHeader& header = doc_.logHeader;
    const qreal top = voltagePane_.values->max();
    QList<QPointF> points;
    markerTexts_.clear();
    for (const LogEvent& event : doc_.logEvents) {
        std::time_t when = 0;
        if (timestampTime(event.timeStamp, header.firmwareVersion, when) != 0) continue;
        const qint64 ms = static_cast<qint64>(when) * 1000;
        // Events outside the time range have no place on the axis, and the last test keeps the
        // index into doc_.lines in range.
        if (ms < from || ms > to || event.line >= doc_.lines.size()) continue;
        points.append(QPointF(static_cast<qreal>(ms), top));
        const std::string_view line = doc_.lines[event.line];
        // fromLatin1 copies the text, so the tooltip does not depend on doc_.lines once the lock
        // is released. Point and text are appended in the same pass, so both lists share an index.
        markerTexts_.append(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())));
    }
    markers_->replace(points);
    markerPoints_ = points;
}

void ReadingsChart::onMarkerHovered(const QPointF& point, bool state) {
    if (!state) {
        QToolTip::hideText();
        return;
    }
    // Finds the event by its coordinates; of several in the same second, the first one's text is
    // shown. The upper bound matters after clearAll, which empties markerTexts_ but not
    // markerPoints_.
    const qsizetype i = markerPoints_.indexOf(point);
    if (i >= 0 && i < markerTexts_.size()) QToolTip::showText(QCursor::pos(), markerTexts_[i]);
}

}  // namespace kerrova
