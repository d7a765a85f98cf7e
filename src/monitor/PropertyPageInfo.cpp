/*
 * Shows the probe's identity and clock read-only, with the location as the one bound field that
 * can be edited. The box for setting the clock is not bound to a Setting, so storeMore carries its
 * state into settings_.setTime.
 */
#include "monitor/PropertyPageInfo.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>

#include "monitor/DialogFields.h"
#include "resources/ProbeDialogIds.h"
#include "resources/ProbeStrings.h"

namespace kerrova {

PropertyPageInfo::PropertyPageInfo(ConfigureSettings& settings, bool celsius, QWidget* parent)
    : PropertyPage(settings, celsius, ctl::configure::InfoPage, parent),
      setTime_(fields::check(this, 1031, text::SetCurrentTime)) {
    auto* form = new QFormLayout(this);
    form->addRow(text::SerialLabel, addReadOnly(Setting::Serial, 1003));
    form->addRow(text::VersionLabel, addReadOnly(Setting::Version, 1061));
    form->addRow(text::ClockLabel, addReadOnly(Setting::Clock, 1005));
    form->addRow(text::LocationLabel, addEdit(Setting::Location, 1006, 32));
    form->addRow(setTime_);
}

bool PropertyPageInfo::storeMore(QString&, QWidget*&) {
    // Written on every store, so clearing the box and storing again takes the request back.
    settings_.setTime = setTime_->isChecked();
    return true;
}

}  // namespace kerrova
