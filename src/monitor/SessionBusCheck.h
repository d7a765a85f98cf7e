#pragma once

#include <string>

namespace kerrova {

// The toolkit connects to the session bus on the window's thread at start-up (tray,
// menu bar, accessibility), and the bus library's handshake has no time limit: a bus
// that takes the connection and never answers would keep the window from ever
// showing. So before the toolkit starts, the bus is asked for the opening of its
// handshake within a time limit. Qt-free, and on the calling thread: nothing else
// runs yet.
enum class SessionBusState {
    Answering,    // it answered the handshake's first step
    Silent,       // it took the connection and did not answer in time
    Unreachable,  // nothing took the connection, or it closed it: fails at once anyway
    NotChecked,   // no address, or one of a form the check does not know
};

struct SessionBusCheck {
    SessionBusState state = SessionBusState::NotChecked;
    std::string address;  // the address the state is about
};

// Follows the bus library's choice: the addresses of `addresses` (separated by ';')
// in order, the first one that takes the connection being the one used; with no
// addresses, $XDG_RUNTIME_DIR/bus when it is the user's socket. Knows the forms
// unix:path= and unix:abstract=.
SessionBusCheck checkSessionBus(const std::string& addresses, const std::string& runtimeDir,
                                int limitMs);

// The time the window's start-up gives the bus to answer.
constexpr int kSessionBusLimitMs = 2000;
// What the bus address becomes for a run without the bus: fails at once.
constexpr const char* kNoSessionBus = "disabled:";

// Checks the session bus of this process's environment. When it is silent, says so
// once on stderr and in the trace, and points the bus address at nothing, for this
// process alone (the programs it starts get the user's), so that the
// toolkit and the notifier find no bus at once. Call before the toolkit starts.
void keepSilentSessionBusAway();

}  // namespace kerrova
