#!/usr/bin/python3
"""How quickly a running kerrova's event loop answers a window manager's ping.

    bench/wm_ping.py PID [--seconds S] [--every-ms N]

Acts as the window manager's ping alone (the X display of $DISPLAY, with or without
a real window manager): every N ms (100) it sends _NET_WM_PING to the program's
top-level windows and times the answer, which the program's window thread sends.
It also counts the program's threads as it goes. Ends with:

    wm_ping: pings=N answered=N max_ms=N p99_ms=N max_threads=N

Needs python3-xlib (apt-get install python3-xlib).
"""
import argparse
import os
import select
import sys
import time

from Xlib import X, display, protocol


def threads_of(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def windows_of(disp, pid):
    """The program's mapped top-level windows that take _NET_WM_PING."""
    pid_atom = disp.intern_atom("_NET_WM_PID")
    protocols = disp.intern_atom("WM_PROTOCOLS")
    ping = disp.intern_atom("_NET_WM_PING")
    found = []
    for window in disp.screen().root.query_tree().children:
        try:
            owner = window.get_full_property(pid_atom, X.AnyPropertyType)
            if owner is None or owner.value[0] != pid:
                continue
            if window.get_attributes().map_state != X.IsViewable:
                continue
            taken = window.get_full_property(protocols, X.AnyPropertyType)
            if taken is not None and ping in taken.value:
                found.append(window)
        except Exception:  # a window gone meanwhile
            continue
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pid", type=int)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--every-ms", type=int, default=100)
    args = parser.parse_args()

    disp = display.Display()
    root = disp.screen().root
    # The answers go to the root window with the structure masks.
    root.change_attributes(event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask)
    protocols = disp.intern_atom("WM_PROTOCOLS")
    ping = disp.intern_atom("_NET_WM_PING")

    deadline = time.monotonic() + 30
    windows = []
    while not windows and time.monotonic() < deadline:
        windows = windows_of(disp, args.pid)
        if not windows:
            time.sleep(0.2)
    if not windows:
        print("wm_ping: no window of that program takes _NET_WM_PING", file=sys.stderr)
        return 1

    sent = {}
    delays = []
    stamp = 1
    max_threads = threads_of(args.pid)
    end = time.monotonic() + args.seconds
    next_ping = time.monotonic()
    while time.monotonic() < end:
        now = time.monotonic()
        if now >= next_ping:
            for window in windows:
                event = protocol.event.ClientMessage(
                    window=window, client_type=protocols,
                    data=(32, [ping, stamp, window.id, 0, 0]))
                window.send_event(event, event_mask=X.NoEventMask)
                sent[(stamp, window.id)] = now
            disp.flush()
            stamp += 1
            next_ping += args.every_ms / 1000
            max_threads = max(max_threads, threads_of(args.pid))
        select.select([disp], [], [], max(0.0, min(next_ping, end) - time.monotonic()))
        while disp.pending_events():
            event = disp.next_event()
            if event.type != X.ClientMessage or event.client_type != protocols:
                continue
            data = event.data[1]
            if data[0] != ping:
                continue
            at = sent.pop((data[1], data[2]), None)
            if at is not None:
                delays.append((time.monotonic() - at) * 1000)
    pings = len(delays) + len(sent)
    delays.sort()
    worst = delays[-1] if delays else 0
    p99 = delays[min(len(delays) - 1, int(len(delays) * 0.99))] if delays else 0
    print(f"wm_ping: pings={pings} answered={len(delays)} max_ms={worst:.0f} "
          f"p99_ms={p99:.0f} max_threads={max_threads}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
