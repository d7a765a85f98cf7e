#pragma once

// What the tests of the Probe menu's dialogs share: the simulator program with its
// request record, and handlers for the dialogs as they come up.
#include <QApplication>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GuiTestSupport.h"

namespace kerrova::test {

// The simulator program writing every request it receives to a record file.
struct RecordedProbe {
    static std::unique_ptr<RecordedProbe> start(QStringList options = {},
                                                const std::string& state = {}) {
        auto p = std::make_unique<RecordedProbe>();
        p->record = QString::fromStdString(p->dir.file("record.txt"));
        options << "--record" << p->record;
        if (!state.empty()) {
            const std::string path = p->dir.file("state.txt");
            writeFile(path, state);
            options << "--state" << QString::fromStdString(path);
        }
        p->sim = SimProbe::start(options);
        return p->sim ? std::move(p) : nullptr;
    }
    uint16_t port() const { return sim->port(); }

    // The opcodes received so far, in order.
    std::vector<int> series() const { return frames(-1).opcodes; }
    // The bytes of every request with this opcode (frame byte 0 first).
    std::vector<std::vector<int>> requests(int opcode) const { return frames(opcode).bytes; }
    // Forgets what was received (the simulator writes on at the end of the file).
    void forget() { QFile(record).resize(0); }

    struct Frames {
        std::vector<int> opcodes;
        std::vector<std::vector<int>> bytes;
    };
    Frames frames(int opcode) const {
        Frames out;
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 2) continue;
            const int op = fields[0].toInt();
            out.opcodes.push_back(op);
            if (op != opcode) continue;
            std::vector<int> frame;
            for (qsizetype i = 1; i < fields.size(); ++i)
                frame.push_back(fields[i].toInt(nullptr, 16));
            out.bytes.push_back(std::move(frame));
        }
        return out;
    }

    TempDir dir;
    QString record;
    std::unique_ptr<SimProbe> sim;
};

// Runs `handle` once a modal window of type T is on top (from inside its event
// loop); other modal windows (the progress of a series) are waited out.
template <typename T>
void whenShown(std::function<void(T*)> handle) {
    auto* poll = new QTimer(qApp);
    poll->setObjectName(QStringLiteral("modal handler"));
    QObject::connect(poll, &QTimer::timeout, poll, [poll, handle] {
        auto* modal = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (modal == nullptr || !modal->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        handle(modal);
    });
    poll->start(10);
}

inline std::vector<int> joined(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::vector<int> times(int n, int opcode) {
    return std::vector<int>(static_cast<size_t>(n), opcode);
}

inline QString seriesText(const std::vector<int>& series) {
    QStringList parts;
    for (int op : series) parts << QString::number(op);
    return parts.join(' ');
}

// The big-endian number at a frame's byte offset.
inline uint32_t frameNumber(const std::vector<int>& frame, size_t offset, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value = (value << 8) | static_cast<uint32_t>(frame.at(offset + i));
    return value;
}

}  // namespace kerrova::test
