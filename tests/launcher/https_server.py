#!/usr/bin/env python3
"""Local HTTPS file server for the launcher tests.

Usage: https_server.py ROOT CERT KEY LOG. Prints its port on the first line. Logs one JSON
line per request (path with query, headers). A file with a sibling "<name>.cut" is answered
with its full Content-Length but only half of its body, then the connection is dropped; one
with a sibling "<name>.hold" is answered in chunks once that file is removed (at most 120 seconds), with a space sent every half second until then.
"""
import http.server
import json
import os
import socket
import ssl
import sys
import time
import urllib.parse

root, certfile, keyfile, logfile = sys.argv[1:5]
root = os.path.realpath(root)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        with open(logfile, "a") as f:
            f.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        path = urllib.parse.unquote(self.path.split("?", 1)[0])
        target = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if not target.startswith(root + os.sep) or not os.path.isfile(target):
            body = b"not found"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if os.path.exists(target + ".hold"):
            # Held for as long as the test needs, however slow the machine: a space (leading
            # white space in JSON) every half second keeps the client's stall time-out away.
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            deadline = time.monotonic() + 120
            while os.path.exists(target + ".hold") and time.monotonic() < deadline:
                self.wfile.write(b"1\r\n \r\n")
                self.wfile.flush()
                time.sleep(0.5)
            with open(target, "rb") as f:
                data = f.read()
            self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(data), data))
            return
        with open(target, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if os.path.exists(target + ".cut"):
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(certfile, keyfile)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
