// The check of the session bus before the toolkit starts: a bus that takes the
// connection and never answers keeps no window from showing; a live one is left as is.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include <QTest>

#include "monitor/SessionBusCheck.h"
#include "support/TestSupport.h"
#include "support/TraceFolder.h"

using namespace kerrova;
using namespace kerrova::test;

namespace {

// A socket that takes connections (the kernel queues them) and never says a word.
class SilentListener {
  public:
    // `name` is a path, or with `abstract` a name in the abstract namespace.
    SilentListener(const std::string& name, bool abstract) : name_(name), abstract_(abstract) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t skip = abstract ? 1 : 0;
        std::memcpy(address.sun_path + skip, name.data(), name.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + name.size());
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              ::listen(fd_, 16) == 0;
    }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
        if (!abstract_) ::unlink(name_.c_str());
    }
    bool ok() const { return ok_; }

  private:
    std::string name_;
    bool abstract_;
    int fd_ = -1;
    bool ok_ = false;
};

// A private session bus of the test's own.
struct LiveBus {
    LiveBus()
        : daemon({"/usr/bin/env", "dbus-daemon", "--session", "--nofork", "--print-address=1"}),
          address(daemon.readLine()) {}
    ChildProcess daemon;
    std::string address;
};

const char* nameOf(SessionBusState state) {
    switch (state) {
        case SessionBusState::Answering:
            return "Answering";
        case SessionBusState::Silent:
            return "Silent";
        case SessionBusState::Unreachable:
            return "Unreachable";
        case SessionBusState::NotChecked:
            return "NotChecked";
    }
    return "?";
}

// Every byte %-escaped, as an address may carry it.
std::string escaped(const std::string& text) {
    std::string out;
    char hex[4];
    for (const char c : text) {
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        out += hex;
    }
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

constexpr const char* kSaidSilent = "did not answer within";

}  // namespace

