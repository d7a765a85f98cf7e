#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceManager.h"
#include "firmware/FirmwareImage.h"
#include "firmware/UpdateWorker.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kerrova {

class CMainFrame;

// Probe > Update: replaces a NET probe's firmware with an image of ./images, on a
// worker thread of the dialog's own (UpdateWorker), with progress, status and Stop.
//
// The worker's reports reach the dialog as queued calls: the worker never waits for
// the window, so Stop can wait for the worker. Reports of a run that was stopped are
// dropped (Stop has shown "Canceled"). While a worker is going, the dialog cannot be
// closed (Escape and the close box are refused) and Start is refused.
class DialogRecover : public QDialog {
    Q_OBJECT
  public:
    struct Options {
        // Where the images are looked for (relative to the current directory).
        std::string imageFolder = image::kFolder;
        Sleeper sleeper = sleepMs;
        WorkDeviceFactory workDevice = makeWorkDevice;
    };

    explicit DialogRecover(DeviceManager& manager, QWidget* parent = nullptr);
    DialogRecover(DeviceManager& manager, QWidget* parent, Options options);
    // Stops a run still going and waits for its worker.
    ~DialogRecover() override;

    QPushButton* startButton() const { return start_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLineEdit* statusField() const { return status_; }
    QProgressBar* progressBar() const { return progress_; }
    QCheckBox* recoverBox() const { return recover_; }
    QComboBox* imageList() const { return images_; }
    // Path i belongs to entry i of the drop-down list.
    const std::vector<std::string>& imagePaths() const { return imagePaths_; }
    // From Start until the worker has cleaned up.
    bool updateRunning() const;

    // Button 1072: Start or Stop, by its text.
    void onStartStop();
    // Button "Start", Cancel and the check box enabled.
    void resetUpdateControls();

    // Cancel and Escape; refused while a worker is going.
    void reject() override;

  protected:
    // The close box; refused while a worker is going.
    void closeEvent(QCloseEvent* event) override;

  private:
    void listImageFiles();
    void start();
    void stop();
    void setStatus(const char* text);
    // A report of run `run` from the worker, now on the window's thread.
    void onWorkerEvent(int run, const UpdateEvent& event);

    DeviceManager& manager_;
    Options options_;
    QPushButton* start_;
    QPushButton* cancel_;
    QLineEdit* status_;
    QProgressBar* progress_;
    QCheckBox* recover_;
    QComboBox* images_;
    std::vector<std::string> imagePaths_;
    std::string imagePath_;
    ProbeDevice* targetDevice_ = nullptr;
    std::unique_ptr<UpdateWorker> worker_;
    // The run whose reports are shown; a stopped run's are dropped.
    int run_ = 0;
    bool stopped_ = false;
};

// The frame's Update command: the dialog, modally, when the selected device is a NET
// probe. False (and nothing shown) otherwise.
bool openUpdateDialog(DeviceManager& manager, QWidget* parent);

// kerrova --update: once the window is up (after the view's first poll), opens the
// update dialog for the selected device; without --follow the first NET probe of the
// list is selected first. Says so on stderr when there is no NET probe to update.
void openUpdateDialogAtStart(CMainFrame& frame, bool deviceChosen);

}  // namespace kerrova
