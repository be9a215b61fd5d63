"""The built program from outside: its start-up in a program folder, its
connection to a real TCP peer (scpi-sim), the access rules of its page
server, and demo mode."""
import contextlib
import http.client
import json
import math
import pathlib
import sqlite3

import pytest

from korvel_client import build_dir, ethernet_config, wait_until

SIM_IDN = "KORVEL DEMO,HAMEG HMP4040 (simulated),SIM0004,8.0.0"
# scpi-sim identifies as the instrument its profile is made for.
HMP_IDN = "HAMEG,HMP4040,103781,HW50020001/SW2.51"
SHIPPED_PROFILES = {
    "SCPI_HMP4040.yaml",
    "SCPI_KEITHLEY_2230G.yaml",
    "SCPI_KEYSIGHT_DC.yaml",
    "SCPI_RIGOL_DP1116A.yaml",
    "SCPI_SIGLENT_SPD3303x.yaml",
    "config_scpi.yaml",
}
CYCLE_MISSING = "the measurement cycle (GetInstrumentState) is not in this build yet"


def texts(notices):
    return [n["text"] for n in notices]


# --- start-up ---------------------------------------------------------------


def test_first_start_in_empty_folder_runs_on_defaults(start_korvel):
    korvel = start_korvel()
    home = korvel.home

    # Headless, the question to create config.yaml fails, which counts as no.
    assert not (home / "config.yaml").exists()
    status = texts(korvel.notices("status"))
    config_error = [t for t in status if t.startswith("Connected (config error:")]
    assert config_error and "config.yaml" in config_error[0], status

    # Defaults: Ethernet without an address, reported on stdout and as a notice.
    assert "config: ethernet.ip is empty" in korvel.stdout().splitlines()
    assert "config.yaml: ethernet.ip is empty" in texts(korvel.notices("config"))
    assert korvel.call("GetLanguage") == "en"
    assert korvel.call("IsRunning") is True

    # The shipped device profiles are seeded into the program folder.
    assert {p.name for p in (home / "devices").iterdir()} >= SHIPPED_PROFILES
    seeded = texts(korvel.notices("profile"))
    assert any(t.startswith("6 device profiles written to") for t in seeded), seeded

    # Nothing answers: the identity is unknown and the loop keeps trying,
    # reporting the failure once.
    assert korvel.call("GetDeviceID") == "Unknown"
    assert korvel.call("IsIdnOk") is False
    state = korvel.wait_state(
        lambda s: s["state"] == "connecting" and s["attempt"] >= 2 and s["nextRetryMs"] > 0,
        10,
        "a second failed attempt",
    )
    assert state["idn"] == "" and state["lastError"] and state["errorCode"]
    assert len(korvel.notices("conn.failed")) == 1


@pytest.mark.parametrize(
    "config",
    [
        pytest.param("language: de\nnickname: Bench\ntimeout_ms: [1, 2\n", id="yaml-syntax"),
        pytest.param("language: de\nnickname: Bench\ntimeout_ms: fast\n", id="wrong-type"),
    ],
)
def test_invalid_config_is_reported_and_left_untouched(start_korvel, config):
    korvel = start_korvel(config)
    errors = [n for n in korvel.notices("config") if n["level"] == "error"]
    assert len(errors) == 1, korvel.notices()
    prefix = "config.yaml is invalid and is ignored – defaults are used. "
    assert errors[0]["text"].startswith(prefix)
    reason = errors[0]["text"][len(prefix):]
    assert "config.yaml" in reason and "line" in reason

    # Defaults only: neither the language nor the nickname of the file count.
    assert korvel.call("GetLanguage") == "en"
    assert korvel.call("GetNickname") == ""
    assert (korvel.home / "config.yaml").read_text(encoding="utf-8") == config
    if korvel.has_operation("GetSettings"):
        assert korvel.call("GetSettings")["loadError"] == reason


# --- the real TCP peer ------------------------------------------------------


def test_connects_and_identifies_tcp_peer(start_korvel, scpi_sim):
    sim = scpi_sim()
    korvel = start_korvel(ethernet_config(sim.port, 'nickname: "Bench A"\n'))

    state = korvel.wait_state(lambda s: s["state"] == "connected", 10, "connected")
    assert state["idn"] == HMP_IDN
    assert state["resource"] == f"127.0.0.1:{sim.port}"
    assert state["profile"] == "HAMEG HMP4040" and state["channels"] == 4
    assert state["lastError"] == "" and state["errorCode"] == "" and state["reconnects"] == 0
    assert korvel.call("GetDeviceID") == HMP_IDN
    assert korvel.call("IsIdnOk") is True
    assert korvel.call("GetChannels") == 4
    assert korvel.call("GetNickname") == "Bench A"

    # The notice follows the state change.
    connected = wait_until(lambda: korvel.notices("conn.connected"), 5, "conn.connected notice")
    assert texts(connected) == ["Status: Connected – device profile HAMEG HMP4040"]
    assert korvel.notices("conn.failed") == []
    assert korvel.notices("config") == []


