/*
 * Gives the main window a chart of readings and two CSV exports, all tied to the manager's current
 * device. Each tick hands the document's last reading to the chart, then brings the chart's
 * visibility and the export items in line with whether a device is current. An export from the
 * menu asks for a path, builds the whole text in memory and then writes it in one go. The
 * document's line lock is taken only to read the log or the location.
 */
#include "monitor/ChartCommands.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

#include "base/AtomicFile.h"
#include "document/LogExport.h"
#include "monitor/ReadingsChart.h"

namespace kerrova {

namespace {

const QString kCsvFilter = QStringLiteral("CSV Files (*.csv);;All Files (*)");

bool writeFile(const QString& path, const std::string& text) {
    return writeFileAtomically(QFile::encodeName(path).toStdString(), text);
}

}  // namespace

ChartCommands::ChartCommands(CKerrovaDoc& doc, QWidget* window)
    : QObject(window), doc_(doc), window_(window) {
    chartAction_ = new QAction(QStringLiteral("&Chart"), this);
    chartAction_->setCheckable(true);
    chartAction_->setChecked(false);
    chartAction_->setStatusTip(QStringLiteral("Show the followed probe's readings over time"));
    // Toggling only re-evaluates the visibility, so checking the item while no device is current
    // leaves the chart hidden.
    connect(chartAction_, &QAction::toggled, this, &ChartCommands::updateVisibility);

    exportLog_ = new QAction(QStringLiteral("Export &CSV..."), this);
    exportLog_->setStatusTip(QStringLiteral("Write the followed probe's log as CSV"));
    connect(exportLog_, &QAction::triggered, this, &ChartCommands::onExportLog);
    exportReadings_ = new QAction(QStringLiteral("Export &Readings CSV"), this);
    exportReadings_->setStatusTip(QStringLiteral("Write the chart's readings as CSV"));
    connect(exportReadings_, &QAction::triggered, this, &ChartCommands::onExportReadings);
    updateExportItems();
}

ChartCommands::~ChartCommands() = default;

void ChartCommands::addExportItems(QMenu* fileMenu) {
    fileMenu->addAction(exportLog_);
    fileMenu->addAction(exportReadings_);
    // The current device can change between two ticks, so the items are brought up to date again
    // as the menu opens.
    connect(fileMenu, &QMenu::aboutToShow, this, &ChartCommands::updateExportItems);
}

void ChartCommands::addViewItem(QMenu* viewMenu) {
    viewMenu->addAction(chartAction_);
}

QWidget* ChartCommands::createChart(QWidget* parent) {
    // The Qt parent owns the chart and chart_ only points to it. It stays null until this call,
    // which is why the other methods test it first.
    chart_ = new ReadingsChart(doc_, parent);
    chart_->hide();
    return chart_;
}

void ChartCommands::onTick() {
    if (chart_ != nullptr && doc_.manager().current != nullptr)
        chart_->addSample(doc_.lastReading());
    updateVisibility();
    updateExportItems();
}

// A poll given up may have been cut between the answers of its reading: whatever it
// read, the chart shows a gap at its time.
void ChartCommands::onPollGivenUp() {
    if (chart_ == nullptr || doc_.manager().current == nullptr) return;
    LastReading reading = doc_.lastReading();
    // The last reading may still belong to a device selected earlier; its time would then put a
    // gap into the wrong series.
    if (reading.device != doc_.manager().current) return;
    reading.sample = ReadingSample::gap(reading.sample.timeMs);
    chart_->addSample(reading);
}

// Summary mode shows no chart.
void ChartCommands::updateVisibility() {
    if (chart_ == nullptr) return;
    chart_->setVisible(chartAction_->isChecked() && doc_.manager().current != nullptr);
}

void ChartCommands::updateExportItems() {
    const bool following = doc_.manager().current != nullptr;
    exportLog_->setEnabled(following);
    exportReadings_->setEnabled(following);
}

bool ChartCommands::exportLogCsv(const QString& path) const {
    std::string text;
    {
        // The guard ends with this block, so the lock is free again before the file is written and
        // a slow disk keeps nobody waiting for the lines.
        auto guard = doc_.lockLines();
        text = logCsv(doc_);
    }
    return writeFile(path, text);
}

bool ChartCommands::exportReadingsCsv(const QString& path) const {
    const SampleRing* ring =
        chart_ == nullptr ? nullptr : chart_->history().ring(doc_.manager().current);
    // With no chart, or no ring for this device, a fresh ring stands in and the file is written
    // all the same.
    return writeFile(path,
                     readingsCsv(ring != nullptr ? *ring : SampleRing(1), doc_.manager().celsius));
}

QString ChartCommands::locationText() const {
    auto guard = doc_.lockLines();
    return QString::fromLatin1(doc_.location.c_str());
}

QString ChartCommands::askPath(const QString& title, const QString& proposed) {
    QString path = QFileDialog::getSaveFileName(window_, title, proposed, kCsvFilter);
    // Only the part after the last dot counts: "room" becomes "room.csv", while "room.2" already
    // has the suffix "2" and stays as typed.
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
    return path;
}

void ChartCommands::onExportLog() {
    const QString proposed = locationText() + QStringLiteral(".csv");
    const QString path = askPath(QStringLiteral("Export CSV"), proposed);
    if (!path.isEmpty() && !exportLogCsv(path))
        QMessageBox::warning(window_, QStringLiteral("Kerrova"),
                             QStringLiteral("Cannot write %1.").arg(path));
}

void ChartCommands::onExportReadings() {
    const QString proposed = locationText() + QStringLiteral(" readings.csv");
    const QString path = askPath(QStringLiteral("Export Readings CSV"), proposed);
    if (!path.isEmpty() && !exportReadingsCsv(path))
        QMessageBox::warning(window_, QStringLiteral("Kerrova"),
                             QStringLiteral("Cannot write %1.").arg(path));
}

}  // namespace kerrova
