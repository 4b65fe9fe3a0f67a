#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Prints the accessible tree of the process PID as a screen reader reads it
# over AT-SPI: one line per object, "role<TAB>name<TAB>description", with
# line breaks in them shown as "\n". For the end-to-end scripts (lib/atspi.sh).
#   accessible.py PID
import sys

import pyatspi


def walk(node, depth=0):
    if node is None or depth > 12:
        return
    text = [node.getRoleName(), node.name or "", node.description or ""]
    print("\t".join(t.replace("\n", "\\n") for t in text))
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), depth + 1)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            walk(app)
            return 0
    return 1


sys.exit(main())
