/*
 * Runs the configuration of a probe from start to end: run reads the settings, shows the sheet
 * over them, writes them after OK and reports what was not written. The sheet and its pages work
 * on the one ConfigureSettings object that run owns. Pages store into it when the user leaves them
 * and again on OK. current_ remembers the page on screen, because the tab signal tells only the
 * new index.
 */
#include "monitor/PropertySheetConfigure.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <iterator>

#include "devices/ProbeDevice.h"
#include "monitor/CMainFrame.h"
#include "monitor/DialogPasswordMismatch.h"
#include "monitor/ProbeSeries.h"
#include "monitor/PropertyPageAlarm.h"
#include "monitor/PropertyPageEmail.h"
#include "monitor/PropertyPageIP.h"
#include "monitor/PropertyPageInfo.h"
#include "operations/PendingViewRequest.h"
#include "resources/ProbeStrings.h"
#include "resources/Strings.h"

namespace kerrova {

PropertySheetConfigure::PropertySheetConfigure(ConfigureSettings& settings, bool celsius,
                                               QWidget* parent)
    : QDialog(parent), settings_(settings), tabs_(new QTabWidget(this)) {
    setWindowTitle(QString());
    // Keeps pages_ and the tabs in step, so a tab index is also an index into pages_. addTab hands
    // the page to the tab widget, which then owns it.
    auto add = [this](PropertyPage* page, const char* caption) {
        pages_.push_back(page);
        tabs_->addTab(page, QString::fromLatin1(caption));
    };
    add(new PropertyPageInfo(settings, celsius), text::InfoTab);
    add(new PropertyPageAlarm(settings, celsius), text::AlarmTab);
    if (settings.model == ProbeModel::Net) {
        add(new PropertyPageIP(settings, celsius), text::IpTab);
        email_ = new PropertyPageEmail(settings, celsius);
        add(email_, text::EmailTab);
    }
    tabs_->setCurrentIndex(0);
    // Connected after the pages are added, so building the sheet stores nothing; current_ starts
    // at 0 like the tab.
    connect(tabs_, &QTabWidget::currentChanged, this, &PropertySheetConfigure::pageChanged);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &PropertySheetConfigure::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);
}

bool PropertySheetConfigure::storePage(int index) {
    QString message;
    QWidget* field = nullptr;
    if (page(index)->store(message, field)) return true;
    {
        // Without the blocker, going back to the failing page would call pageChanged and start
        // another store in the middle of this one. It ends before the message box opens, so later
        // tab changes are seen again.
        const QSignalBlocker quiet(tabs_);
        tabs_->setCurrentIndex(index);
    }
    current_ = index;
    QMessageBox::warning(this, text::AppTitle, message);
    if (field != nullptr) field->setFocus();
    return false;
}

void PropertySheetConfigure::pageChanged(int index) {
    const int left = current_;
    // Set before storing, because a failed storePage puts current_ back. Going from page 1 to 2
    // with a bad value on 1, current_ becomes 2, then 1 again with tab 1 in front; set afterwards,
    // it would stay at 2.
    current_ = index;
    storePage(left);
}

void PropertySheetConfigure::accept() {
    // The page on screen first: that is where the user was typing.
    if (!storePage(tabs_->currentIndex())) return;
    // The page on screen is stored a second time here. The first page that fails comes to the
    // front and keeps the sheet open.
    for (int i = 0; i < pageCount(); ++i)
        if (!storePage(i)) return;
    // Compared only on OK, so the user can leave the Email page with the passwords half typed.
    if (email_ != nullptr && !email_->passwordsMatch()) {
        DialogPasswordMismatch warning(this);
        warning.exec();
        return;
    }
    QDialog::accept();
}

namespace {

// The sheet's names of the settings, in the order of Setting.
const char* const kSettingLabels[] = {
    "Kerrova S/N",
    "Software Version",
    "Date and Time",
    "Location",
    "Volts high",
    "Volts low",
    "Volts enable",
    "Frequency high",
    "Frequency low",
    "Frequency enable",
    "Internal temperature high",
    "Internal temperature low",
    "Internal temperature enable",
    text::LogVoltageNightly,
    "External temperature high",
    "External temperature low",
    "External temperature enable",
    text::InputNormallyClosed,
    text::EnableNetwork,
    text::EnableDhcp,
    "IP Address",
    "Subnet mask",
    "Gateway",
    "DNS Server",
    "Port Number",
    "E-mail address 1",
    "E-mail address 2",
    "Reply-to address",
    "Subject line",
    "Body",
    "SMTP Server",
    "SMTP Port",
    "Username",
    "Password",
    text::AuthenticationBox,
    text::IncludeLocationBox,
    text::IncludeMeasurementsBox,
};
// A label count other than kSettingCount stops the build. Labels in the wrong order do not, so
// each new one must go at its Setting's place.
static_assert(std::size(kSettingLabels) == kSettingCount);

}  // namespace

QString PropertySheetConfigure::settingLabel(Setting setting) {
    return QString::fromLatin1(kSettingLabels[static_cast<size_t>(setting)]);
}

int32_t PropertySheetConfigure::run(ProbeSeries& series) {
    CMainFrame& frame = series.frame();
    const bool celsius = frame.document().manager().celsius;
    ConfigureSettings settings;
    const bool read = series.run(text::ReadingProbe, [&](const OperationContext& context) {
        settings = readSettings(series.device(), context);
    });
    if (!read || settings.cancelled) return request::None;
    // The sheet keeps a reference to settings, which is declared first and so outlives it.
    PropertySheetConfigure sheet(settings, celsius, &frame);
    if (sheet.exec() != QDialog::Accepted) return request::None;
    WriteReport report;
    series.run(text::WritingProbe, [&](const OperationContext& context) {
        report = writeSettings(series.device(), settings, context);
    });
    // Cancelled before the first write: the probe holds what it held.
    if (report.cancelled && !report.forced) return request::None;
    QString message;
    if (!report.notWritten.empty()) {
        message = text::NotWrittenIntro;
        for (const WriteReport::NotWritten& n : report.notWritten)
            message +=
                QStringLiteral("\n") + QString::fromLatin1(text::NotWrittenLine)
                                           .arg(settingLabel(n.setting), settingLabel(n.missing));
    }
    QString leftAlone;
    for (Setting s : report.leftAlone) {
        if (settings.changed[static_cast<size_t>(s)]) continue;  // named above
        leftAlone += QStringLiteral("\n") + settingLabel(s);
    }
    if (!leftAlone.isEmpty()) {
        if (!message.isEmpty()) message += QStringLiteral("\n\n");
        message += QString::fromLatin1(text::LeftAloneIntro) + leftAlone;
    }
    if (!message.isEmpty()) QMessageBox::information(&frame, text::AppTitle, message);
    // Returned after a partial write too, once the message has been shown.
    return request::ReloadLog;
}

}  // namespace kerrova
