"""scpi-sim driven by an independent SCPI client over TCP on the loopback."""
import os
import pathlib
import re
import subprocess

import pytest

pyvisa = pytest.importorskip("pyvisa")

BUILD = os.environ.get("KORVEL_BUILD")
pytestmark = pytest.mark.skipif(not BUILD, reason="KORVEL_BUILD (the build folder) is not set")


@pytest.fixture
def sim():
    exe = pathlib.Path(BUILD) / "tools" / "scpi-sim"
    proc = subprocess.Popen([str(exe), "--port", "0"], stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline()
        m = re.fullmatch(r"listening on 127\.0\.0\.1:(\d+)\n", line)
        assert m, f"unexpected first line {line!r}"
        yield int(m.group(1))
    finally:
        proc.terminate()
        assert proc.wait(timeout=10) == 0


def open_instrument(rm, port):
    inst = rm.open_resource(f"TCPIP0::127.0.0.1::{port}::SOCKET")
    inst.read_termination = "\n"
    inst.write_termination = "\n"
    inst.timeout = 5000
    return inst


def test_identity_setpoint_and_output(sim):
    rm = pyvisa.ResourceManager("@py")
    try:
        inst = open_instrument(rm, sim)
        assert inst.query("*IDN?") == "KORVEL DEMO,HAMEG HMP4040 (simulated),SIM0004,8.0.0"

        inst.write("INSTrument:NSELect 2")
        inst.write("VOLTage 7.25")
        assert inst.query("VOLTage?") == "7.250"
        assert abs(float(inst.query("MEASure:VOLTage:DC?")) - 7.25) < 0.05

        assert inst.query("OUTPut:STATe?") == "1"
        inst.write("OUTPut:STATe OFF")
        assert inst.query("OUTPut:STATe?") == "0"
        assert inst.query("MEASure:CURRent:DC?") == "0.0000"

        # A second client has its own connection to the same device.
        other = open_instrument(rm, sim)
        other.write("INST:NSEL 2")
        assert other.query("VOLT?") == "7.250"
        assert other.query("OUTP:STAT?") == "0"
        other.close()
        inst.close()
    finally:
        rm.close()