class TestGuiSessionBus : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (runCommand("command -v dbus-daemon").exitCode != 0)
            QSKIP("dbus-daemon is not installed");
    }

    // The bus library's own choice followed through the address list: the first
    // address that takes the connection is the one it would wait on.
    void theCheckFollowsTheAddressList() {
        TempDir dir;
        const std::string silent = dir.file("silent");
        const std::string abstract = "kerrova-silent-" + std::to_string(::getpid());
        SilentListener pathListener(silent, false);
        SilentListener abstractListener(abstract, true);
        QVERIFY(pathListener.ok() && abstractListener.ok());
        LiveBus live;
        QVERIFY2(live.address.rfind("unix:", 0) == 0, live.address.c_str());
        const std::string missing = "unix:path=" + dir.file("missing");
        const std::string quiet = "unix:path=" + silent;

        struct Case {
            const char* what;
            std::string addresses;
            std::string runtimeDir;
            SessionBusState state;
            std::string about;
        };
        const std::vector<Case> cases{
            {"silent path", quiet, "", SessionBusState::Silent, quiet},
            {"silent abstract", "unix:abstract=" + abstract, "", SessionBusState::Silent,
             "unix:abstract=" + abstract},
            {"escaped path", "unix:path=" + escaped(silent) + ",guid=0123", "",
             SessionBusState::Silent, "unix:path=" + escaped(silent) + ",guid=0123"},
            {"live bus", live.address, "", SessionBusState::Answering, live.address},
            {"missing, then silent", missing + ";" + quiet, "", SessionBusState::Silent, quiet},
            {"missing, then live", missing + ";" + live.address, "", SessionBusState::Answering,
             live.address},
            {"silent before live", quiet + ";" + live.address, "", SessionBusState::Silent, quiet},
            {"live before silent", live.address + ";" + quiet, "", SessionBusState::Answering,
             live.address},
            {"nothing listens", missing, "", SessionBusState::Unreachable, missing},
            {"a form it does not know first", "tcp:host=127.0.0.1,port=9;" + quiet, "",
             SessionBusState::NotChecked, "tcp:host=127.0.0.1,port=9"},
            {"a bad escape", "unix:path=/tmp/%zz;" + quiet, "", SessionBusState::NotChecked,
             "unix:path=/tmp/%zz"},
            {"no address, no runtime folder", "", "", SessionBusState::NotChecked, ""},
            {"no address, a runtime folder without a bus", "", dir.path() + "/none",
             SessionBusState::NotChecked, ""},
        };
        for (const Case& c : cases) {
            const SessionBusCheck check = checkSessionBus(c.addresses, c.runtimeDir, 1000);
            QVERIFY2(check.state == c.state,
                     (std::string(c.what) + ": " + nameOf(check.state)).c_str());
            QVERIFY2(check.address == c.about,
                     (std::string(c.what) + ": " + check.address).c_str());
        }

        // Without an address, the bus socket in the user's runtime folder, whose name
        // may hold what an address escapes.
        TempDir runtime;
        const std::string folder = runtime.file("run time,dir=%");
        std::filesystem::create_directory(folder);
        SilentListener runtimeBus(folder + "/bus", false);
        QVERIFY(runtimeBus.ok());
        const SessionBusCheck fromRuntime = checkSessionBus("", folder, 1000);
        QVERIFY2(fromRuntime.state == SessionBusState::Silent, nameOf(fromRuntime.state));
        QVERIFY2(fromRuntime.address.find("/run%20time%2cdir%3d%25/bus") != std::string::npos,
                 fromRuntime.address.c_str());
    }

    // A silent bus is said once, on stderr and in the trace, and put out of the
    // toolkit's reach; a live one is not touched.
    void aSilentBusIsPutAsideOnce() {
        const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const auto restore = qScopeGuard([&] {
            if (saved.isNull())
                qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            else
                qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
        });
        TempDir dir;
        SilentListener silent(dir.file("silent"), false);
        QVERIFY(silent.ok());
        LiveBus live;
        QVERIFY(!live.address.empty());

        TraceFolder trace;
        qputenv("DBUS_SESSION_BUS_ADDRESS", live.address.c_str());
        keepSilentSessionBusAway();
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS").toStdString(), live.address);

        const std::string quiet = "unix:path=" + dir.file("silent");
        qputenv("DBUS_SESSION_BUS_ADDRESS", quiet.c_str());
        keepSilentSessionBusAway();
        QCOMPARE(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray(kNoSessionBus));
        QCOMPARE(count(trace.current(), kSaidSilent), size_t(1));
        QVERIFY(trace.current().find(quiet) != std::string::npos);
    }

    // The window runs as it was started (one execution, the user's tunables as they
    // are), and with a silent bus put aside for itself, the simulator of its demo
    // still gets the user's environment whole, the bus address included.
    void theProgramsTheWindowStartsGetTheUsersEnvironment() {
        TempDir dir;
        SilentListener silent(dir.file("silent"), false);
        QVERIFY(silent.ok());
        const std::string bus = "unix:path=" + dir.file("silent");
        ChildProcess kerrova({"/usr/bin/env", "TMPDIR=" + dir.path(), "QT_QPA_PLATFORM=offscreen",
                              "GLIBC_TUNABLES=glibc.malloc.perturb=0",
                              "DBUS_SESSION_BUS_ADDRESS=" + bus, builtProgram("kerrova"),
                              "--demo"});
        const std::string proc = "/proc/" + std::to_string(kerrova.pid());
        // The demo's simulator, once the window has started it.
        std::string simulator;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const auto& task : std::filesystem::directory_iterator(proc + "/task")) {
                    std::istringstream children(readFile((task.path() / "children").string()));
                    for (std::string pid; children >> pid;)
                        if (readFile("/proc/" + pid + "/comm").rfind("kerrova-probe", 0) == 0)
                            simulator = "/proc/" + pid;
                }
                return !simulator.empty();
            },
            120000));
        const auto entries = [](const std::string& file) {
            std::set<std::string> result;
            std::istringstream in(readFile(file));
            for (std::string entry; std::getline(in, entry, '\0');) result.insert(entry);
            return result;
        };
        // Started once: its environment is the one it was given.
        const std::set<std::string> given = entries(proc + "/environ");
        QVERIFY(given.count("GLIBC_TUNABLES=glibc.malloc.perturb=0") == 1);
        QVERIFY(given.count("DBUS_SESSION_BUS_ADDRESS=" + bus) == 1);
        std::string arguments = readFile(proc + "/cmdline");
        std::replace(arguments.begin(), arguments.end(), '\0', ' ');
        QCOMPARE(arguments, builtProgram("kerrova") + " --demo ");
        // The simulator's is the same, entry for entry.
        const std::set<std::string> its = entries(simulator + "/environ");
        std::string differences;
        for (const std::string& e : given)
            if (its.count(e) == 0) differences += "missing: " + e + "\n";
        for (const std::string& e : its)
            if (given.count(e) == 0) differences += "added: " + e + "\n";
        QVERIFY2(differences.empty(), differences.c_str());
        QCOMPARE(kerrova.stop(SIGTERM), 0);
    }

    // The program under a real X server with a bus that never answers: the window
    // shows (its picture is taken after two polls) and the program ends by itself. A
    // live bus: nothing said.
    void theWindowShowsWhateverTheBus() {
        if (runCommand("command -v xvfb-run").exitCode != 0) QSKIP("xvfb-run is not installed");
        TempDir dir;
        SilentListener silent(dir.file("silent"), false);
        QVERIFY(silent.ok());
        LiveBus live;
        QVERIFY(!live.address.empty());
        for (const std::string& bus : {"unix:path=" + dir.file("silent"), live.address}) {
            const std::string picture = dir.file("window.png");
            std::filesystem::remove(picture);
            // The time-out only keeps a hanging program from hanging the suite; inside
            // xvfb-run, so that the X server goes with it.
            const CommandResult run = runCommand(
                "cd " + dir.path() + " && env -u QT_QPA_PLATFORM TMPDIR=" + dir.path() +
                " DBUS_SESSION_BUS_ADDRESS='" + bus + "' xvfb-run -a timeout -s KILL 240 " +
                builtProgram("kerrova") + " --demo --screenshot " + picture);
            const bool isSilent = bus != live.address;
            QVERIFY2(run.exitCode == 0,
                     (bus + ": exit " + std::to_string(run.exitCode) + "\n" + run.err).c_str());
            QVERIFY2(std::filesystem::exists(picture) && std::filesystem::file_size(picture) > 0,
                     bus.c_str());
            QCOMPARE(count(run.err, kSaidSilent), size_t(isSilent ? 1 : 0));
        }
    }
};

QTEST_GUILESS_MAIN(TestGuiSessionBus)
#include "test_gui_session_bus.moc"
