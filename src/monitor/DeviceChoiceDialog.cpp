/*
 * Fills a drop-down with one line per device in the manager's order and reports the chosen line's
 * index. That index is a position in the manager's device list only as long as the list is not
 * changed while the dialog is open.
 */
#include "monitor/DeviceChoiceDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "resources/Strings.h"

namespace kerrova {

namespace {
// Wide enough for the longest description, "255.255.255.255 65535 (-2147483648)".
constexpr int kListWidth = 230;
}  // namespace

DeviceChoiceDialog::DeviceChoiceDialog(DeviceManager& manager, const char* caption, QWidget* parent)
    : QDialog(parent), manager_(manager), list_(new QComboBox(this)) {
    setWindowTitle(caption);
    list_->setMinimumWidth(kListWidth);
    list_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const auto& device : manager_.devices)
        list_->addItem(QString::fromLatin1(device->describe().c_str()));
    // Must follow the filling: a combo box selects its first entry by itself when it is added to
    // an empty list, and OK would then return a device nobody chose.
    list_->setCurrentIndex(-1);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(text::SelectDevice, this));
    row->addWidget(list_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
}

int DeviceChoiceDialog::selectedPosition() const {
    return list_->currentIndex();
}

}  // namespace kerrova
