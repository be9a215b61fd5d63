"""The page server against hostile local clients: what a request without the
token can make the program do, and whether strangers holding connections
keep the page from its calls."""
import concurrent.futures
import json
import socket

from korvel_client import wait_until

MIB = 1024 * 1024
BODY_LIMIT = MIB  # the largest request body the page server takes
PREFS_LIMIT = 65536  # the largest text SaveUIPrefs stores


def request_head(korvel, method, path, headers):
    lines = [f"{method} {path} HTTP/1.1", f"Host: 127.0.0.1:{korvel.port}"]
    lines += [f"{name}: {value}" for name, value in headers.items()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("ascii")


def connect(korvel, timeout=10):
    return socket.create_connection(("127.0.0.1", korvel.port), timeout=timeout)


def read_until_closed(sock):
    """What the server sends until it closes; what came before a reset."""
    data = b""
    try:
        while chunk := sock.recv(65536):
            data += chunk
    except ConnectionResetError:
        pass
    return data


def split_answer(answer):
    """(status, decoded JSON body) of a raw HTTP answer."""
    head, _, body = answer.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    return status, json.loads(body)


def test_unauthenticated_body_is_refused_unread(start_korvel):
    korvel = start_korvel()
    size = 300 * MIB
    head = request_head(
        korvel,
        "POST",
        "/api/call/GetVersion",
        {"Content-Type": "application/json", "Content-Length": size},
    )

    def post_body():
        """Streams the body until the server stops taking it: (bytes sent, answer)."""
        sent = 0
        chunk = bytes(MIB)
        with connect(korvel, timeout=30) as sock:
            try:
                sock.sendall(head)
                while sent < size:
                    sock.sendall(chunk)
                    sent += len(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return sent, read_until_closed(sock)

    # Once before measuring, so that what a first refusal loads is not counted.
    post_body()
    before = korvel.resident_bytes()
    sent, answer = post_body()
    grown = korvel.resident_bytes() - before

    assert sent < size, "the server took the whole body"
    assert grown < 4 * MIB, f"resident memory grew by {grown} bytes"
    # The refusal itself may be lost to the reset that ends the upload.
    if answer:
        status, body = split_answer(answer)
        assert status == 403 and body["error"].startswith("refused"), answer
    assert korvel.call("GetVersion") == "8.0.0"


def test_oversized_bodies_are_refused_before_they_are_sent(start_korvel):
    korvel = start_korvel()
    cases = [
        (BODY_LIMIT + 1, True, 413, f"the request body is larger than {BODY_LIMIT} bytes"),
        (300 * MIB, True, 413, f"the request body is larger than {BODY_LIMIT} bytes"),
        (BODY_LIMIT + 1, False, 403, "refused: missing or wrong access token"),
    ]
    for length, token, expected, error in cases:
        headers = {"Content-Type": "application/json", "Content-Length": length}
        if token:
            headers["X-Korvel-Token"] = korvel.token
        with connect(korvel) as sock:
            # Only the head: the answer must not wait for the body.
            sock.sendall(request_head(korvel, "POST", "/api/call/SaveUIPrefs", headers))
            answer = read_until_closed(sock)
        assert split_answer(answer) == (expected, {"error": error}), (length, token, answer)

    # The largest preferences text, quoted inside the argument list, fits.
    quotes = '\\"' * ((PREFS_LIMIT - 4) // 2)
    prefs = f'["{quotes}"]'
    assert len(prefs) == PREFS_LIMIT and json.loads(prefs)
    assert korvel.call("SaveUIPrefs", prefs) is True
    assert (korvel.home / "ui_settings.json").read_text(encoding="utf-8") == prefs


def test_calls_are_answered_while_strangers_hold_connections(start_korvel):
    korvel = start_korvel()
    sockets_before = korvel.open_sockets()
    strangers = [connect(korvel) for _ in range(64)]
    try:
        half_head = f"POST /api/call/ToggleMonitoring HTTP/1.1\r\nHost: 127.0.0.1:{korvel.port}\r\n"
        for sock in strangers:
            sock.sendall(half_head.encode("ascii"))
        wait_until(
            lambda: korvel.open_sockets() >= sockets_before + len(strangers),
            10,
            "the program holds the strangers' connections",
        )
        # A bound on the wait, well below the 2 s after which the strangers'
        # heads are cut off: the call must not wait for them.
        status, text = korvel.request("POST", "/api/call/GetVersion", "[]", timeout=1.0)
        assert (status, json.loads(text)) == (200, "8.0.0")

        # Each stranger is cut off, with a time-out answer unless it was
        # pushed out by younger connections first.
        for sock in strangers:
            answer = read_until_closed(sock)
            assert answer == b"" or split_answer(answer)[0] == 408, answer
    finally:
        for sock in strangers:
            sock.close()
    assert korvel.call("IsRunning") is True  # no stranger's call ran


def test_event_streams_and_calls_work_together(start_korvel):
    korvel = start_korvel("demo: true\nupdate_interval_sec: 1\n")
    streams = [korvel.events() for _ in range(8)]  # as many as a page may open
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        versions = list(pool.map(lambda _: korvel.call("GetVersion"), range(64)))
    assert versions == ["8.0.0"] * 64

    assert korvel.call("ToggleMonitoring") == "Start Monitoring"
    for stream in streams:
        assert stream.wait("monitoring-state", lambda on: on is False, timeout=10) is False
