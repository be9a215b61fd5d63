"""The program's command line and its one instance per program folder."""
import os
import re
import subprocess

import pytest

from korvel_client import build_dir, ethernet_config

pytestmark = pytest.mark.skipif(build_dir() is None, reason="KORVEL_BUILD is not set")

ADDRESS = re.compile(r"http://127\.0\.0\.1:(\d+)/\?t=[0-9a-f]+")


def run(*args, env=None, timeout=20):
    return subprocess.run(
        [str(build_dir() / "korvel"), *args],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=env,
        stdin=subprocess.DEVNULL,
    )


def test_help_version_and_bad_options():
    assert run("--version").stdout == "8.0.0\n"
    helped = run("--help")
    assert helped.returncode == 0
    for option in ("--home DIR", "--ui KIND", "--port N", "--version"):
        assert option in helped.stdout
    for args, says in [
        (["--bogus"], "unknown option --bogus"),
        (["--ui", "kiosk"], "--ui takes window, browser or none"),
        (["--port", "99999"], "--port takes a port number"),
        (["--home"], "--home needs a value"),
    ]:
        bad = run(*args)
        assert bad.returncode == 2, (args, bad)
        assert says in bad.stderr and "korvel --help" in bad.stderr
        assert bad.stdout == ""


def test_options_take_the_place_of_the_environment(start_korvel, tmp_path):
    home = tmp_path / "by-option"
    home.mkdir()
    korvel = start_korvel(
        command=[str(build_dir() / "korvel"), "--home", str(home), "--ui", "none", "--port", "0"],
        env={"KORVEL_HOME": str(tmp_path / "not-this-one"), "KORVEL_UI": "browser"},
    )
    assert korvel.call("GetLanguage") == "en"
    assert (home / "devices").is_dir()
    assert not (tmp_path / "not-this-one").exists()


def test_one_instance_per_program_folder(start_korvel, scpi_sim, tmp_path):
    sims = [scpi_sim(), scpi_sim()]
    benches = [
        start_korvel(ethernet_config(sim.port), folder=f"bench{i}") for i, sim in enumerate(sims)
    ]
    # Two folders, two instances, each on its own supply, port and database.
    assert benches[0].port != benches[1].port
    for bench, sim in zip(benches, sims):
        state = bench.wait_state(lambda s: s["state"] == "connected", 15, "connected")
        assert state["resource"].endswith(f":{sim.port}"), state

    # A second start with the first folder ends at once and names the running page.
    again = run(env={**os.environ, "KORVEL_HOME": str(benches[0].home), "KORVEL_UI": "none"})
    assert again.returncode == 3, again
    m = ADDRESS.search(again.stderr)
    assert m and int(m.group(1)) == benches[0].port, again.stderr
    assert str(benches[0].home) in again.stderr
    # The first instance goes on undisturbed.
    assert benches[0].call("GetConnectionState")["state"] == "connected"
