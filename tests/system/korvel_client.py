"""Drives the built program from outside: start it headless in a program
folder of its own, call its bound operations over the loopback page server,
read its event stream, stop it. Also runs scpi-sim, the simulated supply on
TCP, as a real peer.

Every wait here is bounded; a wait that runs out raises with what was seen.
"""
import json
import os
import pathlib
import queue
import re
import signal
import subprocess
import threading
import time
import urllib.error
import urllib.request

ADDRESS = re.compile(r"http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]+)")
START_WAIT = 20.0
STOP_WAIT = 15.0
CALL_WAIT = 15.0


def build_dir():
    build = os.environ.get("KORVEL_BUILD")
    return pathlib.Path(build) if build else None


def wait_until(condition, timeout, what, interval=0.05):
    """Polls condition until it gives a true value (returned) or the time runs out."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f"not within {timeout} s: {what}")
        time.sleep(interval)


def ethernet_config(port, extra=""):
    return (
        "demo: false\n"
        "interface: ETHERNET\n"
        "scpi_config_file: SCPI_HMP4040.yaml\n"
        "timeout_ms: 500\n"
        "update_interval_sec: 1\n"
        "ethernet:\n"
        "  ip: 127.0.0.1\n"
        f"  port: {port}\n" + extra
    )


class CallError(Exception):
    """An HTTP answer other than 2xx: status and the decoded body."""

    def __init__(self, status, body):
        super().__init__(f"HTTP {status}: {body}")
        self.status = status
        self.body = body


class _Lines:
    """Collects the lines of a pipe on a thread of its own."""

    def __init__(self, pipe):
        self.lines = []
        self._cv = threading.Condition()
        self._ended = False
        self._thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        for line in pipe:
            with self._cv:
                self.lines.append(line.rstrip("\n"))
                self._cv.notify_all()
        with self._cv:
            self._ended = True
            self._cv.notify_all()

    def wait_for(self, pattern, timeout):
        """The first match of pattern in any line; None when the pipe ends or time runs out."""
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                for line in self.lines:
                    m = pattern.search(line)
                    if m:
                        return m
                remaining = deadline - time.monotonic()
                if self._ended or remaining <= 0:
                    return None
                self._cv.wait(remaining)

    def text(self):
        with self._cv:
            return "\n".join(self.lines)


class Events:
    """The program's event stream read into a queue; every event is also kept."""

    def __init__(self, response):
        self._response = response
        self._queue = queue.Queue()
        self.seen = []
        self.error = None  # why the stream ended, when it did not end cleanly
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        name, data = None, []
        try:
            for raw in self._response:
                line = raw.decode("utf-8").rstrip("\r\n")
                if line.startswith("event:"):
                    name = line[6:].strip()
                elif line.startswith("data:"):
                    data.append(line[5:].strip())
                elif line == "" and name is not None:
                    payload = json.loads("\n".join(data)) if data else None
                    self._queue.put((name, payload))
                    name, data = None, []
        except Exception as err:  # noqa: BLE001 - reported by wait()
            self.error = err
        finally:
            self._queue.put(None)

    def wait(self, name, predicate=lambda payload: True, timeout=10.0):
        """The payload of the next event called name for which predicate holds."""
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                break
            try:
                item = self._queue.get(timeout=remaining)
            except queue.Empty:
                break
            if item is None:
                self._queue.put(None)  # later waits end at once too
                raise AssertionError(
                    f"event stream ended ({self.error!r}) while waiting for {name!r}"
                )
            self.seen.append(item)
            if item[0] == name and predicate(item[1]):
                return item[1]
        names = [n for n, _ in self.seen]
        raise TimeoutError(f"no matching {name!r} event within {timeout} s; seen: {names}")

    def drain(self):
        """Moves what has arrived so far into seen and returns seen."""
        while True:
            try:
                item = self._queue.get_nowait()
            except queue.Empty:
                return self.seen
            if item is not None:
                self.seen.append(item)

    def close(self, timeout=5.0):
        """Waits for the stream to end (the program closes it when it stops), then closes it."""
        self._thread.join(timeout)
        self._response.close()


