#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# A desktop notification service on the session bus that records what it is
# sent, for the end-to-end scripts: it owns org.freedesktop.Notifications,
# says it reads markup in bodies (so that a body that is not escaped would
# show as markup), writes "ready" to RECORD once it owns the name, then one
# line per Notify call: "replaces_id<TAB>summary<TAB>body<TAB>icon<TAB>urgency"
# (the urgency hint as sent, "-" without one), and answers with ids counted
# from 1.
#   notifications.py RECORD
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class Service(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.last = 0

    def write(self, *fields):
        with open(self.record, "a", encoding="utf-8") as out:
            out.write("\t".join(str(f).replace("\n", "\\n") for f in fields) + "\n")

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "body-markup"]

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces_id, icon, summary, body, actions, hints, timeout):
        self.last += 1
        # A byte, as desktop notification services take it: a wider integer is
        # ignored by real services, so its type is checked too.
        urgency = hints.get("urgency")
        urgency = "-" if urgency is None else f"{type(urgency).__name__}:{int(urgency)}"
        self.write(int(replaces_id), summary, body, icon, urgency)
        return self.last

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("stub", "zemlok tests", "1", "1.2")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    _name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    service = Service(bus, sys.argv[1])
    service.write("ready")
    GLib.MainLoop().run()


main()
