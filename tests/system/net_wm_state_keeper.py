"""Keeps the _NET_WM_STATE property of the windows on a bare X server.

A client asks for "always on top" by sending a _NET_WM_STATE client message
to the root window; it is the window manager that then writes the window's
_NET_WM_STATE property. A bare Xvfb has no window manager, so this script
does that one duty (add, remove, toggle) and nothing else: the property then
shows what the client asked for, readable with xprop.

Run with DISPLAY set; prints "ready" once it listens, runs until killed.
Talks to libX11 through ctypes so that no extra Python package is needed.
"""
import ctypes
import ctypes.util
import os
import sys

SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
CLIENT_MESSAGE = 33
XA_ATOM = 4
PROP_MODE_REPLACE = 0
REMOVE, ADD, TOGGLE = 0, 1, 2


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("l", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [
        ("type", ctypes.c_int),
        ("xclient", XClientMessageEvent),
        ("pad", ctypes.c_long * 24),  # XEvent's full size
    ]


def load_xlib():
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
    xlib.XGetWindowProperty.argtypes = [
        ctypes.c_void_p,  # display
        ctypes.c_ulong,  # window
        ctypes.c_ulong,  # property
        ctypes.c_long,  # offset
        ctypes.c_long,  # length
        ctypes.c_int,  # delete
        ctypes.c_ulong,  # requested type
        ctypes.POINTER(ctypes.c_ulong),  # actual type
        ctypes.POINTER(ctypes.c_int),  # actual format
        ctypes.POINTER(ctypes.c_ulong),  # items
        ctypes.POINTER(ctypes.c_ulong),  # bytes after
        ctypes.POINTER(ctypes.c_void_p),  # data
    ]
    xlib.XChangeProperty.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_ulong,
        ctypes.c_ulong,
        ctypes.c_int,
        ctypes.c_int,
        ctypes.c_void_p,
        ctypes.c_int,
    ]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    return xlib


def read_state(xlib, display, window, state_atom):
    actual_type = ctypes.c_ulong()
    actual_format = ctypes.c_int()
    items = ctypes.c_ulong()
    after = ctypes.c_ulong()
    data = ctypes.c_void_p()
    xlib.XGetWindowProperty(
        display, window, state_atom, 0, 64, 0, XA_ATOM,
        ctypes.byref(actual_type), ctypes.byref(actual_format), ctypes.byref(items),
        ctypes.byref(after), ctypes.byref(data),
    )
    atoms = []
    if data.value:
        if actual_format.value == 32:
            atoms = list(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[: items.value])
        xlib.XFree(data)
    return atoms


def apply(action, atoms, changed):
    for atom in changed:
        present = atom in atoms
        if action == ADD or (action == TOGGLE and not present):
            if not present:
                atoms.append(atom)
        elif present:
            atoms.remove(atom)
    return atoms


def main():
    xlib = load_xlib()
    display = xlib.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not display:
        sys.exit(f"cannot open display {os.environ['DISPLAY']}")
    # A window that goes away between the request and our answer is no fault.
    on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
    xlib.XSetErrorHandler(on_error)
    state_atom = xlib.XInternAtom(display, b"_NET_WM_STATE", 0)
    xlib.XSelectInput(display, xlib.XDefaultRootWindow(display), SUBSTRUCTURE_NOTIFY_MASK)
    xlib.XSync(display, 0)
    print("ready", flush=True)

    event = XEvent()
    while True:
        xlib.XNextEvent(display, ctypes.byref(event))
        message = event.xclient
        if event.type != CLIENT_MESSAGE or message.message_type != state_atom:
            continue
        changed = [atom for atom in message.l[1:3] if atom]
        atoms = apply(message.l[0], read_state(xlib, display, message.window, state_atom), changed)
        array = (ctypes.c_ulong * max(len(atoms), 1))(*atoms)
        xlib.XChangeProperty(
            display, message.window, state_atom, XA_ATOM, 32, PROP_MODE_REPLACE, array, len(atoms)
        )
        xlib.XFlush(display)


if __name__ == "__main__":
    main()