class Korvel:
    """One run of the built program, headless, on a free loopback port."""

    def __init__(self, home, command=None, env=None, start_wait=None):
        self.home = pathlib.Path(home)
        exe = build_dir() / "korvel"
        full_env = dict(os.environ)
        full_env.update({"KORVEL_UI": "none", "KORVEL_HOME": str(self.home), "KORVEL_PORT": "0"})
        full_env.update(env or {})
        self.proc = subprocess.Popen(
            command or [str(exe)],
            env=full_env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self._stdout = _Lines(self.proc.stdout)
        self._stderr = _Lines(self.proc.stderr)
        self._streams = []
        start_wait = start_wait or START_WAIT
        m = self._stdout.wait_for(ADDRESS, start_wait)
        if not m:
            self.stop()
            raise AssertionError(
                f"no page address on stdout within {start_wait} s\n"
                f"stdout:\n{self.stdout()}\nstderr:\n{self.stderr()}"
            )
        self.port = int(m.group(1))
        self.token = m.group(2)
        self.base = f"http://127.0.0.1:{self.port}"

    def stdout(self):
        return self._stdout.text()

    def stderr(self):
        return self._stderr.text()

    def request(self, method, path, body=None, headers=None, token=True, timeout=CALL_WAIT):
        """A raw request: (status, body text). token=False leaves the token out."""
        all_headers = {"X-Korvel-Token": self.token} if token else {}
        all_headers.update(headers or {})
        data = body.encode("utf-8") if isinstance(body, str) else body
        req = urllib.request.Request(
            self.base + path, data=data, method=method, headers=all_headers
        )
        try:
            with urllib.request.urlopen(req, timeout=timeout) as res:
                return res.status, res.read().decode("utf-8")
        except urllib.error.HTTPError as err:
            return err.code, err.read().decode("utf-8")

    def call(self, operation, *args):
        """Calls a bound operation; its JSON result, or CallError."""
        status, text = self.request(
            "POST",
            f"/api/call/{operation}",
            body=json.dumps(list(args)),
            headers={"Content-Type": "application/json"},
        )
        try:
            decoded = json.loads(text)
        except ValueError:
            decoded = text
        if status // 100 != 2:
            raise CallError(status, decoded)
        return decoded

    def has_operation(self, operation, *args):
        """False when the program does not know the operation (404)."""
        try:
            self.call(operation, *args)
        except CallError as err:
            if err.status == 404:
                return False
            raise
        return True

    def events(self):
        """Subscribes to the event stream; events from now on are queued."""
        req = urllib.request.Request(
            self.base + "/api/events", headers={"X-Korvel-Token": self.token}
        )
        res = urllib.request.urlopen(req, timeout=60)
        stream = Events(res)
        self._streams.append(stream)
        return stream

    def resident_bytes(self):
        """The program's resident memory (VmRSS)."""
        status = pathlib.Path(f"/proc/{self.proc.pid}/status").read_text(encoding="ascii")
        kib = re.search(r"^VmRSS:\s+(\d+) kB$", status, re.MULTILINE)
        return int(kib.group(1)) * 1024

    def open_sockets(self):
        """How many sockets the program holds open."""
        count = 0
        for fd in pathlib.Path(f"/proc/{self.proc.pid}/fd").iterdir():
            try:
                count += os.readlink(fd).startswith("socket:")
            except FileNotFoundError:  # closed meanwhile
                pass
        return count

    def notices(self, code=None):
        return [n for n in self.call("GetNotices") if code is None or n["code"] == code]

    def wait_state(self, predicate, timeout, what):
        """Polls GetConnectionState until predicate holds; the last record."""
        last = {}

        def check():
            last.update(self.call("GetConnectionState"))
            return predicate(last)

        try:
            wait_until(check, timeout, what, interval=0.1)
        except TimeoutError as err:
            raise TimeoutError(f"{err}; last connection state {last}") from None
        return dict(last)

    def stop(self):
        """SIGTERM, a bounded wait, then kill. The exit code (None if it had to be killed)."""
        code = self.proc.poll()
        if code is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                code = self.proc.wait(timeout=STOP_WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=STOP_WAIT)
                code = None
        for stream in self._streams:
            stream.close()
        self._streams.clear()
        return code


class ScpiSim:
    """scpi-sim on 127.0.0.1; port 0 picks a free one, which is kept for restarts."""

    def __init__(self, port=0, profile=None, options=()):
        self.port = port
        self.profile = profile
        self.options = list(options)
        self.proc = None
        self.start()

    def start(self):
        exe = build_dir() / "tools" / "scpi-sim"
        command = [str(exe), "--port", str(self.port)]
        if self.profile:
            command += ["--profile", self.profile]
        self.proc = subprocess.Popen(
            command + self.options, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True
        )
        lines = _Lines(self.proc.stdout)
        m = lines.wait_for(re.compile(r"^listening on 127\.0\.0\.1:(\d+)$"), START_WAIT)
        if not m:
            self.kill()
            raise AssertionError(f"scpi-sim did not start: {lines.text()!r}")
        self.port = int(m.group(1))

    def kill(self):
        """Ends it at once, as a pulled cable or a switched-off supply would."""
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=STOP_WAIT)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=STOP_WAIT)
            except subprocess.TimeoutExpired:
                self.kill()
