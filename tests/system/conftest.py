"""Fixtures of the black-box tests: the built program, and scpi-sim and an SMTP
server as real peers."""
import socket

import pytest

import korvel_client
from smtp_peer import Peer, Pki, free_port


@pytest.fixture
def start_korvel(tmp_path):
    """start_korvel(config=None, folder="home", command=None, env=None,
    start_wait=None) runs the program headless in tmp_path/folder, with
    config.yaml written there first when config is given; every run is
    stopped at the end of the test."""
    if korvel_client.build_dir() is None:
        pytest.skip("KORVEL_BUILD (the build folder) is not set")
    runs = []

    def start(config=None, folder="home", command=None, env=None, start_wait=None):
        home = tmp_path / folder
        home.mkdir(exist_ok=True)
        if config is not None:
            (home / "config.yaml").write_text(config, encoding="utf-8")
        run = korvel_client.Korvel(home, command=command, env=env, start_wait=start_wait)
        runs.append(run)
        return run

    yield start
    # Every run must end cleanly on SIGTERM (under the sanitizers: no leaks either).
    failed = []
    for run in runs:
        code = run.stop()
        if code != 0:
            failed.append(f"exit code {code}; stderr:\n{run.stderr()}")
    assert not failed, "\n".join(failed)


@pytest.fixture
def scpi_sim():
    """scpi_sim(port=0, profile=None, options=()) serves the simulated supply on
    127.0.0.1, with further command-line options."""
    if korvel_client.build_dir() is None:
        pytest.skip("KORVEL_BUILD (the build folder) is not set")
    sims = []

    def start(port=0, profile=None, options=()):
        sim = korvel_client.ScpiSim(port, profile, options)
        sims.append(sim)
        return sim

    yield start
    for sim in sims:
        sim.stop()


@pytest.fixture
def peers():
    """peers(handler, host, port, **smtp_options) starts aiosmtpd; all stop at the end."""
    started = []

    def start(handler, host="127.0.0.1", port=None, **options):
        if port == 465:
            try:
                socket.socket().bind((host, 465))
            except PermissionError:
                pytest.skip("binding port 465 needs root")
        peer = Peer(handler, host, port or free_port(host), **options)
        peer.start()
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.stop()


@pytest.fixture
def pki(tmp_path):
    folder = tmp_path / "pki"
    folder.mkdir()
    return Pki(folder)
