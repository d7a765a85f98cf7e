#pragma once

#include <QColor>
#include <QLabel>

namespace kerrova {

// The one-field status line at the top of the main window: the view's coloured
// status, and the command prompts while a menu item is highlighted.
class StatusLine : public QLabel {
    Q_OBJECT
  public:
    explicit StatusLine(QWidget* parent = nullptr);

    // Background first, then the text, as one step.
    void setStatus(const QString& text, int red, int green, int blue);
    // A command prompt: the text changes, the colour stays.
    void showPrompt(const QString& text);
    QColor background() const { return background_; }

  private:
    QColor background_;
};

}  // namespace kerrova
