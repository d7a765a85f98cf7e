/*
 * Lays out the icon, two lines of text and a default OK button in one grid; each widget has the
 * dialog as its parent, so Qt deletes them together.
 */
#include "monitor/CAboutDlg.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "monitor/AppIcon.h"
#include "resources/Strings.h"

namespace kerrova {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(text::AboutCaption);
    auto* layout = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(appIcon().pixmap(32, 32));
    // Spans both text rows, so the icon's height does not stretch the first.
    layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(new QLabel(text::AboutVersion, this), 0, 1);
    layout->addWidget(new QLabel(text::AboutSecondLine, this), 1, 1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, 2, Qt::AlignTop);
}

}  // namespace kerrova
