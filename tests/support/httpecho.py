#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the HTTP client's tests; with --tls it speaks HTTPS.

Every answer says what the server received, so a test can check what the client sent:
  /echo...         200, the request line, every header line and the body
  /status/NNN      status NNN, body "status NNN"
  /redirect        302 to the Location given as ?to= (default file:///etc/passwd)
  /slow?s=N        waits N seconds, then 200
  /cookie          200 with a Set-Cookie header
  /headers?N=V&... 200 with each pair of the query as a response header, in order
  /nul             200, a body with a zero byte in it
  /big?n=N         200, N bytes of "x"
  /trickle?every=S 200 with Content-Length 100000000, one byte every S seconds (0.5)
With --client-ca the server asks for a client certificate and names its subject's CN. An echo
over TLS names the server name the client asked for ("server name: ..."), and one over a
connection that resumed an earlier session says "TLS session resumed". With --ipv6 the server
answers on [::1] too, at the same port.
A request line with an absolute address (as a client sends it to a proxy) is answered as a
proxy double: 200, "PROXIED " and the request line, then the header lines. A CONNECT to a
loopback address is a tunnel to it: 200 with the header "Proxied: CONNECT host:port", then the
bytes both ways; to any other host 403.
"""
import argparse
import http.server
import socket
import ssl
import sys
import threading
import time
import urllib.parse


def pipe(source, sink):
    """Copies source to sink until source ends (or either fails), then ends sink's side."""
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def received(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        lines = [self.requestline]
        peer = getattr(self.connection, "getpeercert", None)
        certificate = peer() if peer else None
        if certificate:
            for field in certificate.get("subject", ()):
                for name, value in field:
                    if name == "commonName":
                        lines.append("client certificate: %s" % value)
        server_name = getattr(self.connection, "server_name_seen", None)
        if server_name:
            lines.append("server name: %s" % server_name)
        if getattr(self.connection, "session_reused", False):
            lines.append("TLS session resumed")
        for name, value in self.headers.items():
            lines.append("%s: %s" % (name, value))
        return "\n".join(lines) + "\n\n" + body.decode("utf-8", "replace")

    def handle_any(self):
        seen = self.received()
        if self.path.startswith("http://") or self.path.startswith("https://"):
            return self.reply(200, "PROXIED " + seen)
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path.startswith("/status/"):
            code = int(url.path[len("/status/"):])
            return self.reply(code, "status %d" % code)
        if url.path == "/redirect":
            target = query.get("to", ["file:///etc/passwd"])[0]
            return self.reply(302, "moved", [("Location", target)])
        if url.path == "/slow":
            time.sleep(float(query.get("s", ["3"])[0]))
            return self.reply(200, "slow")
        if url.path == "/headers":
            return self.reply(200, "headers", urllib.parse.parse_qsl(url.query))
        if url.path == "/cookie":
            return self.reply(200, "cookie set", [("Set-Cookie", "session=cookie-secret; Path=/")])
        if url.path == "/nul":
            return self.reply(200, b"ab\0cd")
        if url.path == "/trickle":
            every = float(query.get("every", ["0.5"])[0])
            self.send_response(200)
            self.send_header("Content-Length", "100000000")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(every)
            except OSError:
                return None
        if url.path == "/big":
            return self.reply(200, b"x" * int(query.get("n", ["0"])[0]))
        return self.reply(200, seen)

    def do_CONNECT(self):
        host, _, port = self.path.rpartition(":")
        self.close_connection = True
        # Loopback only: the double is no relay to anywhere else.
        if host.strip("[]") not in ("127.0.0.1", "localhost", "::1"):
            return self.reply(403, "no tunnel to " + self.path)
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=30)
        except (OSError, ValueError):
            return self.reply(502, "no tunnel to " + self.path)
        self.send_response(200, "Connection established")
        self.send_header("Proxied", "CONNECT " + self.path)
        self.end_headers()
        self.connection.settimeout(30)
        back = threading.Thread(target=pipe, args=(upstream, self.connection), daemon=True)
        back.start()
        pipe(self.connection, upstream)
        back.join(30)
        upstream.close()

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--client-ca", help="ask for a client certificate from this CA")
    parser.add_argument("--ipv6", action="store_true", help="answer on [::1] too")
    args = parser.parse_args()
    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)]
    if args.ipv6:
        class Ipv6Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6
        servers.append(Ipv6Server(("::1", args.port), Handler))
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        if args.client_ca:
            context.verify_mode = ssl.CERT_OPTIONAL
            context.load_verify_locations(args.client_ca)

        def remember_name(connection, name, _context):
            connection.server_name_seen = name

        context.sni_callback = remember_name
    for server in servers:
        server.daemon_threads = True
        if context:
            server.socket = context.wrap_socket(server.socket, server_side=True)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write("listening %d\n" % args.port)
    sys.stdout.flush()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
