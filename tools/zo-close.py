#!/usr/bin/python3
"""Asks a running Zaduzevov Ozirudo of this X display to end, the way a
window manager closes a window: a WM_DELETE_WINDOW message to its hidden
window titled KVLVARUZOZ_TRIGGER_WND (found even while unmapped).
Exit status 0 when a window was found and asked, 1 otherwise."""
import sys

from Xlib import X, display, error, protocol

TITLE = "KVLVARUZOZ_TRIGGER_WND"


def windows(window):
    # Other programs' windows come and go during the walk: one that went
    # away has no children to list.
    try:
        children = window.query_tree().children
    except error.XError:
        return
    for child in children:
        yield child
        yield from windows(child)


def main():
    d = display.Display()
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    found = 0
    for w in windows(d.screen().root):
        try:
            name = w.get_wm_name()
        except Exception:  # the window went away meanwhile, or its name is unreadable
            continue
        if name == TITLE:
            event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            w.send_event(event, event_mask=X.NoEventMask)
            found += 1
    d.flush()
    d.close()
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main())
