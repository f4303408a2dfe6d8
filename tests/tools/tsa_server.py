#!/usr/bin/env python3
"""A local RFC 3161 time-stamping server for tests and the demo, answering through
`openssl ts -reply` with a throwaway TSA (made by make_tsa_fixtures.sh on first start).

    tsa_server.py [--dir DIR] [--host 127.0.0.1|::1] [--port 0] [--port-file FILE]
                  [--log FILE] [--mode MODE] [--sequence MODE[*N],MODE[*N],...]
                  [--content-type TEXT] [--section NAME] [--delay SECONDS]
                  [--retry-after VALUE] [--concurrent-replies] [--idle-timeout SECONDS]
                  [--rate-limit N] [--rate-limit-seconds SECONDS]

Which answer a request gets: the query parameter mode=MODE of the request path if present,
else the next entry of --sequence (request 1 takes the first entry; "http500*3" stands for
three entries), else --mode (default ok). A query parameter ct=TEXT replaces the Content-Type
of a successful answer for that request.

Modes:
  ok                 200, application/timestamp-reply, the reply of openssl ts -reply
  granted-with-mods  as ok, with the status changed to grantedWithMods (1)
  base64             as ok, the body sent as Base64 text
  chunked            as ok, sent with chunked transfer encoding
  close              as ok, without Content-Length, the end of the body is the end of the connection
  octet-stream       as ok, Content-Type application/octet-stream
  content-type       as ok, Content-Type text/html
  httpNNN            that status (300 to 599, e.g. http500, http503, http404) with a short
                     text body and no Location; with --retry-after, a 429 or 503 carries that
                     Retry-After header
  empty              200, application/timestamp-reply, no body
  garbage            200, application/timestamp-reply, bytes that are no DER
  reject             200, a TimeStampResp with status rejection (2) and failInfo badAlg
  granted-no-token   200, a TimeStampResp with status granted (0) and no token
  wrong-digest       200, a valid token for another digest (last octet changed)
  wrong-nonce        200, a valid token for another nonce (last octet changed)
  redirect           307 to the same server with mode=ok
  no-answer          reads the request and never answers (until the client leaves)
  huge-body          200 with a 2 MiB body
  drop-mid-body      200, Content-Length promises more than is sent, then the connection closes
  reset              reads the request, then resets the connection
  refuse             (whole run) writes the port of a closed socket and exits at once

With --rate-limit N the server takes at most N requests in any second (for the first
--rate-limit-seconds after its first request, default the whole run): any more are answered 429
with Retry-After (the --retry-after value, default 1), logged with mode "limited".

Replies are made one at a time, numbered from a serial file shared by every server using the
same --dir; with --concurrent-replies each is made at once with a random serial number, as a
real server answers many clients (for the benchmarks).

Every request is logged to --log as one line of tab-separated fields:
  number, method, path, Content-Type (or -), body length, mode
and, with --rate-limit, the seconds since the first request as a seventh field.
With --delay every answer leaves that many seconds after its request came in (the reply is made
meanwhile), as from a server far away.

The port is printed as "listening on HOST PORT" and written to --port-file, then a line with the
listen queue (128, room for the largest burst a client sends), the delay and how replies are
made. The server stops by itself after --idle-timeout seconds (default 60) without a request.
"""

import argparse
import base64
import fcntl
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import socketserver
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LISTEN_BACKLOG = 128

HERE = os.path.dirname(os.path.abspath(__file__))
MODES = {
    "ok", "granted-with-mods", "base64", "chunked", "close", "octet-stream", "content-type",
    "http500", "http404", "empty", "garbage", "reject", "granted-no-token", "wrong-digest",
    "wrong-nonce", "redirect", "no-answer", "huge-body", "drop-mid-body", "reset", "refuse",
}
REPLY_TYPE = "application/timestamp-reply"


def is_status_mode(mode):
    """httpNNN: answer with that status, 300 to 599."""
    return (len(mode) == 7 and mode.startswith("http") and mode[4:].isdigit()
            and 300 <= int(mode[4:]) <= 599)


def known_mode(mode):
    return mode in MODES or is_status_mode(mode)
# PKIStatusInfo { rejection, failInfo badAlg }
REJECT_REPLY = bytes.fromhex("3009300702010203020780")
# PKIStatusInfo { granted }, no token
GRANTED_NO_TOKEN = bytes.fromhex("30053003020100")


# --- DER, just enough to find the parts of a query or a reply that the fault modes change ---

