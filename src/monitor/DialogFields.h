/*
 * Builds line edits and check boxes that carry their control number as object name, by which they
 * can be found, and converts text between std::string and QString as Latin-1. The parent passed in
 * owns each control.
 */
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QString>
#include <string>

// Small makers of the controls the Probe dialogs share.
namespace kerrova::fields {

inline QString latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Characters outside Latin-1 are lost here, so only text within it comes back unchanged through
// latin1.
inline std::string toLatin1(const QString& text) {
    return text.toLatin1().toStdString();
}

// A field named by its control number.
inline QLineEdit* edit(QWidget* parent, int number, const std::string& text = {}) {
    auto* field = new QLineEdit(latin1(text), parent);
    field->setObjectName(QString::number(number));
    return field;
}

inline QLineEdit* readOnly(QWidget* parent, int number, const std::string& text) {
    QLineEdit* field = edit(parent, number, text);
    field->setReadOnly(true);
    return field;
}

inline QCheckBox* check(QWidget* parent, int number, const char* label, bool checked = false) {
    auto* box = new QCheckBox(QString::fromLatin1(label), parent);
    box->setObjectName(QString::number(number));
    box->setChecked(checked);
    return box;
}

}  // namespace kerrova::fields
