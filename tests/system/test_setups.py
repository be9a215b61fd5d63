"""Device-under-test setups through the bridge of the built program, against
scpi-sim: a remembered setup is in force after a start without anything sent,
loading sends it, and the page's file names stay inside the setup folder."""
import pytest

from korvel_client import ethernet_config

BOARD = """# Test board
name: Board A
channels:
  1: { label: VCORE, voltage: 5.5, current: 0.5, max_current: 0.8 }
  2: { label: VIO, voltage: 3.3, current: 0.2 }
power_on: [VCORE, wait 20 ms, VIO]
"""
# What the simulator starts with: no setup has touched it.
SIM_START = [(5.0, 1.0), (12.0, 0.5), (3.3, 2.0), (24.0, 0.3)]
BAD_NAME = "Please enter a file name without folder, ending in .yaml."


def setpoints(korvel):
    return [(v["voltage"], v["current"]) for v in korvel.call("GetChannelSetValues")]


@pytest.fixture
def bench(tmp_path, start_korvel, scpi_sim):
    """The program connected to scpi-sim with board.yaml remembered as active."""
    profiles = tmp_path / "home" / "profiles"
    profiles.mkdir(parents=True)
    (profiles / "board.yaml").write_text(BOARD, encoding="utf-8")
    sim = scpi_sim()
    korvel = start_korvel(ethernet_config(sim.port, "active_profile: board.yaml\n"))
    korvel.wait_state(lambda s: s["state"] == "connected", 10, "connected")
    return korvel


def test_remembered_setup_is_in_force_without_sending_until_loaded(bench):
    info = bench.call("GetDeviceInfo")
    assert (info["setupFile"], info["setupName"]) == ("board.yaml", "Board A")
    assert info["setupOnSeq"] is True and info["setupOnOrder"] == [1, 2]
    assert [c["label"] for c in info["channels"]] == ["VCORE", "VIO", "", ""]
    assert info["channels"][0]["currentFromSetup"] is True
    assert info["channels"][0]["maxCurrent"] == 0.8
    assert setpoints(bench) == SIM_START

    # Its limit holds for every setpoint, before anything is sent.
    refused = bench.call("ApplySetpoint", {"channel": 1, "current": 0.9})
    assert refused["ok"] is False and "of the profile “Board A”" in refused["message"]
    assert setpoints(bench) == SIM_START

    loaded = bench.call("LoadSetup", "board.yaml")
    assert loaded["ok"] is True and loaded["sent"] is True, loaded
    assert setpoints(bench)[:2] == [(5.5, 0.5), (3.3, 0.2)]


def test_file_names_from_the_page_stay_in_the_setup_folder(bench):
    home = bench.home
    for name in ["/etc/hostname", "../config.yaml", "..", "sub/board.yaml", "sub\\board.yaml"]:
        loaded = bench.call("LoadSetup", name)
        assert (loaded["ok"], loaded["message"]) == (False, BAD_NAME), name
        text = bench.call("GetSetupText", name)
        assert (text["text"], text["error"]) == ("", BAD_NAME), name
    saved = bench.call("SaveSetupText", {"file": "../escape.yaml", "saveAs": "", "text": BOARD})
    assert (saved["ok"], saved["message"]) == (False, BAD_NAME)
    saved = bench.call("SaveSetupText", {"file": "board.yaml", "saveAs": "../escape", "text": BOARD})
    assert (saved["ok"], saved["message"]) == (False, BAD_NAME)
    assert not (home / "escape.yaml").exists() and not (home.parent / "escape.yaml").exists()
    # The setup in force is untouched by the refusals.
    assert bench.call("GetDeviceInfo")["setupFile"] == "board.yaml"
