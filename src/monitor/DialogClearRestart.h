#pragma once

#include "monitor/DialogNotice.h"
#include "operations/OperationTexts.h"
#include "resources/ProbeDialogIds.h"

namespace kerrova {

// After clearing the log with logging held until the next power-on.
class DialogClearRestart : public DialogNotice {
    Q_OBJECT
  public:
    explicit DialogClearRestart(QWidget* parent = nullptr)
        : DialogNotice(ctl::clear::RestartNotice, optext::ClearedHold, parent) {}
};

}  // namespace kerrova
