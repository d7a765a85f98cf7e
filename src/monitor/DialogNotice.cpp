/*
 * Shows one text with an OK button that is also the default, so Enter closes the notice as a click
 * does.
 */
#include "monitor/DialogNotice.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "resources/ProbeStrings.h"

namespace kerrova {

DialogNotice::DialogNotice(int number, const char* text, QWidget* parent)
    : QDialog(parent),
      text_(new QLabel(QString::fromLatin1(text), this)),
      ok_(new QPushButton(text::OkButton, this)) {
    setWindowTitle(text::PlainCaption);
    setObjectName(QString::number(number));
    ok_->setObjectName(QStringLiteral("1"));
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QGridLayout(this);
    // The text spans both columns and the first column takes the spare width, which keeps OK small
    // at the right.
    layout->addWidget(text_, 0, 0, 1, 2);
    layout->setColumnStretch(0, 1);
    layout->addWidget(ok_, 1, 1);
}

}  // namespace kerrova
