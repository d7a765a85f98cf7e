#pragma once

#include <locale.h>

namespace kerrova {

// The probe's texts, the saved log and the trace have one fixed form: a '.' before
// the tenths and AM/PM times, whatever locale the user or the window toolkit gave
// the process. While an object lives, the calling thread formats in the "C"
// locale; the previous one comes back with its end.
class ClassicLocale {
  public:
    ClassicLocale();
    ~ClassicLocale();
    ClassicLocale(const ClassicLocale&) = delete;
    ClassicLocale& operator=(const ClassicLocale&) = delete;

  private:
    locale_t previous_;
};

}  // namespace kerrova
