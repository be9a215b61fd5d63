"""The program's mails against a real SMTP server (aiosmtpd) on loopback:
STARTTLS and implicit TLS with a throw-away CA, what arrives parsed with the
email package, and the failures a user meets (refused recipient, TLS to a
plain server, a certificate for another host or from an unknown CA, no
STARTTLS while a password is set, a server that stops answering).

The mails are sent by mail-tool (tests/mail/mail_tool.cpp), which runs the
same code as the program; it trusts the test CA through SSL_CERT_FILE.
"""
import io
import json
import os
import socket
import subprocess
import threading
import zipfile

import pytest

import korvel_client
from smtp_peer import (PASSWORD, SENDER, Inbox, Logins, free_port, inline_images,
                       other_loopback, parsed, png_size)

PASSWORD_ENV = "KORVEL_TEST_SMTP_PASSWORD"
START_MS = 1709647629000  # 2024-03-05 14:07:09 UTC
TOOL_WAIT = 60


def tool_path():
    build = korvel_client.build_dir()
    if build is None:
        pytest.skip("KORVEL_BUILD (the build folder) is not set")
    return build / "tests" / "mail" / "mail-tool"


def send(kind, server, port, pki=None, recipients=("a@lab.example",), password=None,
         timeout_ms=10000, **extra):
    job = {
        "kind": kind, "lang": "en", "timeoutMs": timeout_ms, "now": START_MS + 5400_000,
        "deviceId": "ACME,PSU-4,SN1,1.0",
        "smtp": {"server": server, "port": port, "sender": SENDER,
                 "recipients": list(recipients), "password_env": PASSWORD_ENV},
    }
    job.update(extra)
    env = dict(os.environ, TZ="UTC")
    env.pop(PASSWORD_ENV, None)
    if password is not None:
        env[PASSWORD_ENV] = password
    # Trust exactly the test CA (an empty file when the test wants none).
    env["SSL_CERT_FILE"] = str(pki.ca) if pki else os.devnull
    env["SSL_CERT_DIR"] = os.devnull
    run = subprocess.run([str(tool_path())], input=json.dumps(job), capture_output=True,
                         text=True, timeout=TOOL_WAIT, env=env)
    assert run.returncode == 0, run.stderr
    if password:
        assert password not in run.stdout + run.stderr
    return json.loads(run.stdout)


def test_log_report_over_starttls_with_login(peers, pki, tmp_path):
    inbox, logins = Inbox(), Logins()
    peer = peers(inbox, tls_context=pki.server_context(["localhost", "127.0.0.1"]),
                 require_starttls=True, authenticator=logins)
    log = tmp_path / "2024-03-05_140709_Lab2.log"
    rows = ["Device,Timestamp,Channel,Voltage,Current"]
    rows += [f'"ACME,PSU-4,SN1,1.0",2024-03-05 14:07:{k:02},{ch},{ch * 1.1:.3f},0.250'
             for k in range(10) for ch in (1, 2)]
    log.write_bytes(("\n".join(rows) + "\n").encode())
    points = [[3.3 + 0.01 * k, 0.2, START_MS + 5000 * k] for k in range(50)]
    report = {
        "demo": True, "setupTag": "Platine Ä", "start": START_MS, "hours": 1.5,
        "logFile": str(log),
        "channels": [{"channel": 1, "title": "1 (VDD1)", "points": points},
                     {"channel": 2, "title": "2 (<VDDQ>)", "points": points[:1]},
                     {"channel": 3, "title": "3", "points": []}],
    }
    result = send("report", "localhost", peer.port, pki, password=PASSWORD,
                  recipients=["a@lab.example"], report=report,
                  extraRecipients=[" A@LAB.example ", "b@lab.example", ""])
    assert result == {"ok": True, "text": "Email sent successfully"}

    assert logins.attempts == [("PLAIN", SENDER, PASSWORD)]
    [(mail_from, rcpts, raw, encrypted)] = inbox.messages
    assert (mail_from, rcpts, encrypted) == (SENDER, ["a@lab.example", "b@lab.example"], True)
    msg = parsed(raw)
    assert msg["Subject"] == "[Platine Ä] [DEMO] SCPI Log 2024-03-05 - ACME,PSU-4,SN1,1.0"
    assert msg["To"] == "a@lab.example, b@lab.example"
    assert msg.get_content_type() == "multipart/mixed"
    related, attachment = msg.get_payload()
    assert related.get_content_type() == "multipart/related"
    alternative = related.get_payload()[0]
    assert alternative.get_content_type() == "multipart/alternative"
    plain, html = alternative.get_payload()
    assert plain.get_content() == (
        "The timer 1.50 hours was completed from 05.03.2024 14:07:09 to 05.03.2024 15:37:09."
        "\n\nChannel 1 (VDD1) - see attachment.\nChannel 2 (<VDDQ>) - see attachment.\n")
    assert '<img src="cid:ch1"' in html.get_content()
    assert "Channel 2 (&lt;VDDQ&gt;):" in html.get_content()

    images = inline_images(msg)
    assert [p["Content-ID"] for p in images] == ["<ch1>", "<ch2>"]
    for part in images:
        assert part.get_content_disposition() == "inline"
        assert png_size(part.get_content()) == (640, 320)

    assert attachment.get_filename() == "log.zip"
    archive = zipfile.ZipFile(io.BytesIO(attachment.get_content()))
    [entry] = archive.infolist()
    assert entry.filename == log.name
    assert entry.compress_type == zipfile.ZIP_DEFLATED
    assert archive.read(entry) == log.read_bytes()


