/*
 * Builds the e-mail form, binding each control to its setting except the second password field,
 * which is there to be compared with the first. After loading, that field is filled from the
 * first, so an untouched pair matches. Its length is checked when the page is stored, while
 * equality is left to passwordsMatch, which the sheet asks before it closes on OK.
 */
#include "monitor/PropertyPageEmail.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "monitor/DialogFields.h"
#include "resources/ProbeDialogIds.h"
#include "resources/ProbeStrings.h"

namespace kerrova {

PropertyPageEmail::PropertyPageEmail(ConfigureSettings& settings, bool celsius, QWidget* parent)
    : PropertyPage(settings, celsius, ctl::configure::EmailPage, parent) {
    auto* form = new QFormLayout(this);
    form->addRow(text::EmailAddress1Label, addEdit(Setting::EmailAddress1, 1062, 40));
    form->addRow(text::EmailAddress2Label, addEdit(Setting::EmailAddress2, 1063, 40));
    form->addRow(text::SmtpServerLabel, addEdit(Setting::EmailSmtpServer, 1064, 32));
    form->addRow(text::SmtpPortLabel, addEdit(Setting::EmailSmtpPort, 1073, 6));
    form->addRow(addCheck(Setting::EmailAuthentication, 1080, text::AuthenticationBox));
    form->addRow(text::UsernameLabel, addEdit(Setting::EmailUsername, 1070, 40));
    password_ = addEdit(Setting::EmailPassword, 1071, kPasswordLimit);
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(text::PasswordLabel, password_);
    // Not bound: its own text goes into no setting.
    verify_ = fields::edit(this, 1069);
    verify_->setEchoMode(QLineEdit::Password);
    limitTyping(verify_, kPasswordLimit);
    form->addRow(text::PasswordVerifyLabel, verify_);
    form->addRow(text::ReplyToLabel, addEdit(Setting::EmailReplyTo, 1072, 40));
    form->addRow(text::SubjectLabel, addEdit(Setting::EmailSubject, 1068, 20));
    form->addRow(addCheck(Setting::EmailIncludeLocation, 1066, text::IncludeLocationBox));
    form->addRow(addCheck(Setting::EmailIncludeMeasurements, 1065, text::IncludeMeasurementsBox));
    QPlainTextEdit* body = addMultiLine(Setting::EmailBody, 1067, 80);
    body->setFixedHeight(body->fontMetrics().lineSpacing() * 4);
    form->addRow(text::BodyLabel, body);
}

void PropertyPageEmail::afterLoad() {
    // Must run after the bound controls are loaded, or it would copy a password field not yet
    // filled and cause a mismatch nobody typed.
    verify_->setText(password_->text());
}

bool PropertyPageEmail::passwordsMatch() const {
    // Before the first showing neither field has been filled, so there is nothing to compare.
    return !loaded() || password_->text() == verify_->text();
}

bool PropertyPageEmail::storeMore(QString& message, QWidget*& field) {
    // limitTyping holds back typing only, so the length is checked again here: 32 characters pass,
    // 33 return false with the message and this field to make active.
    if (verify_->text().size() <= static_cast<qsizetype>(kPasswordLimit)) return true;
    message = QString::fromLatin1(text::TooManyCharacters).arg(kPasswordLimit);
    field = verify_;
    return false;
}

}  // namespace kerrova