@pytest.mark.parametrize("monitoring", ["off", "on"])
def test_survives_loss_and_return_of_tcp_peer(start_korvel, scpi_sim, monitoring):
    sim = scpi_sim()
    korvel = start_korvel(ethernet_config(sim.port))
    if monitoring == "on" and not korvel.has_operation("GetInstrumentState"):
        pytest.skip(CYCLE_MISSING)
    korvel.wait_state(lambda s: s["state"] == "connected", 10, "first connection")
    if monitoring == "off":
        # With monitoring off the connection loop probes the peer itself.
        assert korvel.call("ToggleMonitoring") == "Start Monitoring"
        assert korvel.call("IsRunning") is False
    events = korvel.events()

    sim.kill()
    lost = events.wait("connection", lambda c: c["state"] == "lost", timeout=15)
    assert lost["errorCode"] == "lost" and lost["reconnects"] == 1 and lost["lastError"]
    notice = events.wait("notice", lambda n: n["code"] == "conn.lost", timeout=5)
    assert notice["level"] == "error"
    assert notice["text"] == f"Connection lost: {lost['lastError']}"
    # Nobody listens on the port now.
    korvel.wait_state(
        lambda s: s["state"] == "reconnecting" and s["errorCode"] == "refused",
        10,
        "a refused reconnection attempt",
    )

    sim.start()  # the same port again
    back = events.wait("connection", lambda c: c["state"] == "connected", timeout=20)
    assert back["idn"] == HMP_IDN and back["reconnects"] == 1 and back["errorCode"] == ""
    # The notice follows the state change.
    events.wait("notice", lambda n: n["code"] == "conn.reconnected", timeout=5)
    assert texts(korvel.notices("conn.reconnected")) == ["Status: Reconnected"]
    assert len(korvel.notices("conn.lost")) == 1
    assert korvel.notices("conn.changed") == []
    states = [p["state"] for n, p in events.drain() if n == "connection"]
    since_loss = states[states.index("lost"):]
    assert since_loss[1] == "reconnecting" and since_loss[-1] == "connected", states
    assert korvel.call("IsIdnOk") is True
    assert korvel.stop() == 0


# --- the page server's access rules ------------------------------------------


def test_bridge_refuses_foreign_requests_and_changes_nothing(start_korvel):
    korvel = start_korvel("demo: true\n")
    own = f"127.0.0.1:{korvel.port}"
    refused = [
        ("no token", {}, False),
        ("wrong token", {"X-Korvel-Token": "0" * len(korvel.token)}, False),
        ("foreign host", {"Host": f"attacker.example:{korvel.port}"}, True),
        ("host without port", {"Host": "127.0.0.1"}, True),
        ("cross-origin", {"Origin": f"http://attacker.example:{korvel.port}"}, True),
        ("other local origin", {"Origin": "http://127.0.0.1:1"}, True),
    ]
    for why, headers, token in refused:
        status, body = korvel.request(
            "POST", "/api/call/ToggleMonitoring", "[]", headers=headers, token=token
        )
        assert status == 403, (why, body)
        assert json.loads(body)["error"].startswith("refused"), (why, body)
    status, _ = korvel.request("GET", "/api/events", token=False)
    assert status == 403
    assert korvel.call("IsRunning") is True  # no refused call got through

    # The page's own names are accepted.
    for headers in ({"Host": f"localhost:{korvel.port}"}, {"Origin": f"http://{own}"}):
        status, body = korvel.request("POST", "/api/call/GetVersion", "[]", headers=headers)
        assert (status, json.loads(body)) == (200, "8.0.0"), headers


def test_page_address_hands_the_token_over_in_a_cookie(start_korvel):
    korvel = start_korvel("demo: true\n")
    conn = http.client.HTTPConnection("127.0.0.1", korvel.port, timeout=10)
    try:
        conn.request("GET", f"/?t={korvel.token}")
        res = conn.getresponse()
        res.read()
        assert res.status == 303 and res.getheader("Location") == "/"
        cookie = res.getheader("Set-Cookie")
        assert "HttpOnly" in cookie and "SameSite=Strict" in cookie
        conn.request("POST", "/api/call/GetVersion", "[]", {"Cookie": cookie.split(";")[0]})
        res = conn.getresponse()
        assert (res.status, json.loads(res.read())) == (200, "8.0.0")

        conn.request("GET", "/?t=" + "f" * len(korvel.token))
        res = conn.getresponse()
        res.read()
        assert res.status == 403 and res.getheader("Set-Cookie") is None
    finally:
        conn.close()


