#!/usr/bin/env python3
"""A desktop notification service for the window's tests: it answers Notify with
rising ids and appends each call to FILE as a JSON line. InvokeAction(id, key), on
an interface of its own, sends ActionInvoked as a user's click on an action would.
Prints "ready" once it owns its name on the session bus."""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NOTIFICATIONS = "org.freedesktop.Notifications"


class Recorder(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.path = path
        self.last_id = 0

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.last_id += 1
        call = {"id": self.last_id, "app": str(app), "icon": str(icon),
                "summary": str(summary), "body": str(body),
                "actions": [str(a) for a in actions],
                "urgency": int(hints.get("urgency", -1)), "timeout": int(timeout)}
        with open(self.path, "a", encoding="utf-8") as out:
            out.write(json.dumps(call) + "\n")
        return self.last_id

    @dbus.service.method(NOTIFICATIONS, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NOTIFICATIONS, out_signature="ssss")
    def GetServerInformation(self):
        return ("recorder", "tests", "1", "1.2")

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def CloseNotification(self, notification):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, notification, key):
        pass

    @dbus.service.method("org.kerrova.TestRecorder", in_signature="us")
    def InvokeAction(self, notification, key):
        self.ActionInvoked(notification, key)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NOTIFICATIONS, bus, do_not_queue=True)
    recorder = Recorder(bus, sys.argv[1])
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, recorder


if __name__ == "__main__":
    main()