def der_header(buf, pos):
    """(tag, content start, content length) of the element at pos."""
    if pos + 2 > len(buf):
        raise ValueError("truncated DER")
    tag, first = buf[pos], buf[pos + 1]
    pos += 2
    if first & 0x80:
        n = first & 0x7F
        if n == 0 or n > 4 or pos + n > len(buf):
            raise ValueError("bad DER length")
        length = int.from_bytes(buf[pos:pos + n], "big")
        pos += n
    else:
        length = first
    if pos + length > len(buf):
        raise ValueError("truncated DER")
    return tag, pos, length


def der_children(buf, start, length):
    """(tag, content start, content length) of each child of a constructed element."""
    out, pos = [], start
    while pos < start + length:
        tag, cstart, clen = der_header(buf, pos)
        out.append((tag, cstart, clen))
        pos = cstart + clen
    return out


def change_query(query, part):
    """The query with the last octet of its digest ("digest") or nonce ("nonce") changed."""
    buf = bytearray(query)
    _, start, length = der_header(buf, 0)
    children = der_children(buf, start, length)
    if part == "digest":
        _, istart, ilen = children[1]  # messageImprint
        tag, dstart, dlen = der_children(buf, istart, ilen)[1]
        if tag != 0x04 or dlen == 0:
            raise ValueError("no digest in the query")
        buf[dstart + dlen - 1] ^= 0x01
    else:
        for tag, cstart, clen in children[2:]:
            if tag == 0x02 and clen > 0:
                buf[cstart + clen - 1] ^= 0x02
                break
    return bytes(buf)


def set_status(reply, status):
    """The reply with the INTEGER of its PKIStatusInfo set to status (same length)."""
    buf = bytearray(reply)
    _, start, length = der_header(buf, 0)
    _, sstart, slen = der_children(buf, start, length)[0]
    tag, istart, ilen = der_children(buf, sstart, slen)[0]
    if tag != 0x02 or ilen != 1:
        raise ValueError("unexpected status")
    buf[istart] = status
    return bytes(buf)


# --- the TSA ---

class Authority:
    """Answers queries through openssl ts -reply, one at a time (the serial file is shared),
    or all at once with serial numbers of their own (concurrent)."""

    def __init__(self, folder, section, concurrent=False):
        self.folder = os.path.abspath(folder)
        self.section = section
        self.concurrent = concurrent
        self.lock = threading.Lock()
        make_fixtures(self.folder)

    def reply(self, query):
        if not self.concurrent:
            # The serial file is shared with every other process using this TSA folder.
            with self.lock, open(os.path.join(self.folder, "reply.lock"), "a") as lock_file:
                fcntl.flock(lock_file, fcntl.LOCK_EX)
                return self.make_reply(query, None)
        return self.make_reply(query, os.urandom(8).hex())

    def make_reply(self, query, serial):
        with tempfile.TemporaryDirectory() as tmp:
            config = os.path.join(self.folder, "tsa.cnf")
            if serial is not None:
                # A copy of the configuration that numbers this reply from a file of its own.
                with open(config, encoding="utf-8") as f:
                    lines = f.read().splitlines()
                serial_path = os.path.join(tmp, "serial")
                with open(serial_path, "w", encoding="ascii") as f:
                    f.write(serial + "\n")
                config = os.path.join(tmp, "tsa.cnf")
                with open(config, "w", encoding="utf-8") as f:
                    for line in lines:
                        if line.startswith("serial = "):
                            line = "serial = " + serial_path
                        f.write(line + "\n")
            qpath, rpath = os.path.join(tmp, "q.tsq"), os.path.join(tmp, "r.tsr")
            with open(qpath, "wb") as f:
                f.write(query)
            cmd = ["openssl", "ts", "-reply", "-config", config,
                   "-queryfile", qpath, "-out", rpath]
            if self.section:
                cmd[3:3] = ["-section", self.section]
            env = dict(os.environ, OPENSSL_CONF="/dev/null")
            subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=30, check=False)
            if not os.path.exists(rpath) or os.path.getsize(rpath) == 0:
                return None
            with open(rpath, "rb") as f:
                return f.read()


def make_fixtures(folder):
    script = os.path.join(HERE, "make_tsa_fixtures.sh")
    if os.path.exists(os.path.join(folder, "done")):
        return
    subprocess.run(["bash", script, folder], check=True, stdout=subprocess.DEVNULL, timeout=300)


# --- the HTTP side ---

