#pragma once

#include <QWidget>
#include <cstddef>
#include <vector>

#include "operations/ConfigureSettings.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

namespace kerrova {

class IPv4AddressEdit;

// One page of the Configure sheet. Its controls are loaded from the settings the
// first time it is shown, and stored back when the user leaves it or presses OK.
// A control is stored only when the user changed what it showed, so a value nobody
// touched goes back to the probe exactly as it was read.
class PropertyPage : public QWidget {
    Q_OBJECT
  public:
    PropertyPage(ConfigureSettings& settings, bool celsius, int number, QWidget* parent = nullptr);

    bool loaded() const { return loaded_; }
    // Stores the controls into the settings; false, with the message to show and the
    // field to make active, when a control holds a value it cannot take.
    bool store(QString& message, QWidget*& field);

  protected:
    void showEvent(QShowEvent* event) override;
    // After the controls were loaded, and after they were stored.
    virtual void afterLoad() {}
    virtual bool storeMore(QString&, QWidget*&) { return true; }

    // Controls bound to a setting, named by their control number.
    QLineEdit* addEdit(Setting setting, int number, size_t limit = 0);
    QLineEdit* addReadOnly(Setting setting, int number);
    QCheckBox* addCheck(Setting setting, int number, const char* label);
    IPv4AddressEdit* addAddress(Setting setting, int number);
    QPlainTextEdit* addMultiLine(Setting setting, int number, size_t limit);
    // A field that keeps typing to the limit (texts set by the program may be longer).
    static void limitTyping(QLineEdit* field, size_t limit);

    ConfigureSettings& settings_;
    const bool celsius_;

  private:
    enum class Kind { Edit, ReadOnly, Check, Address, MultiLine };
    struct Binding {
        Setting setting;
        QWidget* widget;
        Kind kind;
        size_t limit;
    };
    void load();
    bool storeText(const Binding& b, const QString& text, QString& message);
    QString invalidMessage(Setting setting, const QString& text) const;

    std::vector<Binding> bindings_;
    bool loaded_ = false;
    bool loading_ = false;
};

}  // namespace kerrova
