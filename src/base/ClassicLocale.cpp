#include "base/ClassicLocale.h"

namespace kerrova {

namespace {

locale_t classic() {
    // Made once and kept for the life of the process.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

ClassicLocale::ClassicLocale()
    : previous_(classic() != static_cast<locale_t>(0) ? ::uselocale(classic())
                                                      : static_cast<locale_t>(0)) {}

ClassicLocale::~ClassicLocale() {
    if (previous_ != static_cast<locale_t>(0)) ::uselocale(previous_);
}

}  // namespace kerrova
