"""Logging runs of the built program through the bridge: a timed run in demo
mode from its start to the report in a real SMTP server's inbox, the test
mail, bad input and a log folder that cannot be made, the questions of a
stopped run answered as the page answers them, a report that cannot be
sent, a run whose instrument is gone past its planned end (scpi-sim), and
the program killed during a run."""
import csv
import io
import os
import random
import shutil
import threading
import time
import zipfile

import pytest

from korvel_client import Korvel, build_dir, ethernet_config, wait_until
from smtp_peer import SENDER, Inbox, free_port, inline_images, parsed, png_size

HEADER = ["Device", "Timestamp", "Channel", "Voltage", "Current"]
RUN_WAIT = 60


def smtp_config(port, server="localhost"):
    return (
        "smtp:\n"
        f"  server: {server}\n"
        f"  port: {port}\n"
        f"  sender: {SENDER}\n"
        "  recipients: [a@lab.example]\n"
    )


def trusting(pki):
    """The environment in which the program trusts exactly the test CA."""
    return {"SSL_CERT_FILE": str(pki.ca), "SSL_CERT_DIR": os.devnull}


def start_run(korvel, hours, outputs_off=True, send_mail=True):
    return korvel.call(
        "StartLoggingWith", {"hours": hours, "outputsOff": outputs_off, "sendMail": send_mail}
    )


def log_files(home):
    folder = home / "logfiles"
    return sorted(folder.iterdir()) if folder.is_dir() else []


def read_log(path):
    """The header and the rows; every line must be a whole record."""
    text = path.read_text(encoding="utf-8")
    assert text.endswith("\n"), "a torn last line"
    records = list(csv.reader(io.StringIO(text)))
    assert all(len(r) == 5 for r in records), records
    return records[0], records[1:]


def local_ms(stamp):
    """A time stamp of the log file (local time) as Unix ms."""
    return int(time.mktime(time.strptime(stamp, "%Y-%m-%d %H:%M:%S")) * 1000)


def status_texts(korvel):
    return [n["text"] for n in korvel.notices("status")]


def connected(korvel):
    korvel.wait_state(lambda s: s["state"] == "connected", 20, "connected")
    wait_until(lambda: korvel.call("GetInstrumentState")["channels"], 10, "a first cycle")


def test_a_timed_run_switches_off_stops_monitoring_and_mails_the_report(start_korvel, peers, pki):
    inbox = Inbox()
    peer = peers(inbox, tls_context=pki.server_context(["localhost", "127.0.0.1"]),
                 require_starttls=True)
    korvel = start_korvel("demo: true\nupdate_interval_sec: 1\nnickname: Lab2\n"
                          + smtp_config(peer.port), env=trusting(pki))
    connected(korvel)
    events = korvel.events()

    # The test mail first: same account, one chart without data.
    assert korvel.call("SendTestEmail") == "Email sent successfully"
    assert "Test email sent" in status_texts(korvel)
    [(_, _, raw, encrypted)] = inbox.messages
    assert encrypted and parsed(raw)["Subject"] == "Test E-Mail SCPI Monitor"

    assert korvel.call("AllOutputsOn")["ok"]
    started_ms = time.time() * 1000
    assert start_run(korvel, "0,001") == "ok"
    [path] = log_files(korvel.home)
    assert path.name.endswith("_DEMO_Lab2.log")
    # The first update may come late on a busy machine; its remaining time
    # must agree with its progress through the 3.6 s either way.
    first = events.wait("progress-update")
    assert abs(first["endMs"] - (started_ms + 3600)) < 1000
    left_s = 3.6 * (1 - first["progress"] / 100)
    assert first["remainingStr"].startswith("00:00:") and 0 < left_s <= 3.6, first
    shown_s = int(first["remainingStr"][-2:])
    assert -1e-6 <= left_s - shown_s < 1 + 1e-6, (first, left_s)
    events.wait("logging-ended", timeout=RUN_WAIT)
    assert events.wait("logging-state", lambda on: on is False) is False
    assert events.wait("progress-update", lambda p: p["progress"] == 100) == {
        "progress": 100, "remainingStr": "00:00:00", "endMs": first["endMs"]}

    # Rows of every cycle (one time stamp per cycle), the end after the
    # planned end, then the final rows read with the outputs off.
    header, rows = read_log(path)
    assert header == HEADER
    idn = korvel.call("GetDeviceID")
    assert "," in idn and path.read_text().splitlines()[1].startswith(f'"{idn}",')
    assert len(rows) % 4 == 0 and len(rows) >= 8
    cycles = [rows[i:i + 4] for i in range(0, len(rows), 4)]
    for cycle in cycles:
        assert [r[2] for r in cycle] == ["1", "2", "3", "4"]
        assert len({r[1] for r in cycle}) == 1 and {r[0] for r in cycle} == {idn}
    assert local_ms(cycles[-2][0][1]) >= first["endMs"] - 999
    assert all(float(r[3]) < 0.05 for r in cycles[-1]), cycles[-1]

    assert korvel.call("IsRunning") is False
    channels = korvel.call("GetInstrumentState")["channels"]
    assert all(c["outputKnown"] and not c["output"] for c in channels), channels

    wait_until(lambda: "Email sent" in status_texts(korvel), RUN_WAIT, "the report sent")
    statuses = status_texts(korvel)
    assert statuses.index("Logging: " + str(path)) < statuses.index("Logging completed")
    assert statuses.index("Logging completed") < statuses.index("Sending email...")
    assert len(inbox.messages) == 2
    mail_from, rcpts, raw, encrypted = inbox.messages[1]
    assert (mail_from, rcpts, encrypted) == (SENDER, ["a@lab.example"], True)
    msg = parsed(raw)
    start = time.localtime(first["endMs"] / 1000 - 3.6)
    assert msg["Subject"] == f"[DEMO] SCPI Log {time.strftime('%Y-%m-%d', start)} - {idn}"
    plain = next(p for p in msg.walk() if p.get_content_type() == "text/plain").get_content()
    assert plain.startswith("The timer 0.00 hours was completed from ")
    assert "cancelled" not in plain
    assert [p["Content-ID"] for p in inline_images(msg)] == ["<ch1>", "<ch2>", "<ch3>", "<ch4>"]
    assert all(png_size(p.get_content()) == (640, 320) for p in inline_images(msg))
    [attachment] = [p for p in msg.walk() if p.get_content_disposition() == "attachment"]
    archive = zipfile.ZipFile(io.BytesIO(attachment.get_content()))
    assert archive.namelist() == [path.name]
    assert archive.read(path.name) == path.read_bytes()


