#!/usr/bin/python3
"""An application server double on 127.0.0.1 for the WebSocket client's tests (websockets 10.4).

A plain GET is answered by the first part of its path:
  /broker/...   200 from "Plexa Broker HTTP Balance Server", with a Set-Cookie
  /other/...    200 from an unknown server (websockets' own Server header), with a Set-Cookie
  /missing/...  404
  /stall/...    the headers of a 200 whose body never comes
  anything else 200 with "X-Server-Name: PLEXA QuboClient WebApp" and the Set-Cookie
A WebSocket upgrade is accepted on any path; the cookie is selected as the subprotocol when the
client offers it. Every message is echoed as it came (text or binary).

Each request is reported on standard output as one line of tab-separated fields: "request",
kind ("get" or "ws"), path, cookie, user agent, origin and, for a WebSocket, the subprotocol
selected; "-" stands for a header that was not sent.
With --cert and --key it speaks TLS.
"""
import argparse
import asyncio
import http
import ssl
import sys

import websockets
import websockets.legacy.server

APPLICATION_SERVER = "PLEXA QuboClient WebApp"
BROKER_SERVER = "Plexa Broker HTTP Balance Server"


def report(kind, path, headers, subprotocol=None):
    fields = [kind, path, headers.get("Cookie"), headers.get("User-Agent"), headers.get("Origin"),
              subprotocol]
    print("\t".join(["request"] + ["-" if f is None else f for f in fields]), flush=True)


class AppServer(websockets.legacy.server.WebSocketServerProtocol):
    cookie = ""

    async def process_request(self, path, headers):
        if headers.get("Upgrade", "").lower() == "websocket":
            return None
        report("get", path, headers)
        first = path.split("/")[1] if path.startswith("/") else ""
        set_cookie = [("Set-Cookie", self.cookie)]
        ok = http.HTTPStatus.OK
        if first == "missing":
            return http.HTTPStatus.NOT_FOUND, [], b"not here\n"
        if first == "broker":
            return ok, [("Server", BROKER_SERVER)] + set_cookie, b"broker\n"
        if first == "other":
            return ok, set_cookie, b"someone else\n"
        if first == "stall":
            self.transport.write(b"HTTP/1.1 200 OK\r\nX-Server-Name: " + APPLICATION_SERVER.encode()
                                 + b"\r\nContent-Length: 100\r\n\r\n")
            await asyncio.sleep(3600)
        return ok, [("X-Server-Name", APPLICATION_SERVER)] + set_cookie, b"webapp\n"


async def echo(connection, path):
    report("ws", path, connection.request_headers, connection.subprotocol)
    async for message in connection:
        await connection.send(message)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cookie", default="qb-session-7f3a")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    options = parser.parse_args()
    AppServer.cookie = options.cookie
    context = None
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
    async with websockets.serve(echo, "127.0.0.1", options.port, ssl=context,
                                create_protocol=AppServer, subprotocols=[options.cookie],
                                max_size=None):
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
