#include "monitor/PropertySheetConfigure.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QTabWidget>
#include <QVBoxLayout>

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
    current_ = index;
    storePage(left);
}

void PropertySheetConfigure::accept() {
    // The page on screen first: that is where the user was typing.
    if (!storePage(tabs_->currentIndex())) return;
    for (int i = 0; i < pageCount(); ++i)
        if (!storePage(i)) return;
    if (email_ != nullptr && !email_->passwordsMatch()) {
        DialogPasswordMismatch warning(this);
        warning.exec();
        return;
    }
    QDialog::accept();
}

QString PropertySheetConfigure::settingLabel(Setting setting) {
    using S = Setting;
    auto high = [](const char* what) { return QStringLiteral("%1 high").arg(what); };
    auto low = [](const char* what) { return QStringLiteral("%1 low").arg(what); };
    auto enable = [](const char* what) { return QStringLiteral("%1 enable").arg(what); };
    const QString internal = QStringLiteral("Internal temperature");
    const QString external = QStringLiteral("External temperature");
    auto bare = [](const char* label) {
        return QString::fromLatin1(label).remove(QLatin1Char(':'));
    };
    switch (setting) {
        case S::Serial:
            return bare(text::SerialLabel);
        case S::Version:
            return bare(text::VersionLabel);
        case S::Clock:
            return bare(text::ClockLabel);
        case S::Location:
            return bare(text::LocationLabel);
        case S::VoltageHigh:
            return high(text::VoltsHeading);
        case S::VoltageLow:
            return low(text::VoltsHeading);
        case S::VoltageAlarm:
            return enable(text::VoltsHeading);
        case S::FrequencyHigh:
            return high(text::FrequencyHeading);
        case S::FrequencyLow:
            return low(text::FrequencyHeading);
        case S::FrequencyAlarm:
            return enable(text::FrequencyHeading);
        case S::TemperatureHigh:
            return internal + QStringLiteral(" high");
        case S::TemperatureLow:
            return internal + QStringLiteral(" low");
        case S::TemperatureAlarm:
            return internal + QStringLiteral(" enable");
        case S::LogVoltageNightly:
            return text::LogVoltageNightly;
        case S::ExternalHigh:
            return external + QStringLiteral(" high");
        case S::ExternalLow:
            return external + QStringLiteral(" low");
        case S::ExternalAlarm:
            return external + QStringLiteral(" enable");
        case S::InputNormallyClosed:
            return text::InputNormallyClosed;
        case S::NetworkEnabled:
            return text::EnableNetwork;
        case S::NetworkDhcp:
            return text::EnableDhcp;
        case S::NetworkAddress:
            return bare(text::IpAddressLabel);
        case S::NetworkNetmask:
            return bare(text::SubnetMaskLabel);
        case S::NetworkGateway:
            return bare(text::GatewayLabel);
        case S::NetworkDns:
            return bare(text::DnsServerLabel);
        case S::NetworkPort:
            return bare(text::PortNumberLabel);
        case S::EmailAddress1:
            return bare(text::EmailAddress1Label);
        case S::EmailAddress2:
            return bare(text::EmailAddress2Label);
        case S::EmailReplyTo:
            return bare(text::ReplyToLabel);
        case S::EmailSubject:
            return bare(text::SubjectLabel);
        case S::EmailBody:
            return bare(text::BodyLabel);
        case S::EmailSmtpServer:
            return bare(text::SmtpServerLabel);
        case S::EmailSmtpPort:
            return bare(text::SmtpPortLabel);
        case S::EmailUsername:
            return bare(text::UsernameLabel);
        case S::EmailPassword:
            return bare(text::PasswordLabel);
        case S::EmailAuthentication:
            return text::AuthenticationBox;
        case S::EmailIncludeLocation:
            return text::IncludeLocationBox;
        case S::EmailIncludeMeasurements:
            return text::IncludeMeasurementsBox;
    }
    return {};
}

int32_t PropertySheetConfigure::run(ProbeSeries& series) {
    CMainFrame& frame = series.frame();
    const bool celsius = frame.document().manager().celsius;
    ConfigureSettings settings;
    const bool read = series.run(text::ReadingProbe, [&](const OperationContext& context) {
        settings = readSettings(series.device(), context);
    });
    if (!read || settings.cancelled) return request::None;
    PropertySheetConfigure sheet(settings, celsius, &frame);
    if (sheet.exec() != QDialog::Accepted) return request::None;
    WriteReport report;
    series.run(text::WritingProbe, [&](const OperationContext& context) {
        report = writeSettings(series.device(), settings, context);
    });
    if (!report.leftAlone.empty()) {
        QString message = text::LeftAloneIntro;
        for (Setting s : report.leftAlone) message += QStringLiteral("\n") + settingLabel(s);
        QMessageBox::information(&frame, text::AppTitle, message);
    }
    return request::ReloadLog;
}

}  // namespace kerrova
