#pragma once

#include "monitor/DialogNotice.h"
#include "operations/OperationTexts.h"
#include "resources/ProbeDialogIds.h"

namespace kerrova {

// After clearing the log with logging going on at once.
class DialogClearContinue : public DialogNotice {
    Q_OBJECT
  public:
    explicit DialogClearContinue(QWidget* parent = nullptr)
        : DialogNotice(ctl::clear::ContinueNotice, optext::Reinitializing, parent) {}
};

}  // namespace kerrova
