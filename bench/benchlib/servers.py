"""The loopback servers of the benchmark: nginx for the files (and as the counting front of the
GraphQL service), and the stand-in cloud behind it. Both run as children of the benchmark and
are stopped by it, also when it fails."""

import os
import re
import signal
import socket
import subprocess
import time
import urllib.request

from . import procstat

NGINX_CONF = """\
{modules}
daemon off;
master_process on;
worker_processes {workers};
pid {tmp}/nginx.pid;
error_log {tmp}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    log_format bench '$request_method $uri $status $body_bytes_sent $server_protocol $connection';
    access_log {tmp}/access.log bench;
    client_body_temp_path {tmp}/body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
    types {{ }}
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    keepalive_timeout 120s;
    # The stand-in's HTTP library answers "br" with brotli at its slowest level, about 5 ms of
    # CPU per version listing, which on a small machine the client under test would pay for.
    # A service's front compresses on the fly with gzip (or a fast brotli level): ask for gzip.
    map $http_accept_encoding $api_accept_encoding {{
        ~gzip gzip;
        default "";
    }}
    server {{
        listen 127.0.0.1:{port}{listen_flags} backlog=4096;
{tls}        root {root};
        # Version files: straight from disk with sendfile, and listed for rclone's http backend.
{files}
        # Everything else is the GraphQL service of the stand-in cloud; passing it through here
        # puts every request of a run, listings and downloads alike, in one access log.
        # One upstream connection per request, on purpose: the stand-in's server does not set
        # TCP_NODELAY, so on a reused connection each answer's body waits about 40 ms for the
        # delayed ACK of its headers. A new connection acknowledges at once; the client's own
        # connection to nginx stays persistent (nginx sets TCP_NODELAY on it).
        location / {{
            proxy_pass http://127.0.0.1:{cloud_port};
            proxy_set_header Host $http_host;
            proxy_set_header Accept-Encoding $api_accept_encoding;
            proxy_buffers 64 64k;
            proxy_max_temp_file_size 0;
        }}
    }}
}}
"""


FILES_NOW = """\
        location ~ ^/[A-Za-z0-9_-]+/files/ {
            autoindex on;
        }
"""

# With a round-trip time, each request for a file (or a listing, or a HEAD) waits it out on a
# timer before it is served: once per request, also on a kept-alive connection, and without a
# hop that could cap the throughput. A new connection's handshake costs nothing extra.
FILES_LATER = """\
        location ~ ^/[A-Za-z0-9_-]+/files/ {{
            echo_sleep {seconds};
            echo_exec @files;
        }}
        location @files {{
            autoindex on;
        }}
"""
ECHO_MODULE = "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;"

# HTTPS with HTTP/2 offered through ALPN (nginx 1.22 takes `http2` on the listen line), the
# certificate of the run's own authority. Session tickets (nginx's default) let a new connection
# resume without a full handshake, as a service's front would.
TLS_SERVER = """\
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_session_cache shared:bench:4m;
"""


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _wait_for_port(port, process, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"{what} ended early with status {process.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not listen on port {port} within {timeout:.0f} s")


