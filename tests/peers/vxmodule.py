#!/usr/bin/env python3
"""Simulated modules: programs on the PC beside Vexorin that take its screen frames.

Client mode (default) plays any number of modules against the frame export server:
connects, reads the greeting, sends requests and reports every PNG frame it gets.
Server mode (--listen) is a module server for the program's module client: it accepts
connections and reports every channel frame they send. Driven by JSON lines on stdin
(see --help).
"""

import argparse
import hashlib
import os
import socket
import struct
import sys
import zlib

# Run from the source tree: leave no __pycache__ behind in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vxwire  # noqa: E402
from vxbox import BadCommand, endpoint, want_chunks, want_hex, want_int, want_str  # noqa: E402
from vxcontrol import CommandReader, LineSplitter, run_peer  # noqa: E402

EXPORT_PORT = 14241
# The server's greeting: raw text, no length, no terminator.
GREETING = b"Vexorin connect: Welcome to Vexorin!"
# Frames from the server: [length u32 big-endian][PNG]; longer ones end the connection.
MAX_IMAGE = 64 << 20
# Channel frames from the module client.
MAX_FRAME = 16 << 20
RECV_CHUNK = 65536
HEX_LIMIT = 256
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

COMMANDS_HELP = """\
control: one JSON object per line on stdin; events come back the same way on stdout,
each with "t" (time.monotonic() seconds). A human-readable log goes to stderr.

events (client mode):
  {"event":"ready"}
  {"event":"connected","id":ID,"local_port":N}   {"event":"connect_failed","id":ID,"error":..}
  {"event":"greeting","id":ID,"text":..,"ok":true|false}
      the first len(greeting) bytes the server sent; ok: they are the expected greeting
  {"event":"image","id":ID,"len":N,"sha256":..,"png":{"width","height","depth",
   "color_type","pixel"}|null}
      one frame; pixel is the top-left pixel as rrggbbaa (8-bit images), png null when the
      bytes are no sound PNG
  {"event":"closed","id":ID,"by":"peer"|"module"}
events (server mode):
  {"event":"ready","port":N}
  {"event":"connected","id":ID,"peer":"ip:port"}
  {"event":"frame","id":ID,"len":N,"hex":..,"text":..|null,"png":{..}|null}
  {"event":"bad_header","id":ID,"hex":..}
  {"event":"closed","id":ID,"by":"peer"|"module"}
  {"event":"error","text":..}

commands (client mode):
  {"cmd":"connect","id":ID,"port":14241,"from":"127.0.0.2","local_port":N}
      ID: any name for this module; "from" and "local_port" (both optional) choose the
      module's own address and port
  {"cmd":"request","id":ID,"text":".."}       one request: [length][text as UTF-8]
  {"cmd":"send_raw","id":ID,"hex":"..","chunks":[n,..],"gap_ms":N}
      raw bytes, in pieces of those sizes with gap_ms between them
  {"cmd":"close","id":ID,"reset":true}
      "reset" (optional): close with a reset, which leaves no TIME_WAIT behind, so the same
      local port can connect again at once
commands (server mode):
  {"cmd":"send_frame","id":ID,"hex":".."}     one channel frame to that connection
  {"cmd":"close","id":ID}
  {"cmd":"quit"}                              exit (so does EOF on stdin)
"""


def png_info(data):
    """What a PNG file says about itself, or None when it is not a sound PNG."""
    if not data.startswith(PNG_SIGNATURE):
        return None
    pos = len(PNG_SIGNATURE)
    header = None
    idat = bytearray()
    while True:
        if pos + 8 > len(data):
            return None
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = data[pos + 8 + length:pos + 12 + length]
        if len(body) != length or len(crc) != 4:
            return None
        if zlib.crc32(kind + body) & 0xFFFFFFFF != struct.unpack(">I", crc)[0]:
            return None
        pos += 12 + length
        if kind == b"IHDR" and length == 13:
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header is None:
        return None
    width, height, depth, color_type, _, _, interlace = header
    try:
        raw = zlib.decompress(bytes(idat))
    except zlib.error:
        return None
    info = {"width": width, "height": height, "depth": depth, "color_type": color_type,
            "pixel": None}
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(color_type)
    if depth == 8 and channels and not interlace:
        if len(raw) != height * (1 + width * channels):
            return None
        # Whatever the row's filter, the first pixel of the first row has no neighbours.
        px = raw[1:1 + channels]
        rgba = {1: px * 3 + b"\xff", 2: px[:1] * 3 + px[1:], 3: px + b"\xff", 4: px}[channels]
        info["pixel"] = rgba.hex()
    return info


