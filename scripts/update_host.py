#!/usr/bin/env python3
"""The local update host: serves a web root over HTTPS on a loopback port.

    scripts/update_host.py --root WEB_ROOT --tls TLS_FOLDER [--port N] [--port-file FILE]

TLS_FOLDER holds a certificate authority of this machine (ca.pem, ca.key) and the host's
certificate for 127.0.0.1 and localhost signed by it; both are made with openssl on first use.
The launcher trusts ca.pem through its CA_FILE setting. Port 0 (the default) takes a free one;
the port is written to FILE once the host accepts connections, and one line per request goes
to standard error.

For tests: --cut PATH=BYTES answers PATH (the URL path) with its full length but only BYTES of
its body and drops the connection; --delay PATH=SECONDS sends the first half of PATH's body,
waits that long, then sends the rest.
"""
import argparse
import http.server
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


def make_tls(folder):
    """The CA and the host certificate, created when missing; returns (ca, cert, key)."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    cert, key = os.path.join(folder, "host.pem"), os.path.join(folder, "host.key")
    if all(os.path.isfile(p) for p in (ca, ca_key, cert, key)):
        return ca, cert, key
    openssl = ["openssl"]
    old = os.umask(0o077)  # the keys are readable by this user only
    try:
        with tempfile.TemporaryDirectory(dir=folder) as work:
            ext = os.path.join(work, "ext.cnf")
            with open(ext, "w") as f:
                f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                        "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
            csr = os.path.join(work, "host.csr")
            new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
            steps = [
                openssl + ["req", "-x509", *new_key, "-keyout", ca_key + ".new", "-out", ca + ".new", "-days", "3650",
                           "-subj", "/CN=Tharvik local update host CA",
                           "-addext", "basicConstraints=critical,CA:TRUE",
                           "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                openssl + ["req", *new_key, "-keyout", key + ".new", "-out", csr, "-subj", "/CN=127.0.0.1"],
                openssl + ["x509", "-req", "-in", csr, "-CA", ca + ".new", "-CAkey", ca_key + ".new",
                           "-CAcreateserial", "-CAserial", os.path.join(work, "ca.srl"),
                           "-out", cert + ".new", "-days", "3650", "-extfile", ext],
            ]
            for step in steps:
                done = subprocess.run(step, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                if done.returncode != 0:
                    sys.exit(f"[HOST] openssl failed: {done.stderr.strip()}")
            for p in (ca_key, key, cert, ca):  # the CA last: its presence says the set is whole
                os.replace(p + ".new", p)
    finally:
        os.umask(old)
    print(f"[HOST] made a certificate authority for the local update host: {ca}", file=sys.stderr, flush=True)
    return ca, cert, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TharvikUpdateHost"
    sys_version = ""
    timeout = 30  # an idle kept-alive connection is closed
    root = ""
    cuts = {}
    delays = {}

    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        target = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if not target.startswith(self.root + os.sep) or not os.path.isfile(target):
            self.answer(404, b"not found\n")
            return
        try:
            with open(target, "rb") as f:
                data = f.read()
        except OSError:
            self.answer(404, b"not found\n")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json" if target.endswith(".json") else "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        cut = self.cuts.get(path)
        body = data if cut is None else data[:cut]
        delay = self.delays.get(path)
        if delay:
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            time.sleep(delay)
            body = body[len(body) // 2:]
        self.wfile.write(body)
        self.wfile.flush()
        if cut is not None:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def answer(self, code, body):
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        print(f"[HOST] {self.address_string()} {fmt % args}", file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser(description="HTTPS host for the launcher's updates, on a loopback port.")
    parser.add_argument("--root", required=True, help="web root (the release lies in static/downloads below it)")
    parser.add_argument("--tls", required=True, help="folder of the certificate authority and host certificate")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--cut", action="append", default=[], metavar="PATH=BYTES")
    parser.add_argument("--delay", action="append", default=[], metavar="PATH=SECONDS")
    args = parser.parse_args()

    _, cert, key = make_tls(args.tls)
    Handler.root = os.path.realpath(args.root)
    for c in args.cut:
        p, _, n = c.rpartition("=")
        if not p.startswith("/") or not n.isdigit():
            sys.exit(f'[HOST] --cut is written "/URL/PATH=BYTES", not "{c}"')
        Handler.cuts[p] = int(n)
    for d in args.delay:
        p, _, n = d.rpartition("=")
        try:
            Handler.delays[p] = float(n)
        except ValueError:
            sys.exit(f'[HOST] --delay is written "/URL/PATH=SECONDS", not "{d}"')

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    # The handshake happens in the request's own thread, so a slow peer never holds up accept.
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".new"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, args.port_file)
    print(f"[HOST] serving {Handler.root} on https://127.0.0.1:{port}/", file=sys.stderr, flush=True)

    # A stop request ends the loop from another thread; serve_forever returns and we exit.
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    signal.signal(signal.SIGINT, lambda *_: threading.Thread(target=server.shutdown).start())
    server.serve_forever()
    server.server_close()


if __name__ == "__main__":
    main()
