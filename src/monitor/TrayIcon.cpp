#include "monitor/TrayIcon.h"

#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "monitor/AppIcon.h"
#include "resources/Strings.h"

namespace kerrova {

namespace {

constexpr int kIconSize = 64;

QString latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QIcon TrayIcon::markedIcon(Mark mark) {
    QPixmap pixmap = appIcon().pixmap(kIconSize, kIconSize);
    if (mark == Mark::None) return QIcon(pixmap);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const int size = kIconSize * 3 / 8;
    const QRect dot(kIconSize - size - 1, kIconSize - size - 1, size, size);
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(mark == Mark::Red ? QColor(220, 0, 0) : QColor(255, 176, 0));
    painter.drawEllipse(dot);
    return QIcon(pixmap);
}

TrayIcon::TrayIcon(Commands commands, QObject* parent)
    : QObject(parent), commands_(std::move(commands)) {
    toolTip_ = QString::fromLatin1(text::AppTitle);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    icon_ = new QSystemTrayIcon(markedIcon(Mark::None), this);
    menu_ = new QMenu;
    connect(menu_->addAction(QStringLiteral("&Show")), &QAction::triggered, this,
            [this] { commands_.show(); });
    connect(menu_->addAction(QStringLiteral("S&ummary")), &QAction::triggered, this,
            [this] { commands_.summary(); });
    menu_->addSeparator();
    connect(menu_->addAction(QStringLiteral("E&xit")), &QAction::triggered, this,
            [this] { commands_.exit(); });
    icon_->setContextMenu(menu_);
    icon_->setToolTip(toolTip_);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
                    commands_.show();
            });
    icon_->show();
}

TrayIcon::~TrayIcon() {
    delete menu_;  // a context menu has no parent
}

void TrayIcon::update(const std::vector<ProbeLook>& looks) {
    Mark mark = Mark::None;
    QStringList lines{QString::fromLatin1(text::AppTitle)};
    for (const ProbeLook& look : looks) {
        if (look.notAnswering) {
            mark = Mark::Red;
            lines.append(latin1(look.name) + QStringLiteral(": not answering"));
        } else if (look.alarmActive) {
            if (mark == Mark::None) mark = Mark::Amber;
            lines.append(latin1(look.name) + QStringLiteral(": alarm"));
        }
    }
    toolTip_ = lines.join(QLatin1Char('\n'));
    if (icon_ != nullptr) {
        if (mark != mark_) icon_->setIcon(markedIcon(mark));
        icon_->setToolTip(toolTip_);
    }
    mark_ = mark;
}

}  // namespace kerrova
