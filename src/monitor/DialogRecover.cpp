/*
 * Lets the user pick a firmware image and runs the update on a worker, while the window stays
 * usable through queued reports. Start checks the choice, the device and the image before it
 * creates a worker; each run gets a number, and reports that carry an old number or arrive after
 * Stop are dropped. The Start button's text doubles as the dialog's state and, with the worker's
 * own state, decides whether the dialog may close. The two free functions open the dialog for the
 * current device, either on command or after the first poll.
 */
#include "monitor/DialogRecover.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "firmware/UpdateTexts.h"
#include "monitor/CKerrovaView.h"
#include "monitor/CMainFrame.h"
#include "monitor/DialogRecovPrompt.h"
#include "resources/FirmwareStrings.h"
#include "resources/RecoverIds.h"

namespace kerrova {

namespace {

// How often a Stop that outlived its wait looks whether the worker has ended.
constexpr int kEndWatchMs = 100;

void name(QWidget* widget, int id) {
    widget->setObjectName(QString::number(id));
}

}  // namespace

DialogRecover::DialogRecover(DeviceManager& manager, QWidget* parent)
    : DialogRecover(manager, parent, Options{}) {}

DialogRecover::DialogRecover(DeviceManager& manager, QWidget* parent, Options options)
    : QDialog(parent),
      manager_(manager),
      options_(std::move(options)),
      start_(new QPushButton(text::StartButton, this)),
      cancel_(new QPushButton(text::CancelButton, this)),
      status_(new QLineEdit(this)),
      progress_(new QProgressBar(this)),
      recover_(new QCheckBox(text::DeviceRecover, this)),
      images_(new QComboBox(this)) {
    setWindowTitle(text::UpdateCaption);
    name(this, ctl::RecoverDialog);
    name(start_, ctl::RecoverStartStop);
    name(cancel_, ctl::RecoverCancel);
    name(status_, ctl::RecoverStatus);
    name(progress_, ctl::RecoverProgress);
    name(recover_, ctl::RecoverBox);
    name(images_, ctl::RecoverImages);

    start_->setDefault(true);
    cancel_->setAutoDefault(false);
    status_->setReadOnly(true);
    status_->setText(update_text::Idle);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    images_->setEditable(false);
    // The longest status text fits whole.
    const QString widest = QStringLiteral("Downloading image (100% complete)");
    status_->setMinimumWidth(status_->fontMetrics().horizontalAdvance(widest) + 24);
    connect(start_, &QPushButton::clicked, this, &DialogRecover::onStartStop);
    connect(cancel_, &QPushButton::clicked, this, &DialogRecover::reject);

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(text::SelectImageLabel, this), 0, 0);
    layout->addWidget(images_, 0, 1);
    layout->addWidget(start_, 0, 2);
    layout->addWidget(new QLabel(text::StatusLabel, this), 1, 0);
    layout->addWidget(status_, 1, 1);
    layout->addWidget(cancel_, 1, 2);
    layout->addWidget(progress_, 2, 0, 1, 3);
    layout->addWidget(recover_, 3, 0, 1, 3);
    layout->setColumnStretch(1, 1);
    resize(420, sizeHint().height());

    listImageFiles();
}

DialogRecover::~DialogRecover() {
    // The worker posts to this dialog: it ends before the dialog goes.
    worker_.reset();
}

void DialogRecover::listImageFiles() {
    imagePaths_.clear();
    images_->clear();
    // Entry and path are added together, so index i of both stays one image.
    for (const ImageEntry& image : listImages(options_.imageFolder)) {
        images_->addItem(QString::fromLatin1(image.entry.c_str()));
        imagePaths_.push_back(image.path);
    }
    // A drop-down list starts with nothing chosen.
    images_->setCurrentIndex(-1);
}

// The worker object stays after its run has ended, so having one is not enough: it must also be
// running.
bool DialogRecover::updateRunning() const {
    return worker_ && worker_->running();
}

void DialogRecover::setStatus(const char* text) {
    status_->setText(QString::fromLatin1(text));
}

void DialogRecover::resetUpdateControls() {
    start_->setText(text::StartButton);
    start_->setEnabled(true);
    cancel_->setEnabled(true);
    recover_->setEnabled(true);
}

void DialogRecover::onStartStop() {
    // The text is the state: start() writes Stop and resetUpdateControls() writes Start.
    if (start_->text() == QLatin1String(text::StopButton))
        stop();
    else
        start();
}