class State:
    def __init__(self, args, authority):
        self.args = args
        self.authority = authority
        self.lock = threading.Lock()
        self.count = 0
        self.busy = 0
        self.last = time.monotonic()
        self.stopping = threading.Event()
        self.first = None
        self.taken = []  # arrival times of the requests taken within the rate limit
        self.sequence = []
        for item in (args.sequence.split(",") if args.sequence else []):
            mode, _, times = item.strip().partition("*")
            self.sequence += [mode] * (int(times) if times else 1)
        for mode in self.sequence + [args.mode]:
            if not known_mode(mode):
                raise SystemExit("unknown mode: " + mode)

    def begin(self):
        with self.lock:
            self.count += 1
            self.busy += 1
            self.last = time.monotonic()
            number = self.count
        mode = self.sequence[number - 1] if number <= len(self.sequence) else self.args.mode
        return number, mode

    def limited(self):
        """Whether the rate limit turns this request away; also the seconds since the first."""
        with self.lock:
            now = time.monotonic()
            if self.first is None:
                self.first = now
            since = now - self.first
            if self.args.rate_limit is None or (self.args.rate_limit_seconds is not None
                                                and since > self.args.rate_limit_seconds):
                return False, since
            self.taken = [t for t in self.taken if now - t < 1.0]
            if len(self.taken) >= self.args.rate_limit:
                return True, since
            self.taken.append(now)
            return False, since

    def end(self):
        with self.lock:
            self.busy -= 1
            self.last = time.monotonic()

    def log(self, fields):
        if not self.args.log:
            return
        line = "\t".join(str(f) for f in fields) + "\n"
        with self.lock, open(self.args.log, "a", encoding="utf-8") as f:
            f.write(line)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TessaryTestTSA/1"

    def log_message(self, fmt, *args):  # quiet: the request log is the record
        pass

    def do_POST(self):
        self.handle_request()

    def do_GET(self):
        self.handle_request()

    def handle_request(self):
        state = self.server.state
        number, mode = state.begin()
        arrived = time.monotonic()
        try:
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if 0 < length <= 1 << 20 else b""
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            if "mode" in query and known_mode(query["mode"][0]):
                mode = query["mode"][0]
            content_type = query["ct"][0] if "ct" in query else state.args.content_type
            limited, since = state.limited()
            if limited:
                mode = "limited"
            fields = [number, self.command, self.path,
                      self.headers.get("Content-Type") or "-", len(body), mode]
            state.log(fields + (["%.3f" % since] if state.args.rate_limit is not None else []))
            if limited:
                self.send_raw(429, "text/plain", b"slow down\n",
                              extra=[("Retry-After", state.args.retry_after or "1")])
                return
            # The answer leaves --delay seconds after the request came, however long the reply
            # took to make meanwhile, as a server across the internet that answers in that time.
            self.answer_at = arrived + state.args.delay
            self.answer(mode, body, content_type)
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            self.close_connection = True
            state.end()

    answer_at = 0.0

    def hold(self):
        """Waits until the answer is due."""
        wait = self.answer_at - time.monotonic()
        if wait > 0:
            time.sleep(wait)

    def send_raw(self, status, content_type, body, framing="length", extra=()):
        reason = {200: "OK", 307: "Temporary Redirect", 404: "Not Found",
                  500: "Internal Server Error", 503: "Service Unavailable"}.get(status, "Status")
        head = "HTTP/1.1 %d %s\r\nServer: %s\r\nConnection: close\r\n" % (
            status, reason, self.server_version)
        if content_type is not None:
            head += "Content-Type: %s\r\n" % content_type
        for name, value in extra:
            head += "%s: %s\r\n" % (name, value)
        if framing == "length":
            head += "Content-Length: %d\r\n" % len(body)
        elif framing == "chunked":
            head += "Transfer-Encoding: chunked\r\n"
            pieces, pos = [], 0
            while pos < len(body):
                piece = body[pos:pos + 500]
                pieces.append(b"%x;piece=%d\r\n" % (len(piece), pos) + piece + b"\r\n")
                pos += len(piece)
            body = b"".join(pieces) + b"0\r\nX-Trailer: end\r\n\r\n"
        self.hold()
        self.wfile.write(head.encode("latin-1") + b"\r\n" + body)
        self.wfile.flush()

    def token_reply(self, query):
        reply = self.server.state.authority.reply(query)
        if reply is None:
            self.send_raw(500, "text/plain", b"openssl could not answer the query\n")
        return reply

    def answer(self, mode, body, content_type):
        if is_status_mode(mode):
            status = int(mode[4:])
            extra = []
            if status in (429, 503) and self.server.state.args.retry_after is not None:
                extra = [("Retry-After", self.server.state.args.retry_after)]
            self.send_raw(status, "text/plain", b"fault mode %s\n" % mode.encode(), extra=extra)
        elif mode == "empty":
            self.send_raw(200, content_type, b"")
        elif mode == "garbage":
            self.send_raw(200, content_type, b"\xde\xad\xbe\xef not a timestamp reply\n")
        elif mode == "reject":
            self.send_raw(200, content_type, REJECT_REPLY)
        elif mode == "granted-no-token":
            self.send_raw(200, content_type, GRANTED_NO_TOKEN)
        elif mode == "redirect":
            host, port = self.server.server_address[:2]
            host = "[%s]" % host if ":" in host else host
            self.send_raw(307, None, b"", extra=[("Location", "http://%s:%d/?mode=ok" % (host, port))])
        elif mode == "no-answer":
            self.hang()
        elif mode == "huge-body":
            self.send_raw(200, content_type, b"\x30" * (2 << 20))
        elif mode == "drop-mid-body":
            head = ("HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: 4000\r\n\r\n"
                    % content_type)
            self.hold()
            self.wfile.write(head.encode("latin-1") + b"\x30\x82" + b"\x00" * 998)
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        elif mode == "reset":
            self.hold()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
        else:
            self.answer_token(mode, body, content_type)

    def answer_token(self, mode, body, content_type):
        query = body
        if mode in ("wrong-digest", "wrong-nonce"):
            try:
                query = change_query(body, mode[6:])
            except (ValueError, IndexError):
                pass
        reply = self.token_reply(query)
        if reply is None:
            return
        if mode == "granted-with-mods":
            reply = set_status(reply, 1)
        if mode == "base64":
            reply = base64.encodebytes(reply)
        if mode == "octet-stream":
            content_type = "application/octet-stream"
        elif mode == "content-type":
            content_type = "text/html"
        framing = {"chunked": "chunked", "close": "close"}.get(mode, "length")
        self.send_raw(200, content_type, reply, framing)

    def hang(self):
        """Keeps the connection open without answering until the client leaves, the server
        stops, or the idle time runs out."""
        state = self.server.state
        limit = time.monotonic() + state.args.idle_timeout
        while not state.stopping.is_set() and time.monotonic() < limit:
            ready, _, _ = select.select([self.connection], [], [], 0.2)
            if ready:
                try:
                    if not self.connection.recv(4096):
                        return
                except OSError:
                    return


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Clients that send many requests at once (up to 64 with /tc) must all find a place in the
    # listen queue: with the default of 5 the rest are refused or wait for a retry.
    request_queue_size = LISTEN_BACKLOG

    def __init__(self, address, state):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.state = state
        super().__init__(address, Handler)

    def server_bind(self):
        # HTTPServer would look up the host's full name here, which can wait on a resolver.
        socketserver.TCPServer.server_bind(self)
        self.server_name = self.server_address[0]
        self.server_port = self.server_address[1]


