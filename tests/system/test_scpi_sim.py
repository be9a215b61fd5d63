"""scpi-sim driven as a real supply: by pyvisa-py over TCP, over a serial line
(a socat pty pair), and with injected faults that repeat with their seed."""
import os
import pathlib
import select
import shutil
import socket
import subprocess
import termios
import time
import tty

import pytest

from korvel_client import wait_until

pyvisa = pytest.importorskip("pyvisa")

HMP_IDN = "HAMEG,HMP4040,103781,HW50020001/SW2.51"
NO_ERROR = '0,"No error"'


@pytest.fixture
def visa(scpi_sim):
    """open(port) gives a pyvisa-py instrument on TCPIP::127.0.0.1::port::SOCKET."""
    rm = pyvisa.ResourceManager("@py")
    opened = []

    def open_instrument(port):
        inst = rm.open_resource(f"TCPIP0::127.0.0.1::{port}::SOCKET")
        inst.read_termination = "\n"
        inst.write_termination = "\n"
        inst.timeout = 5000
        opened.append(inst)
        return inst

    yield open_instrument
    for inst in opened:
        inst.close()
    rm.close()


def test_identity_setpoint_and_output(scpi_sim, visa):
    sim = scpi_sim()
    inst = visa(sim.port)
    assert inst.query("*IDN?") == HMP_IDN

    inst.write("INSTrument:NSELect 2")
    inst.write("VOLTage 7.25")
    assert inst.query("VOLTage?") == "7.250"
    assert abs(float(inst.query("MEASure:VOLTage:DC?")) - 7.25) < 0.05

    assert inst.query("OUTPut:STATe?") == "1"
    inst.write("OUTPut:STATe OFF")
    assert inst.query("OUTPut:STATe?") == "0"
    assert inst.query("MEASure:CURRent:DC?") == "0.0000"

    # A second client has its own connection to the same supply.
    other = visa(sim.port)
    other.write("INST:NSEL 2")
    assert other.query("VOLT?") == "7.250"
    assert other.query("OUTP:STAT?") == "0"


def test_compound_messages_and_leading_colon(scpi_sim, visa):
    inst = visa(scpi_sim().port)
    assert inst.query(":VOLT?") == "5.000"
    inst.write(":VOLT 3.3")
    assert inst.query("VOLT?;CURR?") == "3.300;1.0000"
    assert inst.query("*IDN?;*OPC?") == HMP_IDN + ";1"
    inst.write("INST:NSEL 2;:VOLT 12;:CURR 1.5")
    assert inst.query("VOLT?;CURR?") == "12.000;1.5000"
    # The path rule: CURR? continues MEAS:, the colon goes back to the root.
    volts, amps, setpoint = inst.query(":MEAS:VOLT?;CURR?;:VOLT?").split(";")
    assert abs(float(volts) - 12) < 0.1 and float(amps) > 0 and setpoint == "12.000"
    assert inst.query("SYST:ERR?") == NO_ERROR
    # Under INST: there is no VOLT: the line stops there, as on a real instrument.
    inst.write("INST:NSEL 3;VOLT 1;:CURR 0.1")
    assert inst.query("SYST:ERR?;ERR?") == '-113,"Undefined header";' + NO_ERROR
    assert inst.query("INST:NSEL?;:VOLT?;CURR?") == "3;3.300;2.0000"


def test_error_queue_and_status_after_unknown_and_refused_commands(scpi_sim, visa):
    inst = visa(scpi_sim().port)
    inst.write("*CLS")
    # An undefined query gets no reply at all: the read runs out of time.
    inst.write("FOO:BAR?")
    inst.timeout = 300
    with pytest.raises(pyvisa.errors.VisaIOError):
        inst.read()
    inst.timeout = 5000
    inst.write("VOLT 99")  # a 32 V supply
    inst.write("INST:NSEL 9")  # of four channels
    assert inst.query("*ESR?") == "48"  # command error and execution error
    assert inst.query("*STB?") == "4"  # the error queue holds entries
    assert inst.query("SYST:ERR?") == '-113,"Undefined header"'
    assert inst.query("SYST:ERR?") == '-222,"Data out of range"'
    assert inst.query("SYST:ERR?") == '-222,"Data out of range"'
    assert inst.query("SYST:ERR?") == NO_ERROR
    assert inst.query("*STB?") == "0"
    assert inst.query("VOLT?") == "5.000"  # the refused setting changed nothing


