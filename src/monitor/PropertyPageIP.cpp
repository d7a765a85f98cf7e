/*
 * Builds the form for the probe's network settings. The visible controls are all bound through the
 * base class, which loads and stores them, so the page needs no code beyond its constructor.
 */
#include "monitor/PropertyPageIP.h"

#include <QCheckBox>
#include <QFormLayout>

#include "monitor/DialogFields.h"
#include "monitor/IPv4AddressEdit.h"
#include "resources/ProbeDialogIds.h"
#include "resources/ProbeStrings.h"
#include "resources/Strings.h"

namespace kerrova {

PropertyPageIP::PropertyPageIP(ConfigureSettings& settings, bool celsius, QWidget* parent)
    : PropertyPage(settings, celsius, ctl::configure::IpPage, parent) {
    auto* form = new QFormLayout(this);
    form->addRow(addCheck(Setting::NetworkEnabled, 1050, text::EnableNetwork));
    // The DHCP flag goes back as it was read; its box is never shown.
    QCheckBox* dhcp =
        fields::check(this, 1046, text::EnableDhcp, settings.checked(Setting::NetworkDhcp));
    // Created with fields and not addCheck, the box has no binding: it takes its state once from
    // settings here, and storing the page does not read it.
    dhcp->hide();
    form->addRow(text::IpAddressLabel, addAddress(Setting::NetworkAddress, 1041));
    form->addRow(text::SubnetMaskLabel, addAddress(Setting::NetworkNetmask, 1042));
    form->addRow(text::GatewayLabel, addAddress(Setting::NetworkGateway, 1043));
    form->addRow(text::DnsServerLabel, addAddress(Setting::NetworkDns, 1045));
    form->addRow(text::PortNumberLabel, addEdit(Setting::NetworkPort, 1047));
}

}  // namespace kerrova
