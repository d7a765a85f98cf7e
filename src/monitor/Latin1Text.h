#pragma once

#include <QString>
#include <string_view>

namespace kerrova {

// The probe's texts are Latin-1; the window shows them through this one conversion.
inline QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kerrova