def test_operation_complete(scpi_sim, visa):
    inst = visa(scpi_sim().port)
    assert inst.query("*OPC?") == "1"
    inst.write("*CLS;*ESE 1;*SRE 32")
    inst.write("VOLT 4;*OPC")
    assert inst.query("*STB?") == "96"  # the event summary, and the request it raises
    assert inst.query("*ESR?") == "1"
    assert inst.query("*STB?") == "0"
    assert inst.query("VOLT 2;*WAI;VOLT?") == "2.000"


@pytest.fixture
def pty_pair(tmp_path):
    """Two pseudo-terminals joined by socat, like two serial ports on one cable."""
    if shutil.which("socat") is None:
        pytest.skip("socat is not installed")
    a, b = tmp_path / "a", tmp_path / "b"
    proc = subprocess.Popen(
        ["socat", f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"],
        stderr=subprocess.DEVNULL,
    )
    wait_until(lambda: a.exists() and b.exists(), 10, "the pty pair")
    yield str(a), str(b)
    proc.terminate()
    proc.wait(timeout=10)


def serial_exchange(fd, line, timeout=5.0):
    os.write(fd, (line + "\n").encode())
    reply = b""
    deadline = time.monotonic() + timeout
    while not reply.endswith(b"\n"):
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            raise AssertionError(f"no reply to {line!r} (so far {reply!r})")
        reply += os.read(fd, 4096)
    return reply.decode().rstrip("\n")


def test_serves_a_serial_line(scpi_sim, visa, pty_pair):
    instrument_end, client_end = pty_pair
    sim = scpi_sim(profile="SCPI_RIGOL_DP1116A.yaml", options=["--serial", instrument_end])
    fd = os.open(client_end, os.O_RDWR | os.O_NOCTTY)
    try:
        tty.setraw(fd)
        termios.tcflush(fd, termios.TCIOFLUSH)
        assert serial_exchange(fd, "*IDN?") == "RIGOL TECHNOLOGIES,DP1116A,DP1A164500213,00.01.14"
        serial_exchange(fd, "VOLT 12.5;*OPC?")
        # The same supply also answers on TCP.
        assert visa(sim.port).query("VOLT?") == "12.500"
        assert serial_exchange(fd, "OUTP:OVP?;:SYST:ERR?") == "33.600;" + NO_ERROR
    finally:
        os.close(fd)


def fault_run(scpi_sim, spec, queries=24):
    """What each *IDN? of a run against a faulty supply brought: ok, slow,
    garbage, lost (no reply in time) or closed (the connection was cut)."""
    sim = scpi_sim(options=["--faults", spec])
    outcomes = []
    conn = socket.create_connection(("127.0.0.1", sim.port))
    try:
        for _ in range(queries):
            start = time.monotonic()
            conn.sendall(b"*IDN?\n")
            reply = b""
            conn.settimeout(1.0)
            try:
                while not reply.endswith(b"\n"):
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    reply += chunk
            except socket.timeout:
                outcomes.append("lost")
                continue
            if not reply:
                outcomes.append("closed")
                conn.close()
                conn = socket.create_connection(("127.0.0.1", sim.port))
            elif reply != (HMP_IDN + "\n").encode():
                outcomes.append("garbage")
            else:
                outcomes.append("slow" if time.monotonic() - start >= 0.3 else "ok")
    finally:
        conn.close()
        sim.stop()
    return outcomes


def test_faults_repeat_with_their_seed(scpi_sim):
    spec = "slow=0.15,drop=0.1,garbage=0.15,disconnect=0.1,delay=500,seed=2"
    first = fault_run(scpi_sim, spec)
    assert set(first) == {"ok", "slow", "lost", "garbage", "closed"}, first
    assert fault_run(scpi_sim, spec) == first


def test_a_message_sent_before_a_slow_reply_came_interrupts_it(scpi_sim):
    sim = scpi_sim(options=["--faults", "slow=1,delay=300"])
    with socket.create_connection(("127.0.0.1", sim.port), timeout=5) as conn:
        lines = conn.makefile("rb")
        conn.sendall(b"VOLT?\nOUTP?\n")  # the second does not wait for the first reply
        assert lines.readline() == b"1\n"
        conn.sendall(b"SYST:ERR?\n")
        assert lines.readline() == b'-410,"Query INTERRUPTED"\n'