class Link:
    """One connection: buffered non-blocking output."""

    def __init__(self, peer, ident, sock):
        self.peer = peer
        self.id = ident
        self.sock = sock
        self.out = bytearray()
        self.inbuf = bytearray()
        self.greeted = False
        self.reader = vxwire.FrameReader(MAX_FRAME)
        self.open = True

    def write(self, data):
        if not self.open:
            return
        self.out += data
        self.flush()

    def flush(self, _=None):
        while self.out:
            try:
                n = self.sock.send(self.out)
            except (BlockingIOError, InterruptedError):
                break
            except OSError as e:
                self.peer.ctl.log("%s: write failed: %s", self.id, e)
                self.peer.drop(self, "peer")
                return
            del self.out[:n]
        if self.out:
            self.peer.loop.add_writer(self.sock, self.flush)
        else:
            self.peer.loop.remove_writer(self.sock)

    def close(self):
        self.open = False
        self.peer.loop.remove_reader(self.sock)
        self.peer.loop.remove_writer(self.sock)
        try:
            self.sock.close()
        except OSError:
            pass


class Modules(CommandReader):
    def __init__(self, args, ctl, loop):
        self.args = args
        self.ctl = ctl
        self.loop = loop
        self.links = {}
        self.listener = None
        self.accepted = 0
        self.stdin_lines = LineSplitter()

    def open(self):
        ready = {}
        if self.args.listen:
            try:
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((self.args.bind, self.args.port))
                s.listen(8)
                s.setblocking(False)
            except OSError as e:
                self.ctl.error("cannot listen on %s:%d: %s", self.args.bind, self.args.port, e)
                return False
            self.listener = s
            self.loop.add_reader(s, self.on_accept)
            ready["port"] = s.getsockname()[1]
            self.ctl.log("listening on %s:%d", self.args.bind, ready["port"])
        self.loop.add_reader(sys.stdin, self.on_stdin)
        self.ctl.emit("ready", **ready)
        return True

    def shutdown(self):
        for link in list(self.links.values()):
            link.close()
        self.links = {}
        if self.listener:
            self.listener.close()

    def link(self, cmd):
        ident = want_str(cmd, "id")
        if ident not in self.links:
            raise BadCommand("no connection %r" % ident)
        return self.links[ident]

    def add(self, ident, sock):
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        link = Link(self, ident, sock)
        self.links[ident] = link
        self.loop.add_reader(sock, lambda s, link=link: self.on_data(link))
        return link

    def drop(self, link, by):
        if self.links.get(link.id) is link:
            del self.links[link.id]
        if link.open:
            link.close()
            self.ctl.log("%s closed by %s", link.id, by)
            self.ctl.emit("closed", id=link.id, by=by)

    def on_accept(self, sock):
        try:
            conn, peer = sock.accept()
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            self.ctl.error("accept failed: %s", e)
            return
        self.accepted += 1
        ident = "c%d" % self.accepted
        self.add(ident, conn)
        self.ctl.emit("connected", id=ident, peer=endpoint(peer))

    def on_data(self, link):
        try:
            data = link.sock.recv(RECV_CHUNK)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            self.ctl.log("%s: read failed: %s", link.id, e)
            data = b""
        if not data:
            self.drop(link, "peer")
            return
        if self.args.listen:
            self.on_channel_data(link, data)
        else:
            self.on_export_data(link, data)

    # --- client mode: the export server's wire --------------------------------------------

    def on_export_data(self, link, data):
        link.inbuf += data
        if not link.greeted:
            if len(link.inbuf) < len(GREETING):
                return
            text = bytes(link.inbuf[:len(GREETING)])
            del link.inbuf[:len(GREETING)]
            link.greeted = True
            self.ctl.emit("greeting", id=link.id, text=text.decode("utf-8", "replace"),
                          ok=text == GREETING)
        while len(link.inbuf) >= 4:
            length = struct.unpack(">I", link.inbuf[:4])[0]
            if length > MAX_IMAGE:
                self.ctl.error("%s: image length %d above %d: closing", link.id, length,
                               MAX_IMAGE)
                self.drop(link, "module")
                return
            if len(link.inbuf) < 4 + length:
                return
            image = bytes(link.inbuf[4:4 + length])
            del link.inbuf[:4 + length]
            self.ctl.emit("image", id=link.id, len=length,
                          sha256=hashlib.sha256(image).hexdigest(), png=png_info(image))

    def cmd_connect(self, cmd):
        ident = want_str(cmd, "id")
        if ident in self.links:
            raise BadCommand("connection %r exists" % ident)
        port = want_int(cmd, "port", 1, 65535, default=EXPORT_PORT)
        host = want_str(cmd, "host", "127.0.0.1")
        source = want_str(cmd, "from", "")
        local_port = want_int(cmd, "local_port", 0, 65535, default=0)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.settimeout(5)
        try:
            if source or local_port:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                sock.bind((source or "0.0.0.0", local_port))
            sock.connect((host, port))
        except OSError as e:
            sock.close()
            self.ctl.emit("connect_failed", id=ident, error=str(e))
            return
        self.add(ident, sock)
        self.ctl.emit("connected", id=ident, local_port=sock.getsockname()[1])

    def cmd_request(self, cmd):
        link = self.link(cmd)
        text = want_str(cmd, "text").encode("utf-8")
        link.write(struct.pack(">I", len(text)) + text)

    def cmd_send_raw(self, cmd):
        link = self.link(cmd)
        pieces, gap = want_chunks(cmd, want_hex(cmd, "hex"))

        def write_next(index):
            if index < len(pieces) and link.open:
                link.write(pieces[index])
                self.loop.call_later(gap, lambda: write_next(index + 1))

        write_next(0)

    # --- server mode: channel frames from the module client -------------------------------

    def on_channel_data(self, link, data):
        for kind, value in link.reader.feed(data):
            if kind == "frame":
                try:
                    text = value.decode("utf-8")
                except UnicodeDecodeError:
                    text = None
                self.ctl.emit("frame", id=link.id, len=len(value), hex=value[:HEX_LIMIT].hex(),
                              text=text, png=png_info(value))
            elif kind == "bad_header":
                self.ctl.emit("bad_header", id=link.id, hex=value.hex())
            else:
                self.ctl.error("%s: frame length %d above %d: payload skipped", link.id, value,
                               MAX_FRAME)

    def cmd_send_frame(self, cmd):
        self.link(cmd).write(vxwire.frame(want_hex(cmd, "hex")))

    # --- both -------------------------------------------------------------------------------

    def cmd_close(self, cmd):
        link = self.link(cmd)
        reset = cmd.get("reset", False)
        if not isinstance(reset, bool):
            raise BadCommand('"reset" must be true or false')
        if reset:
            link.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.drop(link, "module")

    def cmd_quit(self, cmd):
        self.loop.stop()


def parse_args(argv):
    p = argparse.ArgumentParser(
        description="Simulated modules: clients of the frame export server, or (--listen) a "
                    "server for the module client; driven by JSON lines on stdin.",
        epilog=COMMANDS_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--listen", action="store_true", help="be a module server")
    p.add_argument("--bind", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=0, help="port to listen on (default 0: any)")
    args = p.parse_args(argv)
    if not 0 <= args.port <= 65535:
        p.error("--port out of range 0..65535")
    return args


def main(argv):
    args = parse_args(argv)
    return run_peer("vxmodule", lambda ctl, loop: Modules(args, ctl, loop))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
