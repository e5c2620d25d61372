"""TLS for the benchmark's HTTP/2 rows: a certificate authority and a server certificate made
for the run with openssl, and the way nolvar-sync is made to trust that authority.

The authority lives only in the run's work folder and signs one certificate, for the IP address
127.0.0.1; nothing is added to the machine's trust store."""

import os
import shutil
import subprocess

# The bundle libcurl (Debian's, OpenSSL flavour) reads when a program names no other.
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

SERVER_EXTENSIONS = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
"""


class Authority:
    """ca.pem (the authority), server.pem and server.key (nginx's), and bundle.pem: the system's
    roots followed by the authority, what a client that adds it to the system's roots trusts."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.ca = os.path.join(self.folder, "ca.pem")
        self.server_cert = os.path.join(self.folder, "server.pem")
        self.server_key = os.path.join(self.folder, "server.key")
        self.bundle = os.path.join(self.folder, "bundle.pem")

    def make(self):
        """A new authority and server certificate (ECDSA P-256, valid for 2 days), replacing any
        of an earlier run."""
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        ca_key = os.path.join(self.folder, "ca.key")
        request = os.path.join(self.folder, "server.csr")
        extensions = os.path.join(self.folder, "server.ext")
        with open(extensions, "w") as out:
            out.write(SERVER_EXTENSIONS)
        curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        self._openssl(["req", "-x509", *curve, "-keyout", ca_key, "-out", self.ca, "-days", "2",
                       "-subj", "/CN=Sync benchmark authority",
                       "-addext", "basicConstraints=critical,CA:TRUE",
                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        self._openssl(["req", "-new", *curve, "-keyout", self.server_key, "-out", request,
                       "-subj", "/CN=127.0.0.1"])
        self._openssl(["x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", ca_key, "-CAcreateserial",
                       "-out", self.server_cert, "-days", "2", "-extfile", extensions])
        with open(self.bundle, "wb") as out:
            if os.path.exists(SYSTEM_BUNDLE):
                with open(SYSTEM_BUNDLE, "rb") as system:
                    out.write(system.read().rstrip(b"\n") + b"\n")
            with open(self.ca, "rb") as ours:
                out.write(ours.read())
        return self

    @staticmethod
    def _openssl(args):
        done = subprocess.run(["openssl", *args], capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError(f"openssl {args[0]} failed: {done.stderr.strip()[-500:]}")


class ClientTrust:
    """How nolvar-sync comes to trust the run's authority, in this order:
      - `configure --ca-file PATH` when its `configure --help` offers it (the "Trusted
        certificates" setting: the file is added to the system's roots);
      - else, as root, sync-once runs in a mount namespace of its own in which the system's
        bundle is replaced by bundle.pem (the same roots plus the authority): the client's code
        is untouched and trusts what the setting would make it trust. Nothing outside that one
        process sees the change.
    `way` is "setting", "namespace" or None (the client cannot be made to trust it here)."""

    def __init__(self, program, authority, env):
        self.authority = authority
        self.way, self.why_not = self._choose(program, env)

    @staticmethod
    def _choose(program, env):
        try:
            done = subprocess.run([program, "configure", "--help"], capture_output=True, text=True,
                                  timeout=30, env=env)
            if "--ca-file" in done.stdout + done.stderr:
                return "setting", ""
        except (OSError, subprocess.TimeoutExpired):
            pass
        if not os.path.exists(SYSTEM_BUNDLE):
            return None, f"no `configure --ca-file` and no {SYSTEM_BUNDLE} to stand in for it"
        if os.geteuid() != 0 or not shutil.which("unshare"):
            return None, "no `configure --ca-file`, and a private mount of the system's bundle needs root"
        probe = subprocess.run(["unshare", "--mount", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            return None, f"no `configure --ca-file`, and unshare --mount failed: {probe.stderr.strip()}"
        return "namespace", ""

    def describe(self):
        if self.way == "setting":
            return "nolvar-sync trusts the run's authority through `configure --ca-file`"
        if self.way == "namespace":
            return ("nolvar-sync trusts the run's authority through a private mount namespace in which "
                    f"{SYSTEM_BUNDLE} is the system's roots plus the authority (this client has no "
                    "`configure --ca-file`)")
        return f"nolvar-sync left out of the TLS rows: {self.why_not}"

    def configure_args(self):
        """Arguments of `nolvar-sync configure` that make it trust the authority, if any."""
        return ["--ca-file", self.authority.ca] if self.way == "setting" else None

    def wrapper(self):
        """What goes before the timed command: outside the timing, so that the client's CPU
        seconds are its own (the wall time includes the few milliseconds of the mount)."""
        if self.way != "namespace":
            return []
        return ["unshare", "--mount", "sh", "-c", 'mount --bind "$0" "$1" && shift && exec "$@"',
                self.authority.bundle, SYSTEM_BUNDLE]
