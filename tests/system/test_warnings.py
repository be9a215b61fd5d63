"""Warnings of a profile over TCP against scpi-sim, mailed to the SMTP test
peer of the mail tests (aiosmtpd, plain, on loopback): a rising edge mails
once with the replies of the action commands, a warning that stays active
mails no more, one that clears and comes back mails again; without a mail
account nothing is sent and no error is raised."""
import pathlib
import re

from korvel_client import wait_until
from smtp_peer import SENDER, Inbox, parsed

ROOT = pathlib.Path(__file__).resolve().parents[2]


def mail_profile():
    """The shipped HMP4040 profile with one mailing warning per channel."""
    shipped = (ROOT / "resources" / "devices" / "SCPI_HMP4040.yaml").read_text()
    return shipped[: shipped.index("\nwarnings:")] + """
warnings:
  - label: "CH{ch} Output OFF"
    command: "OUTPut:STATe?"
    condition: "= OFF"
    message: "The output of channel {ch} is switched off."
    interval_sec: 1
    email: yes
    action: ["VOLTage:PROTection?", "SYSTem:ERRor?"]
    for_each_channel: true
"""


def start(start_korvel, tmp_path, sim, smtp):
    devices = tmp_path / "home" / "devices"
    devices.mkdir(parents=True)
    (devices / "mail_warnings.yaml").write_text(mail_profile())
    korvel = start_korvel(
        "interface: ETHERNET\nscpi_config_file: mail_warnings.yaml\ntimeout_ms: 500\n"
        f"update_interval_sec: 1\nethernet:\n  ip: 127.0.0.1\n  port: {sim.port}\n" + smtp,
        env={"SCPI_SMTP_PASSWORD": ""},
    )
    korvel.wait_state(lambda s: s["state"] == "connected", 15, "connected")
    # The start-up check after the connection has stored its results: mails go out from now on.
    wait_until(lambda: len(korvel.call("GetWarnings")) == 4, 15, "the start-up check")
    return korvel


def triggered(results):
    return [w["label"] for w in results if w["triggered"]]


def plain_text(msg):
    return next(p for p in msg.walk() if p.get_content_type() == "text/plain").get_content()


def arrived(inbox):
    """The mails received so far, parsed, after checking their envelope."""
    mails = []
    for sender, recipients, raw, _tls in inbox.messages:
        assert sender == SENDER
        assert recipients == ["lab@lab.example"]
        mails.append(parsed(raw))
    return mails


def test_a_warning_mails_once_per_activation(start_korvel, scpi_sim, peers, tmp_path):
    sim = scpi_sim(profile="SCPI_HMP4040.yaml")
    inbox = Inbox()
    peer = peers(inbox)
    korvel = start(start_korvel, tmp_path, sim,
                   f"smtp:\n  server: 127.0.0.1\n  port: {peer.port}\n  sender: {SENDER}\n"
                   "  recipients: [lab@lab.example]\n")
    assert triggered(korvel.call("ForceRefreshWarnings")) == []

    assert korvel.call("SetOutput", 2, False)["ok"]
    results = korvel.call("ForceRefreshWarnings")
    assert triggered(results) == ["CH2 Output OFF"]
    wait_until(lambda: inbox.messages, 15, "the warning mail")
    [msg] = arrived(inbox)
    assert msg["Subject"] == "⚠ Warning: CH2 Output OFF"
    assert msg["To"] == "lab@lab.example"
    body = plain_text(msg)
    assert "Current value: OFF\nCondition: = OFF\n" in body
    assert "Message: The output of channel 2 is switched off.\n" in body
    # The replies of the action commands, on channel 2.
    assert re.search(r'\nVOLTage:PROTection\? -> \d+\.\d{3}\nSYSTem:ERRor\? -> 0,"No error"\n*$',
                     body), body
    assert [w["emailSent"] for w in korvel.call("GetWarnings")] == [False, True, False, False]

    # Still active: neither a forced refresh nor the loop mails again.
    korvel.call("ForceRefreshWarnings")
    events = korvel.events()
    for _ in range(2):
        events.wait("warnings-count", lambda n: n == 1, timeout=15)
    assert len(inbox.messages) == 1

    # Cleared, then active again: one more.
    assert korvel.call("SetOutput", 2, True)["ok"]
    assert triggered(korvel.call("ForceRefreshWarnings")) == []
    assert korvel.call("SetOutput", 2, False)["ok"]
    assert triggered(korvel.call("ForceRefreshWarnings")) == ["CH2 Output OFF"]
    wait_until(lambda: len(inbox.messages) == 2, 15, "the second warning mail")
    assert arrived(inbox)[1]["Subject"] == "⚠ Warning: CH2 Output OFF"


def test_without_a_mail_account_nothing_is_sent_and_nothing_fails(
        start_korvel, scpi_sim, peers, tmp_path):
    sim = scpi_sim(profile="SCPI_HMP4040.yaml")
    inbox = Inbox()
    peer = peers(inbox)
    # A server but no recipients: not configured.
    korvel = start(start_korvel, tmp_path, sim,
                   f"smtp:\n  server: 127.0.0.1\n  port: {peer.port}\n  sender: {SENDER}\n")
    assert korvel.call("AllOutputsOff")["ok"]
    results = korvel.call("ForceRefreshWarnings")
    assert len(triggered(results)) == 4
    assert not any(w["emailSent"] for w in results)
    events = korvel.events()
    events.wait("warnings-count", lambda n: n == 4, timeout=15)  # the loop goes on
    assert inbox.messages == []
    assert [n for n in korvel.notices() if n["level"] == "error"] == []