def test_test_mail_over_implicit_tls_on_port_465(peers, pki):
    host = other_loopback()
    inbox, logins = Inbox(), Logins()
    peers(inbox, host, 465, ssl_context=pki.server_context([host]), authenticator=logins,
          auth_require_tls=False)
    result = send("test", host, 465, pki, password=PASSWORD)
    assert result == {"ok": True, "text": "Email sent successfully"}
    assert logins.attempts == [("PLAIN", SENDER, PASSWORD)]
    [(_, _, raw, _)] = inbox.messages
    msg = parsed(raw)
    assert msg["Subject"] == "Test E-Mail SCPI Monitor"
    assert "attachment" not in [p.get_content_disposition() for p in msg.walk()]
    [image] = inline_images(msg)
    assert image["Content-ID"] == "<ch1>"
    assert png_size(image.get_content()) == (640, 320)
    plain = next(p for p in msg.walk() if p.get_content_type() == "text/plain")
    assert "Device: ACME,PSU-4,SN1,1.0" in plain.get_content()


def test_without_starttls_a_password_is_never_sent_but_a_mail_without_one_is(peers):
    host = other_loopback()
    inbox, logins = Inbox(), Logins()
    peer = peers(inbox, host, authenticator=logins, auth_require_tls=False)
    warning = {"label": "Überstrom", "value": "1.234", "condition": "> 1.2",
               "message": "Check the load", "actionLog": "\nOUTP OFF"}

    result = send("warning", host, peer.port, password=PASSWORD, warning=warning)
    assert result == {"ok": False, "text": "SMTP auth error: unencrypted connection"}
    assert peer.auth_commands == [] and logins.attempts == [] and inbox.messages == []

    result = send("warning", host, peer.port, warning=warning, demo=True)
    assert result["ok"], result
    [(_, _, raw, encrypted)] = inbox.messages
    assert not encrypted
    msg = parsed(raw)
    assert msg["Subject"] == "[DEMO] ⚠ Warning: Überstrom"
    plain = next(p for p in msg.walk() if p.get_content_type() == "text/plain")
    assert plain.get_content().endswith("Message: Check the load\nTime: 05.03.2024 15:37:09\nOUTP OFF")


def test_refused_recipient_stops_the_mail(peers, pki):
    inbox = Inbox(refuse={"b@lab.example"})
    peer = peers(inbox, tls_context=pki.server_context(["localhost"]), require_starttls=True)
    result = send("test", "localhost", peer.port, pki,
                  recipients=["a@lab.example", "b@lab.example", "c@lab.example"])
    assert result == {"ok": False,
                      "text": "SMTP RCPT error (b@lab.example): 550 5.1.1 no such user"}
    assert inbox.messages == []


