#!/usr/bin/env python3
"""HTTPS test servers of the reporting tests, run as a CTest fixture.

  report_services.py start --state DIR --certs DIR [--lifetime S]
  report_services.py stop --state DIR

"start" launches the servers in the background and returns once they accept
connections; "stop" ends them. They also end by themselves after --lifetime
seconds, so that an interrupted test run leaves nothing behind.

Port 29900 shows a certificate for "localhost" from the test authority; 29901
one for another name from the same authority; 29902 one for "localhost" from
an authority that the installer does not trust. 29903 to 29905 show the
first one's certificate but speak only TLS 1.2, each with one cipher suite
that such servers offer: AES-GCM, ChaCha20-Poly1305, AES-CBC with HMAC. Each request is appended, as
one JSON line, to DIR/https/<x_event_id>.jsonl before the answer goes out.
The answer depends on how x_event_id begins (anything else: code-int):
  code-int    200 {"code":0}          code-real  200 {"code":0.0}
  code-string 200 {"code":"0"}        status-500 500 {"code":0}
  huge        200, 64 MiB of JSON     not-json   200, an HTML page
  deep        200, 100 000 nested "[" slow       1 s pause, then 200 {"code":0}
"""
import argparse
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORTS = {29900: "server", 29901: "wrong-name", 29902: "untrusted",
         29903: "server", 29904: "server", 29905: "server"}
# The TLS 1.2 servers' one cipher suite each.
TLS12_SUITES = {29903: "ECDHE-RSA-AES128-GCM-SHA256", 29904: "ECDHE-RSA-CHACHA20-POLY1305",
                29905: "ECDHE-RSA-AES256-SHA384"}
KNOWN = ("code-real", "code-string", "status-500", "not-json", "deep", "huge", "slow")


class Handler(BaseHTTPRequestHandler):
    state_dir = "."

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        try:
            event = str(json.loads(body).get("x_event_id", "unknown"))
        except Exception:
            event = "unparsed"
        record = {
            "path": self.path,
            "content_type": self.headers.get("Content-Type", ""),
            "host": self.headers.get("Host", ""),
            "port": self.server.server_address[1],
            "body": body,
        }
        name = re.sub(r"[^A-Za-z0-9_.-]", "_", event)
        with open(os.path.join(self.state_dir, "https", name + ".jsonl"), "a") as f:
            f.write(json.dumps(record) + "\n")
        behaviour = next((known for known in KNOWN if event.startswith(known)), "code-int")
        try:
            self.answer(behaviour)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client gave up, as it should for some answers

    def answer(self, behaviour):
        if behaviour == "slow":
            time.sleep(1.0)
        status, body = 200, b'{"code":0}'
        if behaviour == "code-real":
            body = b'{"code":0.0}'
        elif behaviour == "code-string":
            body = b'{"code":"0"}'
        elif behaviour == "status-500":
            status = 500
        elif behaviour == "not-json":
            body = b"<html><body>maintenance</body></html>"
        elif behaviour == "deep":
            body = b"[" * 100000
        if behaviour == "huge":
            size = 64 * 1024 * 1024
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(b'{"code":0,"pad":"')
            chunk = b"x" * 65536
            left = size - len(b'{"code":0,"pad":"') - 2
            while left > 0:
                piece = chunk[:min(left, len(chunk))]
                self.wfile.write(piece)
                left -= len(piece)
            self.wfile.write(b'"}')
            return
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class TlsServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, family, context):
        self.address_family = family
        self.context = context
        super().__init__(address, Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        return sock, address

    def finish_request(self, request, client_address):
        # The handshake runs on the request's thread, so that a client that
        # refuses the certificate never blocks the others.
        try:
            request.settimeout(10)
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            tls.close()


def serve(state_dir, certs, lifetime):
    Handler.state_dir = state_dir
    servers = []
    for port, cert in PORTS.items():
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(certs, cert + ".pem"), os.path.join(certs, cert + ".key"))
        if port in TLS12_SUITES:
            context.maximum_version = ssl.TLSVersion.TLSv1_2
            context.set_ciphers(TLS12_SUITES[port])
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            try:
                servers.append(TlsServer((host, port), family, context))
            except OSError:
                if family == socket.AF_INET:
                    raise  # IPv6 loopback is optional, IPv4 is not
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(os.path.join(state_dir, "ready"), "w") as f:
        f.write(str(os.getpid()))
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait(lifetime)


def start(args):
    https = os.path.join(args.state, "https")
    os.makedirs(https, exist_ok=True)
    stop(args)
    for name in os.listdir(https):
        os.remove(os.path.join(https, name))
    ready = os.path.join(args.state, "ready")
    if os.path.exists(ready):
        os.remove(ready)
    log = open(os.path.join(args.state, "services.log"), "w")
    # Detached, with no handle on CTest's output pipes: CTest waits for those.
    child = subprocess.Popen(
        [sys.executable, os.path.abspath(__file__), "serve", "--state", args.state,
         "--certs", args.certs, "--lifetime", str(args.lifetime)],
        stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    with open(os.path.join(args.state, "pid"), "w") as f:
        f.write(str(child.pid))
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if os.path.exists(ready):
            print("reporting test services up, pid", child.pid)
            return 0
        if child.poll() is not None:
            break
        time.sleep(0.05)
    print(open(os.path.join(args.state, "services.log")).read(), file=sys.stderr)
    print("reporting test services did not start", file=sys.stderr)
    return 1


def stop(args):
    pid_file = os.path.join(args.state, "pid")
    if not os.path.exists(pid_file):
        return 0
    with open(pid_file) as f:
        pid = int(f.read().strip() or 0)
    os.remove(pid_file)
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            ours = b"report_services.py" in f.read()
    except OSError:
        ours = False
    if ours:
        os.kill(pid, signal.SIGTERM)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=("start", "stop", "serve"))
    parser.add_argument("--state", required=True)
    parser.add_argument("--certs")
    parser.add_argument("--lifetime", type=float, default=1800)
    args = parser.parse_args()
    if args.command == "serve":
        serve(args.state, args.certs, args.lifetime)
        return 0
    return start(args) if args.command == "start" else stop(args)


if __name__ == "__main__":
    sys.exit(main())
