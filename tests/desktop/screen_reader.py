#!/usr/bin/python3
"""What a screen reader hears as windows become active, through AT-SPI.

    screen_reader.py LOG

Listens on the session's accessibility bus, as a screen reader does, and writes one line
to LOG for every window that becomes active: its role, a colon and its name ("dialog: Pair
a mouse"), both read when the event comes, as a screen reader reads them to announce the
window. Writes "ready" once it listens. Runs until it is ended. Needs Debian's
python3-pyatspi and a session D-Bus.
"""
import sys

import pyatspi


def main():
    log = open(sys.argv[1], "a", buffering=1, encoding="utf-8")

    def activated(event):
        try:
            line = f"{event.source.getRoleName()}: {event.source.name}"
        except Exception as error:  # the window went before it could be read
            line = f"unreadable: {error}"
        log.write(line + "\n")

    pyatspi.Registry.registerEventListener(activated, "window:activate")
    log.write("ready\n")
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
