#pragma once

#include <QObject>

class QSocketNotifier;

namespace kerrova {

// Ends the event loop on SIGINT, SIGTERM or SIGHUP (its terminal closed), so that the program shuts down as when
// its window closes (a demo's simulator stopped, its folder removed). A second
// signal ends the program at once.
class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

  private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kerrova