def test_bridge_answers_bad_calls_with_a_clear_error(start_korvel):
    korvel = start_korvel("demo: true\n")
    cases = [
        ("ShowDialog", "not json", 400, "not JSON"),
        ("ShowDialog", '{"title": "x"}', 400, "array"),
        ("ShowDialog", "[]", 400, "missing"),
        ("ShowDialog", '["t", "m", 3]', 400, "button"),
        ("OpenLink", "[true]", 400, "link"),
        ("NoSuchOperation", "[]", 404, "NoSuchOperation"),
    ]
    for operation, body, status, words in cases:
        got, text = korvel.request("POST", f"/api/call/{operation}", body)
        assert got == status, (operation, body, text)
        assert words in json.loads(text)["error"], (operation, body, text)


# --- demo mode -----------------------------------------------------------------


def test_demo_mode_attaches_the_simulated_supply(start_korvel):
    korvel = start_korvel("demo: true\n")
    state = korvel.wait_state(lambda s: s["state"] == "connected", 10, "demo connected")
    assert state["resource"] == "Demo (simulated device)"
    assert state["idn"] == SIM_IDN
    assert state["profile"] == "HAMEG HMP4040" and state["channels"] == 4
    assert texts(korvel.notices("demo")) == [
        "Demo mode: no device is connected, all values are simulated."
    ]
    assert (korvel.home / "scpi_data_demo.db").exists()
    assert not (korvel.home / "scpi_data.db").exists()


def test_demo_readings_arrive_and_are_stored(start_korvel):
    korvel = start_korvel("demo: true\nupdate_interval_sec: 1\n")
    if not korvel.has_operation("GetInstrumentState"):
        pytest.skip(CYCLE_MISSING)
    events = korvel.events()

    def complete(state):
        ready = [c["vOk"] and c["cOk"] and c["outputKnown"] for c in state["channels"]]
        return state["connected"] and all(ready)

    state = events.wait("measurement", complete, timeout=15)
    assert state["monitoring"] is True and state["timeMs"] > 0
    by_channel = {c["channel"]: c for c in state["channels"]}
    assert sorted(by_channel) == [1, 2, 3, 4]
    # The simulated supply starts with every output on; channel 1 regulates
    # 5 V into its load, channel 3 limits its load at 2 A.
    assert all(c["output"] for c in state["channels"])
    assert math.isclose(by_channel[1]["voltage"], 5.0, abs_tol=0.05)
    assert by_channel[1]["mode"] == "CV"
    assert math.isclose(by_channel[3]["current"], 2.0, abs_tol=0.05)
    assert by_channel[3]["mode"] == "CC"

    db = korvel.home / "scpi_data_demo.db"

    def stored():
        with contextlib.closing(sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5)) as con:
            return con.execute(
                "SELECT channel, voltage, current FROM measurements ORDER BY id"
            ).fetchall()

    def first_cycle_stored():
        rows = stored()
        return rows if len(rows) >= 4 else None

    rows = wait_until(first_cycle_stored, 10, "rows in the demo database")
    assert {ch for ch, _, _ in rows} == {1, 2, 3, 4}
    assert all(math.isclose(v, 5.0, abs_tol=0.05) for ch, v, _ in rows if ch == 1)
    assert not (korvel.home / "scpi_data.db").exists()


# --- make demo ----------------------------------------------------------------


def test_demo_script_writes_config_once_and_starts_demo_mode(start_korvel, tmp_path):
    script = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "demo"
    demo_home = tmp_path / "demo-home"
    env = {"BUILD": str(build_dir()), "DEMO_HOME": str(demo_home), "JOBS": "1"}

    # The script first brings the build up to date, which may take a while.
    first = start_korvel(command=[str(script)], env=env, start_wait=600)
    state = first.wait_state(lambda s: s["state"] == "connected", 10, "demo connected")
    assert state["resource"] == "Demo (simulated device)"
    config = demo_home / "config.yaml"
    assert "demo: true" in config.read_text(encoding="utf-8").splitlines()
    assert first.stop() == 0

    # A second run keeps the user's edited file.
    edited = config.read_text(encoding="utf-8") + 'nickname: "Bench 7"\n'
    config.write_text(edited, encoding="utf-8")
    second = start_korvel(command=[str(script)], env=env, start_wait=600)
    assert second.call("GetNickname") == "Bench 7"
    assert config.read_text(encoding="utf-8") == edited
    assert second.stop() == 0
