/*
 * Lays out the alarm limits as four groups side by side in one grid and binds each group that
 * applies to the probe to its high, low and enable settings. The constructor walks kColumns to
 * build the groups, then adds two boxes across the full width. The polarity box starts disabled,
 * and afterLoad, called once the controls are loaded, enables it if its setting was read.
 */
#include "monitor/PropertyPageAlarm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "monitor/DialogFields.h"
#include "operations/OperationTexts.h"
#include "resources/ProbeDialogIds.h"
#include "resources/ProbeStrings.h"

namespace kerrova {

namespace {

// In characters. It holds for typing in the high and low fields; a value the program sets may be
// longer.
constexpr size_t kLimit = 4;

struct Column {
    const char* heading;
    const char* subHeading;
    Setting high, low, enable;
    int highId, lowId, enableId;
};

const Column kColumns[] = {
    {text::VoltsHeading, "", Setting::VoltageHigh, Setting::VoltageLow, Setting::VoltageAlarm, 1008,
     1009, 1014},
    {text::FrequencyHeading, "", Setting::FrequencyHigh, Setting::FrequencyLow,
     Setting::FrequencyAlarm, 1010, 1011, 1015},
    {text::TemperatureHeading, text::InternalHeading, Setting::TemperatureHigh,
     Setting::TemperatureLow, Setting::TemperatureAlarm, 1012, 1013, 1016},
    {"", text::ExternalHeading, Setting::ExternalHigh, Setting::ExternalLow, Setting::ExternalAlarm,
     1018, 1019, 1020},
};

}  // namespace

PropertyPageAlarm::PropertyPageAlarm(ConfigureSettings& settings, bool celsius, QWidget* parent)
    : PropertyPage(settings, celsius, ctl::configure::AlarmPage, parent), polarity_(nullptr) {
    auto* grid = new QGridLayout(this);
    int column = 0;
    for (const Column& c : kColumns) {
        grid->addWidget(new QLabel(QString::fromLatin1(c.heading), this), 0, column, 1, 2);
        grid->addWidget(new QLabel(QString::fromLatin1(c.subHeading), this), 1, column, 1, 2);
        grid->addWidget(new QLabel(QString::fromLatin1(text::HighLowHeading), this), 2, column, 1,
                        2);
        // The high setting answers for the whole group, so low and enable must apply whenever it
        // does.
        if (settings.applies(c.high)) {
            grid->addWidget(addEdit(c.high, c.highId, kLimit), 3, column);
            grid->addWidget(addEdit(c.low, c.lowId, kLimit), 3, column + 1);
            grid->addWidget(addCheck(c.enable, c.enableId, text::EnableBox), 4, column, 1, 2);
        } else {
            // The original model has no external sensor: shown, never written.
            for (int id : {c.highId, c.lowId}) {
                // Made through fields and not addEdit, so it is not bound to a setting.
                QLineEdit* na = fields::readOnly(this, id, optext::NotAvailable);
                na->setEnabled(false);
                grid->addWidget(na, 3, id == c.highId ? column : column + 1);
            }
            QCheckBox* enable = fields::check(this, c.enableId, text::EnableBox);
            enable->setEnabled(false);
            grid->addWidget(enable, 4, column, 1, 2);
        }
        // Two grid columns to a group: the four start at 0, 2, 4 and 6 and leave column at 8, the
        // span of the full-width boxes below.
        column += 2;
    }
    grid->addWidget(addCheck(Setting::LogVoltageNightly, 1017, text::LogVoltageNightly), 5, 0, 1,
                    column);
    polarity_ = addCheck(Setting::InputNormallyClosed, 1093, text::InputNormallyClosed);
    polarity_->setEnabled(false);
    grid->addWidget(polarity_, 6, 0, 1, column);
    grid->setRowStretch(7, 1);
}

void PropertyPageAlarm::afterLoad() {
    if (settings_.read[static_cast<size_t>(Setting::InputNormallyClosed)])
        polarity_->setEnabled(true);
}

}  // namespace kerrova