def test_wrong_password_is_an_auth_error_that_does_not_show_it(peers, pki):
    inbox, logins = Inbox(), Logins()
    peer = peers(inbox, tls_context=pki.server_context(["localhost"]), require_starttls=True,
                 authenticator=logins)
    result = send("test", "localhost", peer.port, pki, password="wrong-" + PASSWORD)
    assert result == {"ok": False,
                      "text": "SMTP auth error: 535 5.7.8 Authentication credentials invalid"}
    assert inbox.messages == []


@pytest.mark.parametrize("names, trusted", [(["other.example"], True), (["localhost"], False)],
                         ids=["certificate-for-another-host", "unknown-ca"])
def test_certificate_that_does_not_check_out_stops_before_login(peers, pki, names, trusted):
    inbox, logins = Inbox(), Logins()
    peer = peers(inbox, tls_context=pki.server_context(names), authenticator=logins)
    result = send("test", "localhost", peer.port, pki if trusted else None, password=PASSWORD)
    assert not result["ok"]
    assert result["text"].startswith("STARTTLS error: certificate verify failed"), result
    assert peer.auth_commands == [] and inbox.messages == []


def test_implicit_tls_to_a_plain_server_is_a_tls_error(peers, pki):
    host = other_loopback()
    inbox = Inbox()
    peers(inbox, host, 465)
    result = send("test", host, 465, pki)
    assert not result["ok"]
    assert result["text"].startswith("TLS error: "), result
    assert inbox.messages == []


def test_closed_port_is_a_dial_error(pki):
    port = free_port("127.0.0.1")
    result = send("test", "127.0.0.1", port, pki)
    assert result == {"ok": False,
                      "text": f"SMTP dial error: dial tcp 127.0.0.1:{port}: Connection refused"}


class ScriptedServer:
    """Answers the dialogue line by line from a script, then stops answering
    (keeps the connection open) — a server that hangs mid-dialogue."""

    def __init__(self, answers):
        self.answers = list(answers)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        conn, _ = self.sock.accept()
        with conn:
            answers = self.answers
            if answers and answers[0].startswith("220"):
                conn.sendall(answers.pop(0).encode() + b"\r\n")
            buffered = b""
            in_data = False
            while answers:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buffered += chunk
                while answers:
                    end = b"\r\n.\r\n" if in_data else b"\r\n"
                    if end not in buffered:
                        break
                    line, buffered = buffered.split(end, 1)
                    answer = answers.pop(0)
                    in_data = answer.startswith("354")
                    conn.sendall(answer.encode() + b"\r\n")
            self.done.wait(TOOL_WAIT)

    def close(self):
        self.done.set()
        self.sock.close()
        self.thread.join(5)


@pytest.mark.parametrize("answers, text", [
    ([], "SMTP dial error: read: i/o timeout"),
    (["220 hello"], "SMTP mail error: read: i/o timeout"),
    (["220 hello", "250 hi", "250 ok", "250 ok"], "SMTP data error: read: i/o timeout"),
    (["220 hello", "250 hi", "250 ok", "250 ok", "354 go on"],
     "SMTP close error: read: i/o timeout"),
], ids=["no-greeting", "after-greeting", "before-data", "after-the-message"])
def test_a_server_that_stops_answering_is_given_up_after_the_time_out(answers, text):
    server = ScriptedServer(answers)
    try:
        result = send("test", "127.0.0.1", server.port, timeout_ms=1000)
    finally:
        server.close()
    assert result == {"ok": False, "text": text}


@pytest.mark.parametrize("answers, text", [
    # Plain text slipped in after "220" to STARTTLS would be read as if it
    # came over TLS.
    (["220 hello", "250-hi\r\n250 STARTTLS", "220 go ahead\r\n250 injected"],
     "STARTTLS error: server sent data before the TLS handshake"),
    (["220 " + "x" * 100_000], "SMTP dial error: response line too long"),
    (["220-hello\r\n220-there\r\n220 ready", "250 hi", "451 4.3.0 try later"],
     "SMTP mail error: 451 4.3.0 try later"),
], ids=["data-before-tls", "endless-line", "multi-line-greeting"])
def test_a_misbehaving_server_is_refused_with_its_reason(answers, text):
    server = ScriptedServer(answers)
    try:
        result = send("test", "127.0.0.1", server.port, timeout_ms=5000)
    finally:
        server.close()
    assert result == {"ok": False, "text": text}