def test_bad_hours_a_second_run_and_a_log_folder_that_cannot_be_made(start_korvel):
    korvel = start_korvel("demo: true\nupdate_interval_sec: 1\n")
    connected(korvel)
    for hours in ("0", "-1", "abc"):
        assert korvel.call("StartLogging", hours) == "Invalid timer value", hours
    assert not (korvel.home / "logfiles").exists()

    events = korvel.events()
    started_ms = time.time() * 1000
    assert korvel.call("StartLogging", "1,5") == "ok"
    progress = events.wait("progress-update", timeout=10)
    assert abs(progress["endMs"] - (started_ms + 5400_000)) < 5000
    assert progress["remainingStr"].startswith(("01:29:", "01:30:00"))
    assert start_run(korvel, "2") == "Logging is already running"
    assert korvel.call("SetMonitoring", False) is True
    assert korvel.call("IsRunning") is True
    assert korvel.call("GetInstrumentState")["logging"] is True

    # Headless, every question fails and counts as no: the file stays.
    korvel.call("StopLogging")
    [path] = log_files(korvel.home)
    assert korvel.call("GetInstrumentState")["logging"] is False
    assert korvel.call("IsRunning") is True
    assert "Logging stopped" in status_texts(korvel)

    shutil.rmtree(korvel.home / "logfiles")
    (korvel.home / "logfiles").write_text("in the way")
    answer = korvel.call("StartLogging", "1")
    assert answer == f"Error creating log file: mkdir {korvel.home / 'logfiles'}: Not a directory"
    assert korvel.call("GetInstrumentState")["logging"] is False