def write_port(path, port):
    if not path:
        return
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "tessary-tsa"),
                        help="folder of the throwaway TSA (made on first start)")
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--mode", default="ok")
    parser.add_argument("--sequence", default="")
    parser.add_argument("--content-type", default=REPLY_TYPE)
    parser.add_argument("--section", default="")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--retry-after")
    parser.add_argument("--concurrent-replies", action="store_true")
    parser.add_argument("--idle-timeout", type=float, default=60.0)
    parser.add_argument("--rate-limit", type=int)
    parser.add_argument("--rate-limit-seconds", type=float)
    args = parser.parse_args()

    if args.mode == "refuse":
        family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
        with socket.socket(family, socket.SOCK_STREAM) as s:
            s.bind((args.host, args.port))
            port = s.getsockname()[1]
        write_port(args.port_file, port)
        print("listening on %s %d" % (args.host, port), flush=True)
        return 0

    state = State(args, Authority(args.dir, args.section, args.concurrent_replies))
    server = Server((args.host, args.port), state)
    port = server.server_address[1]

    def watchdog():
        while True:
            time.sleep(0.2)
            with state.lock:
                idle = state.busy == 0 and time.monotonic() - state.last > args.idle_timeout
            if idle:
                state.stopping.set()
                server.shutdown()
                return

    threading.Thread(target=watchdog, daemon=True).start()
    write_port(args.port_file, port)
    print("listening on %s %d" % (args.host, port), flush=True)
    print("listen queue %d, reply delay %.3f s, %s replies" % (
        LISTEN_BACKLOG, args.delay, "concurrent" if args.concurrent_replies else "serial"),
        flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        state.stopping.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
