"""The debug mode of the built program, from outside: the files it writes
while the user works in demo mode hold what is useful (actions, traffic,
connection changes) and never the page's access token or the mail password,
and the mode survives a restart."""
import json
import stat

from korvel_client import wait_until

STORED_PASSWORD = "Cfg-Pa55word!x"
ENV_PASSWORD = "Env-Pa55word?y"
DEMO = (
    "demo: true\n"
    "update_interval_sec: 1\n"
    "smtp:\n"
    "  server: mail.example.com\n"
    "  sender: bench@example.com\n"
    f"  password: '{STORED_PASSWORD}'\n"
    "  recipients: [carol.jones@lab.example.org]\n"
)


def debug_text(home):
    files = sorted((home / "logfiles").glob("debug_*.log"))
    return files, "".join(f.read_text(encoding="utf-8") for f in files)


def test_debug_files_hold_the_session_but_no_secret(start_korvel):
    korvel = start_korvel(DEMO, env={"SCPI_SMTP_PASSWORD": ENV_PASSWORD})
    korvel.wait_state(lambda s: s["state"] == "connected", 15, "demo connected")
    token = korvel.token

    state = korvel.call("SetDebug", True)
    assert state["enabled"] and "error" not in state, state
    assert korvel.call("GetDebugState") == state
    assert json.loads((korvel.home / "debug_state.json").read_text()) == {"enabled": True}

    # A working session that carries the secrets wherever a user could put them.
    assert korvel.call("SetOutput", 1, True)["ok"]
    assert korvel.call("SetChannelLabel", 2, ENV_PASSWORD)["ok"]
    assert korvel.call("SaveUIPrefs", json.dumps({"note": STORED_PASSWORD, "t": token}))
    assert korvel.call("SetConsoleLocked", False) is False
    assert korvel.call("ConsoleSend", f"SYST:PASS {ENV_PASSWORD}")["ok"]
    assert korvel.call("ConsoleSend", f"DISP:TEXT '{token}'")["ok"]
    assert korvel.call("ConsoleSend", "*IDN?")["message"].startswith("KORVEL DEMO")
    assert korvel.call("MeasureTimeout").startswith("No timeout is measured in demo mode")
    korvel.call("Reconnect")
    korvel.wait_state(lambda s: s["state"] == "connected" and s["reconnects"] >= 1, 15, "back")
    off = korvel.call("SetDebug", False)
    assert not off["enabled"] and off["file"] == "", off

    files, text = debug_text(korvel.home)
    assert len(files) == 1
    assert stat.S_IMODE(files[0].stat().st_mode) == 0o600
    for wanted in (
        "[INFO  ] KORVEL debug log",
        "SMTP password set: true (via env/config, value hidden)",
        "[ACTION] SetOutput ch=1 on=true",
        '[ACTION] SetChannelLabel 2 "***"',
        "[ACTION] ConsoleSend SYST:PASS ***",
        "[SCPI  ] >> DISP:TEXT '***'",
        "[SCPI  ] >> SYST:PASS ***",
        "[SCPI  ] >> *IDN?",
        "[ACTION] MeasureTimeout ",
        "[ACTION] Reconnect ",
        '[CONN  ] state connected -> lost (resource Demo',
        "[CONN  ] state reconnecting -> connected",
        "[CONFIG] ui_settings.json saved",
        "***@lab.example.org",
        "[DEBUG ] debug log stopped: disabled in About dialog",
    ):
        assert wanted in text, wanted
    for secret in (token, STORED_PASSWORD, ENV_PASSWORD, "carol.jones"):
        assert secret not in text, secret


def test_the_mode_survives_a_restart_and_headless_keeps_it(start_korvel):
    first = start_korvel(DEMO)
    assert first.call("SetDebug", True)["enabled"]
    assert first.stop() == 0
    files, text = debug_text(first.home)
    assert text.endswith("debug log stopped: program exit\n")

    # The question at the next start cannot be shown headless: that keeps the mode.
    again = start_korvel(DEMO)
    events = again.events()  # the page arrives
    state = events.wait("debug-state", timeout=15)
    assert state["enabled"] and state["file"], state
    notices = [n["text"] for n in again.notices("debug")]
    assert notices == [f"Debug log active: {state['file']}"], notices
    wait_until(
        lambda: "user confirmed: keep debugging" in debug_text(again.home)[1], 10, "confirmed"
    )
    files_now, text_now = debug_text(again.home)
    assert len(files_now) == 2
    assert "debug log started: debug mode was active at last run" in text_now