def test_stopping_asks_to_mail_and_to_delete_as_the_page_answers(start_korvel, peers, pki):
    inbox = Inbox()
    peer = peers(inbox, tls_context=pki.server_context(["localhost"]), require_starttls=True)
    env = dict(trusting(pki), KORVEL_UI="browser")
    korvel = start_korvel("demo: true\nupdate_interval_sec: 1\n" + smtp_config(peer.port), env=env)
    connected(korvel)
    events = korvel.events()
    assert start_run(korvel, "1") == "ok"
    [path] = log_files(korvel.home)
    wait_until(lambda: len(read_log(path)[1]) >= 4, 20, "a cycle's rows")

    stopper = threading.Thread(target=korvel.call, args=("StopLogging",))
    stopper.start()
    try:
        ask_mail = events.wait("dialog", lambda d: d.get("kind") == "question", timeout=20)
        assert (ask_mail["title"], ask_mail["message"]) == ("Logging ended", "Send log via email?")
        assert ask_mail["defaultButton"] == "No"
        assert korvel.call("AnswerDialog", ask_mail["id"], "Yes") is True
        ask_delete = events.wait("dialog", lambda d: d["id"] != ask_mail["id"], timeout=RUN_WAIT)
        assert ask_delete["title"] == "Delete log file?"
        assert str(path) in ask_delete["message"]
        assert korvel.call("AnswerDialog", ask_delete["id"], "No") is True
    finally:
        stopper.join(RUN_WAIT)
    assert not stopper.is_alive()

    assert path.exists()
    [(_, _, raw, _)] = inbox.messages
    plain = next(p for p in parsed(raw).walk() if p.get_content_type() == "text/plain")
    assert "Timer was cancelled after 0.00 hours." in plain.get_content()
    assert korvel.call("IsRunning") is True
    statuses = status_texts(korvel)
    assert statuses.index("Email sent") < statuses.index("Logging stopped")


def test_a_report_that_cannot_be_sent_is_told_and_the_run_is_over(start_korvel):
    port = free_port("127.0.0.1")
    korvel = start_korvel("demo: true\nupdate_interval_sec: 1\n"
                          + smtp_config(port, server="127.0.0.1"))
    connected(korvel)
    events = korvel.events()
    assert start_run(korvel, "0,0003", outputs_off=False) == "ok"
    events.wait("logging-ended", timeout=RUN_WAIT)
    wait_until(lambda: any(t.startswith("SMTP dial error") for t in status_texts(korvel)),
               RUN_WAIT, "the failure in the status line")
    assert f"SMTP dial error: dial tcp 127.0.0.1:{port}: Connection refused" in status_texts(korvel)
    assert "Logging completed" in status_texts(korvel)
    assert "Email sent" not in status_texts(korvel)
    assert korvel.call("IsRunning") is False
    [path] = log_files(korvel.home)
    assert read_log(path)[1]


def test_a_run_outlives_its_time_while_the_instrument_is_gone(start_korvel, scpi_sim):
    sim = scpi_sim()
    korvel = start_korvel(ethernet_config(sim.port))
    connected(korvel)
    events = korvel.events()
    # 10.8 s: its first rows come well before its end, even on a busy machine.
    assert start_run(korvel, "0,003", send_mail=False) == "ok"
    [path] = log_files(korvel.home)
    end_ms = events.wait("progress-update")["endMs"]
    wait_until(lambda: len(read_log(path)[1]) >= 4, 20, "a cycle's rows")

    sim.kill()
    korvel.wait_state(lambda s: s["state"] != "connected", 20, "the link lost")
    wait_until(lambda: time.time() * 1000 > end_ms + 2000, 30, "two seconds past the planned end")
    assert korvel.call("GetInstrumentState")["logging"] is True
    assert not any(name == "logging-ended" for name, _ in events.drain())

    sim.start()
    events.wait("logging-ended", timeout=RUN_WAIT)
    _, rows = read_log(path)
    # The cycle after the return wrote its rows, then the final ones followed.
    late = [r for r in rows if local_ms(r[1]) > end_ms + 2000]
    assert len(late) >= 8, rows
    assert [r[2] for r in late[-8:]] == ["1", "2", "3", "4"] * 2
    assert korvel.call("IsRunning") is False


def test_a_program_killed_during_a_run_leaves_every_row_it_wrote_whole(tmp_path):
    """kill -9 at a few moments: each row seen on disk before the kill is still
    there, and no line is torn."""
    if build_dir() is None:
        pytest.skip("KORVEL_BUILD (the build folder) is not set")
    rng = random.Random(13)
    for trial in range(4):
        home = tmp_path / f"trial{trial}"
        home.mkdir()
        (home / "config.yaml").write_text("demo: true\nupdate_interval_sec: 1\n")
        korvel = Korvel(home)
        try:
            connected(korvel)
            assert start_run(korvel, "1") == "ok"
            [path] = log_files(home)
            seen = 4 * rng.randint(1, 3)
            wait_until(lambda: path.read_bytes().count(b"\n") > seen, 30, f"{seen} rows")
            korvel.proc.kill()
            korvel.proc.wait()
        finally:
            korvel.stop()
        header, rows = read_log(path)
        assert header == HEADER
        assert len(rows) >= seen, trial