void DialogRecover::start() {
    namespace t = update_text;
    // A worker that outlived Stop is still cleaning up: no second one beside it.
    if (updateRunning()) {
        setStatus(t::InternalError);
        return;
    }
    if (recover_->isChecked()) {
        DialogRecovPrompt prompt(this);
        prompt.exec();
        // Only a confirmed warning goes on; nothing has been changed yet, so returning here leaves
        // the dialog as it was.
        if (!prompt.confirmed) return;
    }
    const int chosen = images_->currentIndex();
    // The index is -1 until an entry is chosen, which is how listImageFiles leaves the list.
    if (chosen < 0) {
        setStatus(t::NoImageSelected);
        return;
    }
    ProbeDevice* device = manager_.current;
    if (static_cast<size_t>(chosen) >= imagePaths_.size() || device == nullptr) {
        setStatus(t::InternalError);
        return;
    }
    // openUpdateDialog tests the model too, but current is read anew at each Start.
    if (device->model != ProbeModel::Net) {
        setStatus(t::InvalidModel);
        return;
    }
    imagePath_ = imagePaths_[static_cast<size_t>(chosen)];
    cancel_->setEnabled(false);
    recover_->setEnabled(false);
    start_->setText(text::StopButton);
    // The controls have already switched to the running state, so a refused image must put all
    // three back.
    if (checkImageFile(imagePath_) != 0) {
        cancel_->setEnabled(true);
        recover_->setEnabled(true);
        start_->setText(text::StartButton);
        setStatus(t::InvalidImage);
        return;
    }
    targetDevice_ = device;
    progress_->setValue(0);
    stopped_ = false;
    // A number per run is needed because stopped_ is cleared just above. If run 1 was stopped with
    // reports still queued, run 2 makes run_ 2 and those reports, carrying 1, are still dropped.
    const int run = ++run_;
    // Runs on the worker's thread: posts the report and returns at once.
    auto listener = [this, run](const UpdateEvent& event) {
        // The event is captured by value, as the call runs later on the window's thread. With the
        // dialog as context, Qt discards calls still queued when the dialog is destroyed.
        QMetaObject::invokeMethod(
            this, [this, run, event] { onWorkerEvent(run, event); }, Qt::QueuedConnection);
    };
    worker_ = std::make_unique<UpdateWorker>(listener, options_.sleeper, options_.workDevice);
    // Disabling the check box kept its mark, so this is the choice confirmed above.
    worker_->start({targetDevice_, imagePath_, recover_->isChecked()});
}

void DialogRecover::stop() {
    // Stop suspends the work device under the worker's own lock, so it never meets
    // the worker's clean-up destroying it.
    if (worker_) worker_->requestStop();
    // Set before the wait, so reports that arrive from here on change nothing in the window.
    stopped_ = true;
    // The wait is bounded: at most kStopWaitSteps steps of kStopWaitStepMs each, and it ends early
    // once the worker has.
    for (int step = 0; step < update::kStopWaitSteps && updateRunning(); ++step) {
        worker_->waitForEnd(update::kStopWaitStepMs);
        progress_->setValue(0);
    }
    setStatus(updateRunning() ? update_text::InternalError : update_text::Canceled);
    resetUpdateControls();
    progress_->setValue(0);
    // Cancel cannot close the dialog while the worker still cleans up: it stays
    // grayed until the worker has ended.
    if (updateRunning()) {
        // Must follow resetUpdateControls, which has just enabled Cancel. Start stays enabled, but
        // start() answers InternalError until the worker has ended.
        cancel_->setEnabled(false);
        auto* watch = new QTimer(this);
        watch->setInterval(kEndWatchMs);
        connect(watch, &QTimer::timeout, this, [this, watch] {
            if (updateRunning()) return;
            watch->deleteLater();
            // A new run may have begun since. While the button reads Stop, Cancel belongs to that
            // run and comes back with its ResetControls report.
            if (start_->text() != QLatin1String(text::StopButton)) cancel_->setEnabled(true);
        });
        watch->start();
    }
}

void DialogRecover::onWorkerEvent(int run, const UpdateEvent& event) {
    if (run != run_ || stopped_) return;
    switch (event.kind) {
        case UpdateEvent::Kind::Status:
            status_->setText(QString::fromLatin1(event.text.c_str()));
            break;
        case UpdateEvent::Kind::Progress:
            progress_->setValue(event.position);
            break;
        case UpdateEvent::Kind::ResetControls:
            resetUpdateControls();
            break;
        // Nothing to do: the controls come back through ResetControls.
        case UpdateEvent::Kind::Finished:
            break;
    }
}

void DialogRecover::reject() {
    // Both tests are needed. After a Stop that outlived its wait the button reads Start while the
    // worker still runs; after a run's end it can read Stop until the queued ResetControls
    // arrives.
    if (updateRunning() || start_->text() == QLatin1String(text::StopButton)) return;
    QDialog::reject();
}

void DialogRecover::closeEvent(QCloseEvent* event) {
    if (updateRunning() || start_->text() == QLatin1String(text::StopButton)) {
        // An ignored close event leaves the window open, under the same condition as in reject.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool openUpdateDialog(DeviceManager& manager, QWidget* parent) {
    ProbeDevice* device = manager.current;
    if (device == nullptr || device->model != ProbeModel::Net) return false;
    DialogRecover dialog(manager, parent);
    dialog.exec();
    // True says that the dialog was shown, not that an update was done.
    return true;
}

void openUpdateDialogAtStart(CMainFrame& frame, bool deviceChosen) {
    DeviceManager& manager = frame.document().manager();
    if (!deviceChosen) {
        for (int i = 0; i < manager.count(); ++i) {
            ProbeDevice* device = manager.deviceAt(i);
            // The first match ends the search; with no Net device in the list, current stays as it
            // is.
            if (device->model != ProbeModel::Net) continue;
            device->rereadLog = true;
            manager.current = device;
            frame.updateProbeMenu();
            break;
        }
    }
    // After the first poll the window shows the probe (and a probe on USB has told
    // its model); the dialog then opens from the event loop, not inside the poll.
    QPointer<CMainFrame> window(&frame);
    // A poll that was cancelled emits pollGivenUp instead, so this waits for the first one that
    // ran to its end, and the connection then removes itself.
    QObject::connect(
        &frame.view()->scheduler(), &PollScheduler::pollTicked, &frame,
        [window] {
            QTimer::singleShot(0, window.data(), [window] {
                if (!window) return;
                if (!openUpdateDialog(window->document().manager(), window.data()))
                    std::fputs(text::NoProbeToUpdate, stderr);
            });
        },
        Qt::SingleShotConnection);
}

}  // namespace kerrova
