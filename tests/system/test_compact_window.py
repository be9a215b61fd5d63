"""The desktop window's compact view on a real X server (Xvfb): the page's
SetCompactMode call shrinks the window within its clamps and holds it above
the others, and switching back restores the remembered size and lets it go.

The window is read from outside with xdotool (geometry) and xprop
(_NET_WM_STATE, kept by net_wm_state_keeper.py as a window manager would).
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import korvel_client
from korvel_client import wait_until

HERE = pathlib.Path(__file__).resolve().parent
X_WAIT = 15.0
# WebKit's first start is slow, more so under the sanitizers.
WINDOW_WAIT = 60.0
CHANGE_WAIT = 10.0
NORMAL_SIZE = (1040, 760)  # the window's size at start


def _needed_tools():
    return [tool for tool in ("Xvfb", "xdotool", "xprop") if shutil.which(tool) is None]


@pytest.fixture
def x_display():
    """A private Xvfb with the _NET_WM_STATE keeper running on it; its DISPLAY."""
    missing = _needed_tools()
    if missing:
        pytest.skip(f"not installed: {', '.join(missing)}")
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1200x24"],
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
    )
    keeper = None
    try:
        number = korvel_client._Lines(server.stdout).wait_for(re.compile(r"^(\d+)$"), X_WAIT)
        assert number, "Xvfb did not report its display"
        display = f":{number.group(1)}"
        keeper = subprocess.Popen(
            [sys.executable, str(HERE / "net_wm_state_keeper.py")],
            env={**os.environ, "DISPLAY": display},
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            text=True,
        )
        ready = korvel_client._Lines(keeper.stdout).wait_for(re.compile(r"^ready$"), X_WAIT)
        assert ready, "the _NET_WM_STATE keeper did not start"
        yield display
    finally:
        for proc in (keeper, server):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                proc.wait(timeout=korvel_client.STOP_WAIT)


class Window:
    """The program's top-level window, seen from outside."""

    def __init__(self, display, pid):
        self.env = {**os.environ, "DISPLAY": display}
        self.id = wait_until(lambda: self._find(pid), WINDOW_WAIT, "the program's window")

    def _run(self, *command):
        return subprocess.run(
            command, env=self.env, capture_output=True, text=True, timeout=CHANGE_WAIT
        ).stdout

    def _find(self, pid):
        ids = self._run("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split()
        return ids[0] if len(ids) == 1 else None

    def size(self):
        m = re.search(r"Geometry: (\d+)x(\d+)", self._run("xdotool", "getwindowgeometry", self.id))
        return (int(m.group(1)), int(m.group(2))) if m else None

    def resize(self, size):
        """As a user dragging the border would (no window manager holds it back)."""
        self._run("xdotool", "windowsize", "--sync", self.id, str(size[0]), str(size[1]))

    def above(self):
        return "_NET_WM_STATE_ABOVE" in self._run("xprop", "-id", self.id, "_NET_WM_STATE")

    def wait(self, size, above):
        """Waits until the window has that size and stacking; fails with what it has."""
        try:
            wait_until(
                lambda: self.size() == size and self.above() == above,
                CHANGE_WAIT,
                f"window {size[0]}x{size[1]}, above={above}",
            )
        except TimeoutError as err:
            raise AssertionError(f"{err}; has {self.size()}, above={self.above()}") from None


# x_display first: fixtures end in reverse order, so the program is stopped
# while its X server still runs (losing the display is an exit code 1).
def test_compact_view_shrinks_holds_on_top_and_restores(x_display, start_korvel):
    korvel = start_korvel(
        "demo: true\n",
        env={"KORVEL_UI": "window", "DISPLAY": x_display, "WAYLAND_DISPLAY": ""},
        start_wait=WINDOW_WAIT,
    )
    window = Window(x_display, korvel.proc.pid)
    window.wait(NORMAL_SIZE, above=False)

    # Out-of-range requests are clamped to 180..1200 × 70..900.
    korvel.call("SetCompactMode", True, 100, 2000, True)
    window.wait((180, 900), above=True)
    korvel.call("SetCompactMode", True, 5000, 10, True)
    window.wait((1200, 70), above=True)
    # Again while compact: size and stacking follow, the remembered size stays.
    korvel.call("SetCompactMode", True, 320, 140, False)
    window.wait((320, 140), above=False)
    korvel.call("SetCompactMode", True, 320, 140, True)
    window.wait((320, 140), above=True)

    korvel.call("SetCompactMode", False, 320, 140, True)
    window.wait(NORMAL_SIZE, above=False)

    # The size remembered is the one the window has at the next switch on.
    window.resize((900, 700))
    window.wait((900, 700), above=False)
    korvel.call("SetCompactMode", True, 400, 200, True)
    window.wait((400, 200), above=True)
    korvel.call("SetCompactMode", False, 0, 0, False)
    window.wait((900, 700), above=False)
