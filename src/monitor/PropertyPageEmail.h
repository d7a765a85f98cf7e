#pragma once

#include "monitor/PropertyPage.h"

class QLineEdit;

namespace kerrova {

// The Configure sheet's Email page (NET model): where and how the probe sends its
// alarm e-mails. The password shows only masked.
class PropertyPageEmail : public PropertyPage {
    Q_OBJECT
  public:
    static constexpr size_t kPasswordLimit = 32;

    PropertyPageEmail(ConfigureSettings& settings, bool celsius, QWidget* parent = nullptr);

    // The two password fields hold the same text (byte for byte); true for a page
    // never shown.
    bool passwordsMatch() const;

  protected:
    void afterLoad() override;
    bool storeMore(QString& message, QWidget*& field) override;

  private:
    QLineEdit* password_ = nullptr;
    QLineEdit* verify_ = nullptr;
};

}  // namespace kerrova
