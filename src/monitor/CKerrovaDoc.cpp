/*
 * Fills the document's text lines and turns them into the text of a saved file. The devices come
 * from the manager: buildSummary() writes one line for each, connecting those that are not
 * connected. The folder given at construction supplies the settings and receives the device list
 * when that has changed.
 */
#include "monitor/CKerrovaDoc.h"

#include "devices/AtomicFile.h"
#include "devices/DeviceListFile.h"
#include "protocol/TraceLog.h"

namespace kerrova {

namespace {

// Shows the busy cursor for as long as it lives.
class BusyScope {
public:
    // A null indicator is allowed and means no cursor change.
    explicit BusyScope(BusyIndicator* busy) : busy_(busy) {
        if (busy_ != nullptr) busy_->showBusy();
    }
    ~BusyScope() {
        if (busy_ != nullptr) busy_->hideBusy();
    }
    // A copy would call hideBusy() a second time for one showBusy().
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    BusyIndicator* busy_;
};

// An empty folder or "." gives the bare name; "data" and "list" give "data/list".
std::string inFolder(const std::string& folder, const char* name) {
    return folder.empty() || folder == "." ? std::string(name) : folder + "/" + name;
}

}  // namespace

CKerrovaDoc::CKerrovaDoc(DeviceManager& manager, const std::string& folder)
    : manager_(manager), folder_(folder) {
    loadSettings(manager_, folder_);
}

void CKerrovaDoc::clearLines() { lines.clear(); }

void CKerrovaDoc::getLogEntries() {
    TraceLog("CKerrovaDoc::getLogEntries()\n\r");
    ProbeDevice* device = manager_.current;
    if (device == nullptr) return;
    clearLines();
    BusyScope busy(busy_);
    readNewEntries(true);
}

int CKerrovaDoc::readNewEntries(bool) {
    ProbeDevice* device = manager_.current;
    if (device == nullptr || !device->logReadable ||
        device->status != ConnectionStatus::Connected)
        return 0;
    return 0;
}

void CKerrovaDoc::updateReading(ProbeDevice* device) {
    if (device == nullptr) return;
    if (device->status != ConnectionStatus::Connected) {
        device->connect();
        if (device->status != ConnectionStatus::Connected) return;
    }
}

// Tries to connect each unconnected device in turn, so one that is slow to answer holds up the
// lines after it.
void CKerrovaDoc::buildSummary() {
    if (manager_.listChanged) {
        manager_.listChanged = false;
        saveDeviceList(manager_, inFolder(folder_, kDeviceListFile));
    }
    clearLines();
    for (const auto& device : manager_.devices) {
        updateReading(device.get());
        std::string line = device->describe() + ": ";
        // A device that could not be connected still gets a line, with its connection state in
        // place of its own status text.
        line += device->status == ConnectionStatus::Connected ? device->statusText
                                                              : statusText(device->status);
        lines.push_back(line);
    }
}

std::string CKerrovaDoc::writeLines() const {
    std::string text;
    // Two extra bytes per line for the CR LF: 40 bytes of text in 3 lines reserve 46.
    text.reserve(lines.textBytes() + 2 * lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        text.append(lines[i]);
        text.append("\r\n");
    }
    return text;
}

// With no current device the status part is empty and the text begins with the two line ends.
std::string CKerrovaDoc::saveFileText() const {
    std::string text;
    if (manager_.current != nullptr) text = manager_.current->statusText;
    text += "\r\n\r\n";
    text += writeLines();
    return text;
}

bool CKerrovaDoc::saveTo(const std::string& path) const {
    return writeFileAtomically(path, saveFileText());
}

}  // namespace kerrova
