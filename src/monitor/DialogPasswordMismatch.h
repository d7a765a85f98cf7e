#pragma once

#include "monitor/DialogNotice.h"
#include "operations/OperationTexts.h"
#include "resources/ProbeDialogIds.h"

namespace kerrova {

// The Configure sheet's OK with two different e-mail passwords.
class DialogPasswordMismatch : public DialogNotice {
    Q_OBJECT
  public:
    explicit DialogPasswordMismatch(QWidget* parent = nullptr)
        : DialogNotice(ctl::configure::PasswordMismatch, optext::PasswordMismatch, parent) {}
};

}  // namespace kerrova