def _stop(process, timeout=10.0):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Nginx:
    """nginx in the foreground with its own configuration, log and port on 127.0.0.1; with
    `latency_ms`, each file request waits that long before it is answered."""

    def __init__(self, root, tmp, cloud_port, latency_ms=0, workers="auto", tls=None):
        """`tls`: an Authority whose server certificate makes this an HTTPS server with HTTP/2."""
        self.tls = tls
        self.root = os.path.abspath(root)
        self.tmp = os.path.abspath(tmp)
        self.cloud_port = cloud_port
        self.latency_ms = latency_ms
        self.workers = workers
        self.port = None
        self.process = None
        self.log_path = os.path.join(self.tmp, "access.log")

    @property
    def url(self):
        return f"{'https' if self.tls else 'http'}://127.0.0.1:{self.port}"

    def start(self):
        os.makedirs(self.tmp, exist_ok=True)
        self.port = free_port()
        conf = os.path.join(self.tmp, "nginx.conf")
        with open(conf, "w") as out:
            delayed = self.latency_ms > 0
            files = FILES_LATER.format(seconds=self.latency_ms / 1000) if delayed else FILES_NOW
            out.write(NGINX_CONF.format(modules=ECHO_MODULE if delayed else "", files=files,
                                        workers=self.workers, tmp=self.tmp, port=self.port,
                                        root=self.root, cloud_port=self.cloud_port,
                                        listen_flags=" ssl http2" if self.tls else "",
                                        tls=TLS_SERVER.format(cert=self.tls.server_cert, key=self.tls.server_key)
                                        if self.tls else ""))
        with open(os.path.join(self.tmp, "stderr.log"), "ab") as stderr:
            self.process = subprocess.Popen(["nginx", "-c", conf, "-p", self.tmp],
                                            stdout=subprocess.DEVNULL, stderr=stderr)
        _wait_for_port(self.port, self.process, "nginx")

    def stop(self):
        _stop(self.process)

    def cpu_seconds(self):
        return procstat.tree_cpu_seconds(self.process.pid) if self.process else 0.0

    def log_mark(self):
        """Where the access log ends now; requests() counts from here."""
        try:
            return os.path.getsize(self.log_path)
        except OSError:
            return 0

    def requests(self, mark):
        """Requests logged since `mark`, counted by kind: 'api' (GraphQL), 'file' (a version's
        bytes), 'not_modified' (a conditional request answered 304), 'other' (HEAD, listings);
        'http2': how many of them all came over HTTP/2; 'connections': over how many client connections."""
        counts = {"total": 0, "api": 0, "file": 0, "not_modified": 0, "other": 0, "errors": 0, "http2": 0}
        connections = set()
        with open(self.log_path, "rb") as log:
            log.seek(mark)
            for line in log.read().decode(errors="replace").splitlines():
                parts = line.split()
                if len(parts) < 3:
                    continue
                method, uri, status = parts[0], parts[1], parts[2]
                counts["total"] += 1
                if len(parts) >= 6:
                    counts["http2"] += parts[4] == "HTTP/2.0"
                    connections.add(parts[5])
                if status.startswith(("4", "5")):
                    counts["errors"] += 1
                if uri.endswith("/graphql"):
                    counts["api"] += 1
                elif status == "304":
                    counts["not_modified"] += 1
                elif method == "GET" and "/files/" in uri and not uri.endswith("/"):
                    counts["file"] += 1
                else:
                    counts["other"] += 1
        counts["connections"] = len(connections)
        return counts


class StandInCloud:
    """The stand-in cloud program on a fixed port, so that it can be restarted with another
    fixture while the configured clients keep their address."""

    URL_LINE = re.compile(r"STAND_IN_CLOUD_URL=(\S+)")

    def __init__(self, program, port, user, password, log_path):
        self.program = program
        self.log_path = log_path
        self.port = port
        self.user = user
        self.password = password
        self.process = None
        self.fixture = None
        self.download_base = None
        self.latency_ms = 0

    def start(self, fixture_path, download_base, latency_ms=0):
        """Serves the fixture; with `latency_ms`, each request waits that long before it is answered."""
        self.stop()
        self.fixture = fixture_path
        self.download_base = download_base
        self.latency_ms = latency_ms
        # Only the first line of its output is read: the rest goes to a file, so that a full
        # pipe can never stall the server.
        with open(self.log_path, "ab") as stderr:
            self.process = subprocess.Popen(
                [self.program, "--port", str(self.port), "--fixture", fixture_path,
                 "--download-base", self.download_base, "--user", self.user, "--password", self.password,
                 "--latency-ms", str(latency_ms)],
                stdout=subprocess.PIPE, stderr=stderr, text=True)
        line = self.process.stdout.readline()
        self.process.stdout.close()
        if not self.URL_LINE.search(line or ""):
            self.stop()
            raise RuntimeError(f"stand-in cloud did not start: {line!r}")
        _wait_for_port(self.port, self.process, "stand-in cloud")

    def stop(self):
        _stop(self.process)
        self.process = None

    def cpu_seconds(self):
        return procstat.cpu_seconds(self.process.pid) if self.process else 0.0



def fetch(url, timeout=10):
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.read()
