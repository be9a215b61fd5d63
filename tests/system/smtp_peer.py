"""A real SMTP peer for the system tests: aiosmtpd on loopback, a throw-away
CA with certificates made by openssl at test time, a handler that keeps what
arrives, and helpers that read what arrived with the email package."""
import email
import email.policy
import random
import socket
import ssl
import struct
import subprocess

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult

SENDER = "korvel@lab.example"
PASSWORD = "s3cret-Pa55word"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


class Pki:
    """A throw-away CA and certificates it signs, made with openssl at test time."""

    def __init__(self, folder):
        self.folder = folder
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
                "-subj", "/CN=KORVEL test CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
        self.ca = folder / "ca.pem"
        self.count = 0

    def server_context(self, names):
        """A server TLS context whose certificate carries names (DNS or IP)."""
        self.count += 1
        stem = f"server{self.count}"
        alt = ",".join(("IP:" if name[0].isdigit() else "DNS:") + name for name in names)
        (self.folder / f"{stem}.ext").write_text(
            f"subjectAltName={alt}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", f"{stem}.key", "-out", f"{stem}.csr", "-subj", f"/CN={names[0]}",
                cwd=self.folder)
        openssl("x509", "-req", "-in", f"{stem}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", f"{stem}.pem", "-days", "2",
                "-extfile", f"{stem}.ext", cwd=self.folder)
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(self.folder / f"{stem}.pem", self.folder / f"{stem}.key")
        return ctx


class Inbox:
    """aiosmtpd handler: keeps what arrives; refuses the recipients in refuse."""

    def __init__(self, refuse=()):
        self.messages = []
        self.refuse = set(refuse)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refuse:
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.messages.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.content,
                              session.ssl is not None))
        return "250 Message accepted"


class Logins:
    """Authenticator that accepts SENDER/PASSWORD and notes every attempt."""

    def __init__(self):
        self.attempts = []

    def __call__(self, server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode()
        password = auth_data.password.decode()
        self.attempts.append((mechanism, login, password))
        return AuthResult(success=login == SENDER and password == PASSWORD, handled=False)


class Peer(Controller):
    """aiosmtpd on host:port that also notes every AUTH command it sees."""

    def __init__(self, handler, host, port, **kwargs):
        self.auth_commands = []
        super().__init__(handler, hostname=host, port=port, **kwargs)

    def factory(self):
        peer = self

        class Recording(SMTP):
            async def smtp_AUTH(self, arg):
                peer.auth_commands.append(arg)
                return await super().smtp_AUTH(arg)

        return Recording(self.handler, **self.SMTP_kwargs)


def free_port(host):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def other_loopback():
    """A loopback address other than 127.0.0.1: a server the program must not
    treat as the local host, and a port 465 no other test run uses."""
    return f"127.{random.randint(1, 254)}.{random.randint(1, 254)}.{random.randint(2, 254)}"


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def parsed(raw):
    return email.message_from_bytes(raw, policy=email.policy.default)


def inline_images(msg):
    return [p for p in msg.walk() if p.get_content_type() == "image/png"]
