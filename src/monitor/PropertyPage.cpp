/*
 * Ties the widgets of a settings page to entries of a ConfigureSettings. The add functions create
 * a widget and record it in bindings_ with its setting, kind and limit; load and store both walk
 * that list, so it must be complete before the page is first shown. The first show fills the
 * widgets from the settings, and store later writes back what differs from them, stopping at the
 * first text that is refused. Values go back as text through changeSetting, whatever the widget.
 */
#include "monitor/PropertyPage.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "monitor/DialogFields.h"
#include "monitor/IPv4AddressEdit.h"
#include "operations/ValueTexts.h"
#include "resources/ProbeStrings.h"
#include "resources/Strings.h"

namespace kerrova {

namespace {

// Names of dynamic properties kept on the widgets themselves: that the user has clicked a box, and
// the text a multi-line field showed after loading.
constexpr const char* kClicked = "clicked";
constexpr const char* kLoadedText = "loadedText";

// A multi-line text as the probe takes it: every line break as CR LF.
QString sentText(QString shown) {
    // Existing CR LF pairs become plain LF first; otherwise the second replacement would turn them
    // into CR CR LF.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

std::string dotted(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

// A number of the right form that the field refuses only for its sign.
bool negativeNumber(const QString& text, bool (*isNumber)(const std::string&)) {
    // The whole text, sign included, must pass isNumber, so "-5" can count as negative but "-"
    // alone or "-x" is simply malformed.
    const std::string typed = fields::toLatin1(text.trimmed());
    return typed.size() > 1 && typed[0] == '-' && isNumber(typed);
}

}  // namespace

PropertyPage::PropertyPage(ConfigureSettings& settings, bool celsius, int number, QWidget* parent)
    : QWidget(parent), settings_(settings), celsius_(celsius) {
    setObjectName(QString::number(number));
}

// textEdited comes from the user's typing and not from setText, so a loaded text longer than the
// limit is not cut here, and the setText below does not call the handler again. The cut is at the
// end: with a limit of 4, typing x after the a of "abcd" gives "axbc". A limit of 0 means none.
void PropertyPage::limitTyping(QLineEdit* field, size_t limit) {
    if (limit == 0) return;
    const auto most = static_cast<qsizetype>(limit);
    connect(field, &QLineEdit::textEdited, field, [field, most](const QString& text) {
        if (text.size() > most) field->setText(text.left(most));
    });
}

QLineEdit* PropertyPage::addEdit(Setting setting, int number, size_t limit) {
    QLineEdit* field = fields::edit(this, number);
    limitTyping(field, limit);
    bindings_.push_back({setting, field, Kind::Edit, limit});
    return field;
}

QLineEdit* PropertyPage::addReadOnly(Setting setting, int number) {
    QLineEdit* field = fields::readOnly(this, number, {});
    // The binding lets load fill the field; store skips this kind.
    bindings_.push_back({setting, field, Kind::ReadOnly, 0});
    return field;
}

QCheckBox* PropertyPage::addCheck(Setting setting, int number, const char* label) {
    QCheckBox* box = fields::check(this, number, label);
    // An unread box shows unchecked; once the user has clicked it, what it shows is
    // the user's choice, unchecked included.
    connect(box, &QCheckBox::clicked, box, [box] { box->setProperty(kClicked, true); });
    bindings_.push_back({setting, box, Kind::Check, 0});
    return box;
}

IPv4AddressEdit* PropertyPage::addAddress(Setting setting, int number) {
    auto* field = new IPv4AddressEdit(this);
    field->setObjectName(QString::number(number));
    bindings_.push_back({setting, field, Kind::Address, 0});
    return field;
}

QPlainTextEdit* PropertyPage::addMultiLine(Setting setting, int number, size_t limit) {
    auto* field = new QPlainTextEdit(this);
    field->setObjectName(QString::number(number));
    field->setTabChangesFocus(true);
    // What is typed past the limit is taken out again, just before the cursor; the
    // text loaded from the probe stays whole. The limit counts what is sent, where a
    // line break is two characters.
    const auto most = static_cast<qsizetype>(limit);
    connect(field, &QPlainTextEdit::textChanged, field, [this, field, most] {
        if (loading_) return;
        // Each deletion emits textChanged again, so this handler nests; the inner call goes on
        // deleting and the outer loop then finds the text short enough. At position 0 nothing is
        // left to delete before the cursor, and the loop must end.
        QTextCursor cursor = field->textCursor();
        while (sentText(field->toPlainText()).size() > most && cursor.position() > 0) {
            cursor.deletePreviousChar();
        }
    });
    bindings_.push_back({setting, field, Kind::MultiLine, limit});
    return field;
}

void PropertyPage::showEvent(QShowEvent* event) {
    // Only the first show loads; hiding the page and showing it again keeps what the user has
    // typed.
    if (!loaded_) load();
    QWidget::showEvent(event);
}

void PropertyPage::load() {
    loaded_ = true;
    // Keeps the length handler of the multi-line fields from cutting the text while setPlainText
    // puts it in.
    loading_ = true;
    for (const Binding& b : bindings_) {
        const QString text = fields::latin1(settingText(settings_, b.setting, celsius_));
        switch (b.kind) {
            case Kind::Edit:
            case Kind::ReadOnly:
                static_cast<QLineEdit*>(b.widget)->setText(text);
                break;
            case Kind::MultiLine: {
                // Shown with its line breaks as lines; what it showed is kept, so that an
                // untouched text goes back exactly as it was read.
                auto* edit = static_cast<QPlainTextEdit*>(b.widget);
                QString shown = text;
                shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                edit->setPlainText(shown);
                // Read back from the editor rather than taken from shown, because toPlainText can
                // differ from what was set (a no-break space comes back as a plain space) and
                // store compares with toPlainText.
                edit->setProperty(kLoadedText, edit->toPlainText());
                break;
            }
            case Kind::Check:
                // Anything but exactly 1 shows unchecked, and becomes 0 when stored.
                static_cast<QCheckBox*>(b.widget)->setChecked(settings_.checked(b.setting));
                break;
            case Kind::Address:
                static_cast<IPv4AddressEdit*>(b.widget)->setAddress(
                    static_cast<uint32_t>(settings_.number(b.setting)));
                break;
        }
    }
    loading_ = false;
    afterLoad();
}

QString PropertyPage::invalidMessage(Setting setting, const QString& text) const {
    switch (settingInfo(setting).kind) {
        case SettingKind::Port: {
            // A refused port made of digits alone can only be too large, as 70000 is; an empty
            // text or "12a" is not a number at all.
            bool digits = !text.isEmpty();
            for (QChar c : text) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
            return digits ? text::PortTooLarge : text::PositiveInteger;
        }
        case SettingKind::Tenths:
            return negativeNumber(text, isDecimalText) ? text::NotNegative : text::DecimalNumber;
        case SettingKind::Temperature:
            return text::TemperatureForm;
        default:
            return negativeNumber(text, isIntegerText) ? text::NotNegative : text::WholeNumber;
    }
}

bool PropertyPage::storeText(const Binding& b, const QString& text, QString& message) {
    if (b.limit > 0 && text.size() > static_cast<qsizetype>(b.limit)) {
        message = QString::fromLatin1(text::TooManyCharacters).arg(b.limit);
        return false;
    }
    const std::string typed = fields::toLatin1(text);
    // This is the same text that load put in the field, so an untouched value is accepted without
    // being parsed or set again.
    if (typed == settingText(settings_, b.setting, celsius_)) return true;
    std::string error;
    if (changeSetting(settings_, b.setting, typed, celsius_, error)) return true;
    // The error text from changeSetting is not used; the user sees the message chosen for the kind
    // of setting.
    message = invalidMessage(b.setting, text);
    return false;
}

bool PropertyPage::store(QString& message, QWidget*& field) {
    // A page that was never shown still has empty widgets, and storing them would overwrite
    // settings the user never saw.
    if (!loaded_) return true;
    for (const Binding& b : bindings_) {
        bool ok = true;
        std::string error;
        switch (b.kind) {
            case Kind::ReadOnly:
                break;
            case Kind::Edit:
                ok = storeText(b, static_cast<QLineEdit*>(b.widget)->text(), message);
                break;
            case Kind::MultiLine: {
                const QString shown = static_cast<QPlainTextEdit*>(b.widget)->toPlainText();
                // Without this, a text read with bare LF line breaks would go back with CR LF
                // although nobody had edited it.
                if (shown == b.widget->property(kLoadedText).toString()) break;
                ok = storeText(b, sentText(shown), message);
                break;
            }
            case Kind::Check: {
                // A disabled box (an input polarity that was not read) stays as it is.
                if (!b.widget->isEnabled()) break;
                const int64_t shown = static_cast<QCheckBox*>(b.widget)->isChecked() ? 1 : 0;
                // For a setting that was not read, the number may already equal what the box
                // shows. A box clicked twice is unchecked again, yet that is now a choice, so it
                // is stored even if the number is 0.
                const bool chosen =
                    !settings_.known(b.setting) && b.widget->property(kClicked).toBool();
                if (settings_.number(b.setting) != shown || chosen)
                    changeSetting(settings_, b.setting, shown ? "1" : "0", celsius_, error);
                break;
            }
            case Kind::Address: {
                const uint32_t address = static_cast<IPv4AddressEdit*>(b.widget)->address();
                // An unchanged address is left alone; a new one is passed in dotted form, since
                // changeSetting takes text.
                if (settings_.number(b.setting) != address)
                    changeSetting(settings_, b.setting, dotted(address), celsius_, error);
                break;
            }
        }
        // The caller gets the message and the widget it concerns. Bindings earlier in the list
        // have already been stored by then; on the next attempt they compare equal and are passed
        // over.
        if (!ok) {
            field = b.widget;
            return false;
        }
    }
    // Reached only when every bound field was accepted, so storeMore can count on the bound
    // settings being up to date.
    return storeMore(message, field);
}

}  // namespace kerrova
