#!/usr/bin/env python3
"""An HTTPS server for the update tests: Python's http.server with ssl.

Usage: update_server.py --cert C --key K --routes R --log L [--host H] [--port P]

Prints its origin ("https://<host>:<port>") on one line once it listens.
Each request reads the routes file afresh: a JSON object from a path (the
query left out) to what to answer:

  {"status": 200, "body": "text" | "file": "/abs/path", "type": "...",
   "headers": {...}, "hold": "/abs/flag", "truncate": N, "query": "...",
   "trickle": {"chunk": N, "every_ms": M}}

"hold" waits (without a time limit of its own) until the flag file exists
before answering; "truncate" sends only the first N bytes of the body while
announcing all of it; "trickle" sends the body N bytes every M ms (until the
client goes). A route whose "query" is given answers only requests
with exactly that query. Any other request gets 404. Every request is
appended to the log as one JSON line: method, path, query, headers. CORS
preflights (logged too) are answered for any origin (the page's own requests
need them). Failed TLS handshakes are logged as method "TLS" with the error.
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

LOG_LOCK = threading.Lock()


def make_handler(routes_path, log_path):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def cors(self):
            origin = self.headers.get("Origin")
            if origin:
                self.send_header("Access-Control-Allow-Origin", origin)
                self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
                asked = self.headers.get("Access-Control-Request-Headers")
                if asked:
                    self.send_header("Access-Control-Allow-Headers", asked)

        def record(self, path, query):
            entry = {"method": self.command, "path": path, "query": query,
                     "headers": {k.lower(): v for k, v in self.headers.items()}}
            with LOG_LOCK:
                with open(log_path, "a", encoding="utf-8") as log:
                    log.write(json.dumps(entry) + "\n")

        def do_OPTIONS(self):
            parts = urlsplit(self.path)
            self.record(parts.path, parts.query)
            self.send_response(204)
            self.cors()
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length:
                self.rfile.read(length)
            self.do_GET()

        def do_GET(self):
            parts = urlsplit(self.path)
            self.record(parts.path, parts.query)
            try:
                with open(routes_path, encoding="utf-8") as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(parts.path)
            if route is not None and "query" in route and route["query"] != parts.query:
                route = None
            if route is None:
                route = {"status": 404, "body": "not found"}
            hold = route.get("hold")
            while hold and not os.path.exists(hold):
                time.sleep(0.01)
            if "file" in route:
                with open(route["file"], "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode("utf-8")
            status = route.get("status", 200)
            self.send_response(status)
            self.cors()
            if status != 204:
                self.send_header("Content-Type", route.get("type", "application/octet-stream"))
                self.send_header("Content-Length", str(len(body)))
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            self.end_headers()
            if status == 204 or self.command == "HEAD":
                return
            if "trickle" in route:
                chunk = max(1, route["trickle"]["chunk"])
                pause = route["trickle"]["every_ms"] / 1000.0
                try:
                    for at in range(0, len(body), chunk):
                        self.wfile.write(body[at : at + chunk])
                        self.wfile.flush()
                        time.sleep(pause)
                except OSError:
                    pass
                self.close_connection = True
                return
            if "truncate" in route:
                self.wfile.write(body[: route["truncate"]])
                self.wfile.flush()
                self.close_connection = True
                return
            self.wfile.write(body)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--name", default=None, help="the host name to print")
    args = parser.parse_args()

    class Server(ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            error = sys.exc_info()[1]
            with LOG_LOCK:
                with open(args.log, "a", encoding="utf-8") as log:
                    log.write(json.dumps({"method": "ERROR", "path": "", "query": "",
                                          "error": repr(error)}) + "\n")

        def get_request(self):
            try:
                return super().get_request()
            except ssl.SSLError as error:
                with LOG_LOCK:
                    with open(args.log, "a", encoding="utf-8") as log:
                        log.write(json.dumps({"method": "TLS", "path": "", "query": "",
                                              "error": repr(error)}) + "\n")
                raise

    server = Server((args.host, args.port), make_handler(args.routes, args.log))
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    name = args.name or args.host
    suffix = "" if port == 443 else f":{port}"
    print(f"https://{name}{suffix}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
