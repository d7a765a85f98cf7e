#pragma once

#include <QDialog>
#include <cstdint>
#include <vector>

#include "operations/ConfigureSettings.h"

class QTabWidget;

namespace kerrova {

class ProbeSeries;
class PropertyPage;
class PropertyPageEmail;

// Probe > Configure: the tabbed sheet of the probe's settings, with the pages Info
// and Alarm, and for the NET model IP Config and Email.
class PropertySheetConfigure : public QDialog {
    Q_OBJECT
  public:
    PropertySheetConfigure(ConfigureSettings& settings, bool celsius, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    PropertyPage* page(int index) const { return pages_.at(static_cast<size_t>(index)); }
    int pageCount() const { return static_cast<int>(pages_.size()); }

    // Stores every page shown; a value a page cannot take keeps the sheet open on
    // it, and different passwords bring up the mismatch warning and keep it open.
    void accept() override;

    // Reads the settings, shows the sheet and on OK writes them; the value the frame
    // keeps in PendingViewRequest (0 when cancelled).
    static int32_t run(ProbeSeries& series);
    // The names of settings, as the sheet labels them, for the message after OK.
    static QString settingLabel(Setting setting);

  private:
    // Leaving a page stores it; a value it cannot take brings the user back to it.
    void pageChanged(int index);
    bool storePage(int index);

    ConfigureSettings& settings_;
    QTabWidget* tabs_;
    std::vector<PropertyPage*> pages_;
    PropertyPageEmail* email_ = nullptr;
    int current_ = 0;
};

}  // namespace kerrova
