"""Prints, as JSON, the accessible tree of one application on the display.

Run with Debian's /usr/bin/python3 (pyatspi comes from python3-pyatspi) and
DISPLAY / DBUS_SESSION_BUS_ADDRESS of the session under test.
Usage: a11y_dump.py APP-NAME
"""

import json
import sys

import pyatspi

KEPT_STATES = {
    pyatspi.STATE_CHECKED: "checked",
    pyatspi.STATE_SELECTED: "selected",
    pyatspi.STATE_ENABLED: "enabled",
    pyatspi.STATE_SENSITIVE: "sensitive",
    pyatspi.STATE_SHOWING: "showing",
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_ACTIVE: "active",
}


def node(acc, depth):
    d = {"role": acc.getRoleName(), "name": acc.name or ""}
    if acc.description:
        d["description"] = acc.description
    try:
        text = acc.queryText()
        d["text"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    states = acc.getState()
    d["states"] = sorted(v for k, v in KEPT_STATES.items() if states.contains(k))
    try:
        ext = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        d["extents"] = [ext.x, ext.y, ext.width, ext.height]
    except NotImplementedError:
        pass
    children = []
    if depth < 12:
        for i in range(min(acc.childCount, 500)):
            child = acc.getChildAtIndex(i)
            if child is not None:
                children.append(node(child, depth + 1))
    d["children"] = children
    return d


def main():
    wanted = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    apps = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == wanted:
            apps.append(node(app, 0))
    json.dump(apps, sys.stdout)


if __name__ == "__main__":
    main()
