"""scpi-sim as independent SCPI tools meet it: lxi-tools and sigrok-cli's
power-supply driver (scpi-pps) over raw TCP."""
import re
import shutil
import socket
import subprocess

import pytest

from korvel_client import wait_until

HMP_IDN = "HAMEG,HMP4040,103781,HW50020001/SW2.51"
# The sigrok release of Debian 12 (libsigrok 0.5.2) knows no HMP4040; of the
# Rohde & Schwarz supplies it drives the HMC8043, whose commands are those of
# the HMP family. The simulated HMP4040 identifies as one to be recognised.
HMC_IDN = "Rohde&Schwarz,HMC8043,012345,01.400"


def ask(port, message):
    """One message on a fresh connection, and its response."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall((message + "\n").encode())
        reply = b""
        while not reply.endswith(b"\n"):
            chunk = s.recv(4096)
            assert chunk, f"connection closed before the reply to {message!r}"
            reply += chunk
    return reply.decode().rstrip("\n")


def run(command, timeout=30):
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


@pytest.mark.skipif(shutil.which("lxi") is None, reason="lxi-tools is not installed")
def test_lxi_tools_queries_and_sets(scpi_sim):
    sim = scpi_sim()
    lxi = ["lxi", "scpi", "--raw", "--address", "127.0.0.1", "--port", str(sim.port), "--timeout", "2"]
    code, out, err = run(lxi + ["*IDN?"])
    assert code == 0 and out.strip() == HMP_IDN, err
    code, out, err = run(lxi + ["INST:NSEL 3;:VOLT 2.5;:INST:NSEL?;:VOLT?;:SYST:ERR?"])
    assert code == 0 and out.strip() == '3;2.500;0,"No error"', err
    # An undefined query is answered by silence, as a real instrument does.
    code, out, _ = run(lxi + ["APPL?"])
    assert code != 0 and out.strip() == ""
    assert ask(sim.port, "SYST:ERR?") == '-113,"Undefined header"'


sigrok = pytest.mark.skipif(shutil.which("sigrok-cli") is None, reason="sigrok-cli is not installed")


@sigrok
def test_sigrok_scans_reads_and_sets_the_simulated_supply(scpi_sim):
    sim = scpi_sim(options=["--idn", HMC_IDN])
    device = ["sigrok-cli", "-d", f"scpi-pps:conn=tcp-raw/127.0.0.1/{sim.port}"]

    code, out, err = run(device + ["--scan"])
    assert code == 0, err
    assert re.search(r"scpi-pps - Rohde&Schwarz HMC8043 01\.400 \[S/N: 012345\]", out), out

    # One sample of every channel sigrok knows: voltage and current of three outputs.
    code, out, err = run(device + ["--samples", "1", "-O", "csv"])
    assert code == 0, err
    rows = [line for line in out.splitlines() if re.fullmatch(r"[-+0-9.,e]+", line)]
    assert len(rows) == 1, out
    v1, i1, v2, i2, v3, i3 = map(float, rows[0].split(","))
    assert abs(v1 - 5) < 0.05 and abs(v2 - 12) < 0.1 and 2.5 < v3 < 3.3, rows
    assert 0.3 < i1 < 0.7 and 0.2 < i2 < 0.45 and abs(i3 - 2) < 0.05, rows  # channel 3 in CC

    code, out, err = run(device + ["--channel-group", "2", "--config", "voltage_target=7.5", "--set"])
    assert code == 0, err
    code, out, err = run(device + ["--channel-group", "2", "--config", "enabled=off", "--set"])
    assert code == 0, err
    # What sigrok did is what the supply holds, and none of it was refused. Its
    # last commands may still be on their way when sigrok-cli has ended, as
    # with any instrument on a network.
    wait_until(
        lambda: ask(sim.port, "INST:NSEL 2;:VOLT?;:OUTP?") == "7.500;0", 5, "the settings made"
    )
    assert ask(sim.port, "SYST:ERR?") == '0,"No error"'
    code, out, err = run(device + ["--channel-group", "2", "--get", "voltage_target"])
    assert code == 0 and float(out) == 7.5, err
