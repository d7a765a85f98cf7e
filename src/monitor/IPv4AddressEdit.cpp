/*
 * Restricts typing to dotted numbers with a validator and converts between that text and one
 * packed 32-bit value. An unfinished text still yields an address.
 */
#include "monitor/IPv4AddressEdit.h"

#include <QValidator>

namespace kerrova {

namespace {

constexpr int kNumbers = 4;
constexpr int kMaxDigits = 3;
constexpr int kMaxNumber = 255;

class IPv4Validator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        const QStringList parts = input.split(QLatin1Char('.'));
        if (parts.size() > kNumbers) return Invalid;
        bool complete = parts.size() == kNumbers;
        for (const QString& part : parts) {
            if (part.isEmpty()) {
                complete = false;
                continue;
            }
            if (part.size() > kMaxDigits) return Invalid;
            // isDigit also accepts the digits of other scripts, which lie above '9'.
            for (QChar c : part)
                if (!c.isDigit() || c.unicode() > '9') return Invalid;
            if (part.toInt() > kMaxNumber) return Invalid;
        }
        return complete ? Acceptable : Intermediate;
    }
};

}  // namespace

IPv4AddressEdit::IPv4AddressEdit(QWidget* parent) : QLineEdit(parent) {
    setValidator(new IPv4Validator(this));
    setPlaceholderText(QStringLiteral("0.0.0.0"));
}

uint32_t IPv4AddressEdit::address() const {
    const QStringList parts = text().split(QLatin1Char('.'));
    uint32_t packed = 0;
    for (int i = 0; i < kNumbers; ++i) {
        const uint32_t number = i < parts.size() ? parts[i].toUInt() : 0;
        packed = (packed << 8) | (number & 0xFF);
    }
    return packed;
}

void IPv4AddressEdit::setAddress(uint32_t address) {
    setText(QStringLiteral("%1.%2.%3.%4")
                .arg(address >> 24)
                .arg((address >> 16) & 0xFF)
                .arg((address >> 8) & 0xFF)
                .arg(address & 0xFF));
}

}  // namespace kerrova
