#!/usr/bin/env python3
"""Simulated Android device for a real adb server: the device side of the adb
transport protocol over TCP.

The adb server reaches it by `adb connect 127.0.0.1:PORT`, by a
"host:emulator:PORT" request, or by its scan of the emulator ports (5555, 5557,
...) when it starts. The device answers the program's shell requests (app
version, package path, ABI, the app_process launch, logcat) with configurable
replies, relays forwarded ports (device side "tcp:N") to local TCP ports, and
takes file pushes over the sync service. Driven by JSON lines on stdin (see
--help).
"""

import argparse
import collections
import hashlib
import json
import os
import socket
import struct
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vxcontrol import BadCommand, CommandReader, Control, LineSplitter, Loop, run_peer  # noqa: E402

# --- transport wire format ----------------------------------------------------------------------
# Every message: six little-endian u32 (command, arg0, arg1, payload length, payload byte sum,
# command ^ 0xffffffff), then the payload.
A_SYNC = 0x434E5953
A_CNXN = 0x4E584E43
A_AUTH = 0x48545541
A_OPEN = 0x4E45504F
A_OKAY = 0x59414B4F
A_CLSE = 0x45534C43
A_WRTE = 0x45545257
A_STLS = 0x534C5453
COMMAND_NAMES = {A_SYNC: "SYNC", A_CNXN: "CNXN", A_AUTH: "AUTH", A_OPEN: "OPEN", A_OKAY: "OKAY",
                 A_CLSE: "CLSE", A_WRTE: "WRTE", A_STLS: "STLS"}
HEADER = struct.Struct("<6I")
# Protocol version with optional payload checksums; we send the sums all the same.
A_VERSION = 0x01000001
MAX_PAYLOAD = 256 * 1024
AUTH_TOKEN = 1
AUTH_SIGNATURE = 2
AUTH_RSAPUBLICKEY = 3
TOKEN_SIZE = 20

# Bounds on what a misbehaving host can make the device hold.
MAX_STREAMS = 64
SYNC_PATH_MAX = 1024
SYNC_DATA_MAX = 64 * 1024
RECV_CHUNK = 65536
SEND_TIMEOUT = 5.0

PACKAGE = "com.lumo.vexorin"
# Paths the sync service reports as directories (a push names its target's folder).
DIRECTORIES = {"", "/data", "/data/local", "/data/local/tmp", "/sdcard"}

DEFAULT_REPLIES = {
    "version": "Packages:\n  Package [%s] (1a2b3c):\n    versionCode=2001 minSdk=21\n"
               "    versionName=2.1.0.5\n" % PACKAGE,
    "path": "package:/data/app/%s-1/base.apk\n" % PACKAGE,
    "abi": "arm64-v8a\n",
    "launch": "Main:Started\n",
    "logcat": "--------- beginning of main\n"
              "01-01 00:00:00.000  1000  1000 I vxphone: simulated log line\n",
    "other": "",
}
# A launched phone-side server keeps running: its stream stays open after the reply.
DEFAULT_HOLD = {"launch"}

COMMANDS_HELP = """\
control: one JSON object per line on stdin; events come back the same way on stdout,
each with "t" (time.monotonic() seconds). A human-readable log goes to stderr.

events:
  {"event":"ready","port":N,"bind":ADDR}
  {"event":"connected","conn":N,"peer":"ip:port"}          the adb server connected
  {"event":"cnxn","conn":N,"banner":"host::...","version":N,"maxdata":N}
  {"event":"auth","conn":N,"type":"signature"|"pubkey"}
  {"event":"online","conn":N}                               our CNXN went out
  {"event":"open","conn":N,"stream":N,"service":"..."}
  {"event":"shell","conn":N,"stream":N,"command":"...","kind":K}
      K: version | path | abi | launch | logcat | other
  {"event":"relay","stream":N,"device_port":N,"port":N|null,"ok":bool}
  {"event":"stream_closed","stream":N,"service":"...","by":"host"|"device"}
  {"event":"sync_file","path":"...","mode":N,"mtime":N,"size":N,"sha256":"..","hex":".."}
      hex only for files of at most 4096 bytes
  {"event":"disconnected","conn":N,"by":"host"|"device"}
  {"event":"done","what":CMD}       after each command below (but quit) has taken effect
  {"event":"error","text":...}

commands:
  {"cmd":"set_reply","kind":K,"text":"...","hold":bool}
      reply to the shell requests of kind K (keys left out keep their value);
      hold: keep the stream open after the reply (with an empty text: a request that
      never answers)
  {"cmd":"relay","device_port":N,"port":N}     device tcp:N -> 127.0.0.1:port
  {"cmd":"unrelay","device_port":N}
  {"cmd":"authorize"}       the user allows this computer: pending connections go online
  {"cmd":"close_streams","kind":K}   the device closes its open streams of that kind
                                     (a shell kind, "relay", "sync" or "all")
  {"cmd":"drop"}            close every connection to the adb server (keeps listening)
  {"cmd":"quit"}            exit (so does EOF on stdin)

example by hand:
  python3 vxadbd.py --port 5555 --relay 10240:9001
  adb connect 127.0.0.1:5555 && adb -s 127.0.0.1:5555 shell pm path com.lumo.vexorin
"""


def endpoint(addr):
    return "%s:%d" % (addr[0], addr[1])


def message(cmd, arg0, arg1, data=b""):
    data = bytes(data)
    return HEADER.pack(cmd, arg0, arg1, len(data), sum(data) & 0xFFFFFFFF,
                       cmd ^ 0xFFFFFFFF) + data


def shell_kind(command):
    text = command.strip()
    if "dumpsys package" in text:
        return "version"
    if text.startswith("pm path"):
        return "path"
    if "getprop ro.product.cpu.abi" in text:
        return "abi"
    if "app_process" in text:
        return "launch"
    if "logcat" in text:
        return "logcat"
    return "other"


def want_int(cmd, key, lo, hi):
    value = cmd.get(key)
    if isinstance(value, bool) or not isinstance(value, int):
        raise BadCommand('"%s" must be an integer' % key)
    if not lo <= value <= hi:
        raise BadCommand('"%s" out of range %d..%d' % (key, lo, hi))
    return value


# --- streams ------------------------------------------------------------------------------------


class Stream:
    """One open service on a transport, with the protocol's flow control: one WRTE in flight,
    the next only after the host's OKAY."""

    kind = "other"

    def __init__(self, conn, local_id, remote_id, service):
        self.conn = conn
        self.local_id = local_id
        self.remote_id = remote_id
        self.service = service
        self.out = collections.deque()
        self.waiting = False
        self.close_when_sent = False
        self.closed = False

    def queue(self, data):
        step = self.conn.write_size()
        for at in range(0, len(data), step):
            self.out.append(bytes(data[at:at + step]))
        self.pump()

    def pump(self):
        if self.closed or self.waiting:
            return
        if self.out:
            self.waiting = True
            self.conn.send(A_WRTE, self.local_id, self.remote_id, self.out.popleft())
        elif self.close_when_sent:
            self.close("device")

    def finish(self):
        """Closes the stream once everything queued has been taken."""
        self.close_when_sent = True
        self.pump()

    def on_okay(self):
        self.waiting = False
        self.pump()

    def on_write(self, data):
        pass

    def close(self, by):
        if self.closed:
            return
        self.closed = True
        if by == "device":
            self.conn.send(A_CLSE, self.local_id, self.remote_id)
        self.release()
        self.conn.forget(self, by)

    def release(self):
        pass


class ShellStream(Stream):
    def __init__(self, conn, local_id, remote_id, service, command):
        super().__init__(conn, local_id, remote_id, service)
        self.command = command
        self.kind = shell_kind(command)


class RelayStream(Stream):
    """Device-side tcp:N, carried to a local TCP port."""

    kind = "relay"

    def __init__(self, conn, local_id, remote_id, service, sock):
        super().__init__(conn, local_id, remote_id, service)
        self.sock = sock
        self.reading = False

    def start(self):
        self.resume()

    def resume(self):
        if not self.reading and not self.closed and self.sock is not None:
            self.reading = True
            self.conn.dev.loop.add_reader(self.sock, self.on_readable)

    def pause(self):
        if self.reading:
            self.reading = False
            self.conn.dev.loop.remove_reader(self.sock)

    def on_readable(self, _):
        try:
            data = self.sock.recv(self.conn.write_size())
        except (BlockingIOError, InterruptedError, socket.timeout):
            return
        except OSError as e:
            self.conn.dev.ctl.log("relay %d read failed: %s", self.local_id, e)
            data = b""
        if not data:
            self.close("device")
            return
        # Nothing more is read until the host has taken this piece.
        self.pause()
        self.queue(data)

    def on_okay(self):
        super().on_okay()
        if not self.waiting and not self.out:
            self.resume()

    def on_write(self, data):
        try:
            self.sock.sendall(data)
        except OSError as e:
            self.conn.dev.ctl.log("relay %d write failed: %s", self.local_id, e)
            self.close("device")

    def release(self):
        self.pause()
        if self.sock is not None:
            try:
                self.sock.close()
            except OSError:
                pass
            self.sock = None


class SyncStream(Stream):
    """The file-sync service: STAT, LIST, SEND (with DATA and DONE), QUIT."""

    kind = "sync"

    def __init__(self, conn, local_id, remote_id, service):
        super().__init__(conn, local_id, remote_id, service)
        self.buf = bytearray()
        self.sending = None  # [path, mode, data, failed]

    def reply_fail(self, text):
        msg = text.encode("utf-8")
        self.queue(b"FAIL" + struct.pack("<I", len(msg)) + msg)

    def on_write(self, data):
        self.buf += data
        ctl = self.conn.dev.ctl
        while len(self.buf) >= 8 and not self.closed:
            rid = bytes(self.buf[:4])
            length = struct.unpack("<I", self.buf[4:8])[0]
            if rid == b"DONE":
                # DONE carries the file's modification time in place of a length.
                del self.buf[:8]
                self.end_send(length)
                continue
            limit = SYNC_DATA_MAX if rid == b"DATA" else SYNC_PATH_MAX
            if length > limit:
                ctl.error("sync %s length %d above %d: stream closed", rid, length, limit)
                self.close("device")
                return
            if len(self.buf) < 8 + length:
                return
            body = bytes(self.buf[8:8 + length])
            del self.buf[:8 + length]
            self.request(rid, body)

    def request(self, rid, body):
        dev = self.conn.dev
        if rid == b"STAT":
            path = body.decode("utf-8", "replace")
            kept = dev.files.get(path)
            if path.rstrip("/") in DIRECTORIES or path.endswith("/"):
                self.queue(b"STAT" + struct.pack("<III", 0o40771, 4096, 0))
            elif kept is None:
                self.queue(b"STAT" + struct.pack("<III", 0, 0, 0))
            else:
                self.queue(b"STAT" + struct.pack("<III", kept["mode"], len(kept["data"]),
                                                 kept["mtime"]))
        elif rid == b"LIST":
            self.queue(b"DONE" + struct.pack("<IIII", 0, 0, 0, 0))
        elif rid == b"SEND":
            text = body.decode("utf-8", "replace")
            path, _, mode = text.rpartition(",")
            try:
                mode_value = int(mode)
            except ValueError:
                path, mode_value = text, 0o100644
            self.sending = [path, mode_value, bytearray(), False]
        elif rid == b"DATA":
            if self.sending is None:
                self.reply_fail("DATA without SEND")
                return
            if len(self.sending[2]) + len(body) > dev.args.sync_max:
                self.sending[3] = True
                self.sending[2] = bytearray()
            elif not self.sending[3]:
                self.sending[2] += body
        elif rid == b"QUIT":
            self.finish()
        else:
            dev.ctl.error("sync request %r not handled", rid)
            self.reply_fail("unsupported sync request")

    def end_send(self, mtime):
        dev = self.conn.dev
        if self.sending is None:
            self.reply_fail("DONE without SEND")
            return
        path, mode, data, failed = self.sending
        self.sending = None
        if failed:
            self.reply_fail("file too large")
            return
        dev.files[path] = {"mode": mode, "mtime": mtime, "data": bytes(data)}
        fields = {"path": path, "mode": mode, "mtime": mtime, "size": len(data),
                  "sha256": hashlib.sha256(data).hexdigest()}
        if len(data) <= 4096:
            fields["hex"] = bytes(data).hex()
        dev.ctl.log("sync: %s, %d bytes, mode %o", path, len(data), mode)
        dev.ctl.emit("sync_file", **fields)
        self.queue(b"OKAY" + struct.pack("<I", 0))


# --- one connection from the adb server ---------------------------------------------------------


class Connection:
    def __init__(self, dev, sock, number, peer):
        self.dev = dev
        self.sock = sock
        self.number = number
        self.peer = peer
        self.buf = bytearray()
        self.online = False
        self.pending_auth = False
        self.host_maxdata = 4096
        self.streams = {}
        self.next_id = 1
        self.gone = False

    def write_size(self):
        return max(1, min(self.host_maxdata, MAX_PAYLOAD))

    def send(self, cmd, arg0, arg1, data=b""):
        if self.gone:
            return
        if self.dev.args.trace:
            self.dev.ctl.log("conn %d: -> %s %#x %#x %d bytes %r", self.number,
                             COMMAND_NAMES.get(cmd, hex(cmd)), arg0, arg1, len(data), data[:64])
        try:
            self.sock.sendall(message(cmd, arg0, arg1, data))
        except OSError as e:
            self.dev.ctl.log("conn %d: write failed: %s", self.number, e)
            self.drop("device")

    def on_readable(self, _):
        try:
            data = self.sock.recv(RECV_CHUNK)
        except (BlockingIOError, InterruptedError, socket.timeout):
            return
        except OSError as e:
            self.dev.ctl.log("conn %d: read failed: %s", self.number, e)
            data = b""
        if not data:
            self.drop("host")
            return
        self.buf += data
        while len(self.buf) >= HEADER.size and not self.gone:
            cmd, arg0, arg1, length, check, magic = HEADER.unpack_from(self.buf)
            if magic != cmd ^ 0xFFFFFFFF:
                self.dev.ctl.error("conn %d: bad magic in %s: dropped", self.number,
                                   bytes(self.buf[:HEADER.size]).hex())
                self.drop("device")
                return
            if length > MAX_PAYLOAD:
                self.dev.ctl.error("conn %d: payload %d above %d: dropped", self.number,
                                   length, MAX_PAYLOAD)
                self.drop("device")
                return
            if len(self.buf) < HEADER.size + length:
                return
            payload = bytes(self.buf[HEADER.size:HEADER.size + length])
            del self.buf[:HEADER.size + length]
            if check and check != (sum(payload) & 0xFFFFFFFF):
                self.dev.ctl.error("conn %d: %s checksum mismatch", self.number,
                                   COMMAND_NAMES.get(cmd, hex(cmd)))
            self.handle(cmd, arg0, arg1, payload)

    def handle(self, cmd, arg0, arg1, payload):
        ctl = self.dev.ctl
        if self.dev.args.trace:
            ctl.log("conn %d: <- %s %#x %#x %d bytes %r", self.number,
                    COMMAND_NAMES.get(cmd, hex(cmd)), arg0, arg1, len(payload), payload[:64])
        if cmd == A_CNXN:
            banner = payload.rstrip(b"\0").decode("utf-8", "replace")
            self.host_maxdata = arg1 or 4096
            ctl.log("conn %d: CNXN version %#x maxdata %d %s", self.number, arg0, arg1, banner)
            ctl.emit("cnxn", conn=self.number, banner=banner, version=arg0, maxdata=arg1)
            mode = self.dev.auth
            if mode == "none":
                self.go_online()
            elif mode in ("accept", "reject"):
                self.pending_auth = True
                self.send(A_AUTH, AUTH_TOKEN, 0, os.urandom(TOKEN_SIZE))
            # "silent": the host waits for an answer that never comes.
            return
        if cmd == A_AUTH:
            kind = {AUTH_SIGNATURE: "signature", AUTH_RSAPUBLICKEY: "pubkey"}.get(arg0, str(arg0))
            ctl.emit("auth", conn=self.number, type=kind)
            if self.online:
                return
            if self.dev.auth == "accept":
                self.go_online()
            elif arg0 == AUTH_SIGNATURE:
                # Not one of ours: ask again, until the host offers its public key.
                self.send(A_AUTH, AUTH_TOKEN, 0, os.urandom(TOKEN_SIZE))
            return
        if not self.online:
            ctl.error("conn %d: %s before the connection is up", self.number,
                      COMMAND_NAMES.get(cmd, hex(cmd)))
            return
        if cmd == A_OPEN:
            self.open(arg0, payload.rstrip(b"\0").decode("utf-8", "replace"))
        elif cmd in (A_OKAY, A_WRTE, A_CLSE):
            stream = self.streams.get(arg1)
            if stream is None:
                # A late message for a stream that is gone; the protocol allows it.
                return
            if cmd == A_OKAY:
                stream.on_okay()
            elif cmd == A_WRTE:
                self.send(A_OKAY, stream.local_id, stream.remote_id)
                stream.on_write(payload)
            else:
                stream.close("host")
        else:
            ctl.error("conn %d: command %#x not handled", self.number, cmd)

    def go_online(self):
        self.pending_auth = False
        self.online = True
        self.send(A_CNXN, A_VERSION, MAX_PAYLOAD, self.dev.banner().encode("utf-8"))
        self.dev.ctl.log("conn %d: online", self.number)
        self.dev.ctl.emit("online", conn=self.number)

    def open(self, remote_id, service):
        dev = self.dev
        if len(self.streams) >= MAX_STREAMS:
            # Dropping the connection is what the server copes with; see open_relay.
            dev.ctl.error("conn %d: too many streams: %s refused", self.number, service)
            self.drop("device")
            return
        local_id = self.next_id
        self.next_id += 1
        dev.ctl.log("conn %d: open %d %s", self.number, local_id, service)
        dev.ctl.emit("open", conn=self.number, stream=local_id, service=service)
        if service.startswith("shell:"):
            command = service[len("shell:"):]
            stream = ShellStream(self, local_id, remote_id, service, command)
            reply = dev.replies[stream.kind]
            dev.ctl.emit("shell", conn=self.number, stream=local_id, command=command,
                         kind=stream.kind)
            self.accept(stream)
            stream.queue(reply["text"].encode("utf-8"))
            if not reply["hold"]:
                stream.finish()
        elif service.startswith("tcp:"):
            self.open_relay(local_id, remote_id, service)
        elif service.startswith("sync:"):
            self.accept(SyncStream(self, local_id, remote_id, service))
        else:
            dev.ctl.log("conn %d: service %s not offered: closed", self.number, service)
            stream = Stream(self, local_id, remote_id, service)
            self.accept(stream)
            stream.close("device")

    def accept(self, stream):
        self.streams[stream.local_id] = stream
        self.send(A_OKAY, stream.local_id, stream.remote_id)

    def open_relay(self, local_id, remote_id, service):
        dev = self.dev
        spec = service[len("tcp:"):]
        port_text, _, host = spec.partition(":")
        try:
            device_port = int(port_text)
        except ValueError:
            device_port = -1
        target = dev.relays.get(device_port)
        sock = None
        if target is not None and host in ("", "localhost", "127.0.0.1"):
            try:
                sock = socket.create_connection((dev.args.relay_host, target), timeout=2.0)
                sock.settimeout(SEND_TIMEOUT)
            except OSError as e:
                dev.ctl.log("relay tcp:%d -> %d failed: %s", device_port, target, e)
                sock = None
        dev.ctl.emit("relay", stream=local_id, device_port=device_port, port=target,
                     ok=sock is not None)
        stream = RelayStream(self, local_id, remote_id, service, sock)
        self.accept(stream)
        if sock is None:
            # Opened and closed at once: the adb server (29.x) stops serving a device that
            # answers an OPEN with a bare CLSE(0, id).
            stream.close("device")
            return
        stream.start()

    def forget(self, stream, by):
        self.streams.pop(stream.local_id, None)
        self.dev.ctl.log("conn %d: stream %d (%s) closed by %s", self.number, stream.local_id,
                         stream.service, by)
        self.dev.ctl.emit("stream_closed", stream=stream.local_id, service=stream.service, by=by)

    def drop(self, by):
        if self.gone:
            return
        self.gone = True
        for stream in list(self.streams.values()):
            stream.closed = True
            stream.release()
        self.streams.clear()
        self.dev.loop.remove_reader(self.sock)
        try:
            self.sock.close()
        except OSError:
            pass
        self.dev.connections.pop(self.number, None)
        self.dev.ctl.log("conn %d: closed by %s", self.number, by)
        self.dev.ctl.emit("disconnected", conn=self.number, by=by)


# --- the device ---------------------------------------------------------------------------------


class Device(CommandReader):
    def __init__(self, args, ctl, loop):
        self.args = args
        self.ctl = ctl
        self.loop = loop
        self.auth = args.auth
        self.listener = None
        self.connections = {}
        self.count = 0
        self.files = {}
        self.stdin_lines = LineSplitter()
        self.relays = {}
        for item in args.relay:
            self.relays[item[0]] = item[1]
        self.replies = {kind: {"text": text, "hold": kind in DEFAULT_HOLD}
                        for kind, text in DEFAULT_REPLIES.items()}
        if args.version_name is not None:
            self.replies["version"]["text"] = "    versionName=%s\n" % args.version_name
        if args.apk_path is not None:
            self.replies["path"]["text"] = "package:%s\n" % args.apk_path
        if args.abi is not None:
            self.replies["abi"]["text"] = args.abi + "\n"

    def banner(self):
        props = "ro.product.name=%s;ro.product.model=%s;ro.product.device=%s;" % (
            self.args.product, self.args.model, self.args.device_name)
        return "device::%sfeatures=%s" % (props, self.args.features)

    def open(self):
        try:
            self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind((self.args.bind, self.args.port))
            self.listener.listen(8)
            self.listener.setblocking(False)
        except OSError as e:
            self.ctl.error("cannot listen on %s:%d: %s", self.args.bind, self.args.port, e)
            return False
        self.loop.add_reader(self.listener, self.on_accept)
        self.loop.add_reader(sys.stdin, self.on_stdin)
        port = self.listener.getsockname()[1]
        self.ctl.log("listening on %s port %d, auth %s", self.args.bind, port, self.auth)
        self.ctl.emit("ready", port=port, bind=self.args.bind)
        return True

    def shutdown(self):
        for conn in list(self.connections.values()):
            conn.drop("device")
        if self.listener is not None:
            self.listener.close()
            self.listener = None

    def on_accept(self, sock):
        try:
            conn_sock, peer = sock.accept()
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            self.ctl.error("accept failed: %s", e)
            return
        conn_sock.settimeout(SEND_TIMEOUT)
        self.count += 1
        conn = Connection(self, conn_sock, self.count, peer)
        self.connections[self.count] = conn
        self.loop.add_reader(conn_sock, conn.on_readable)
        self.ctl.log("conn %d from %s", self.count, endpoint(peer))
        self.ctl.emit("connected", conn=self.count, peer=endpoint(peer))

    # --- commands -----------------------------------------------------------------------------

    def cmd_set_reply(self, cmd):
        kind = cmd.get("kind")
        if kind not in self.replies:
            raise BadCommand('"kind" must be one of %s' % ", ".join(sorted(self.replies)))
        reply = self.replies[kind]
        if "text" in cmd:
            if not isinstance(cmd["text"], str):
                raise BadCommand('"text" must be a string')
            reply["text"] = cmd["text"]
        if "hold" in cmd:
            if not isinstance(cmd["hold"], bool):
                raise BadCommand('"hold" must be true or false')
            reply["hold"] = cmd["hold"]
        self.ctl.emit("done", what="set_reply")

    def cmd_relay(self, cmd):
        self.relays[want_int(cmd, "device_port", 0, 65535)] = want_int(cmd, "port", 1, 65535)
        self.ctl.emit("done", what="relay")

    def cmd_unrelay(self, cmd):
        self.relays.pop(want_int(cmd, "device_port", 0, 65535), None)
        self.ctl.emit("done", what="unrelay")

    def cmd_authorize(self, cmd):
        self.auth = "accept"
        for conn in list(self.connections.values()):
            if conn.pending_auth and not conn.online:
                conn.go_online()
        self.ctl.emit("done", what="authorize")

    def cmd_close_streams(self, cmd):
        kind = cmd.get("kind", "all")
        for conn in list(self.connections.values()):
            for stream in list(conn.streams.values()):
                if kind == "all" or stream.kind == kind:
                    stream.close("device")
        self.ctl.emit("done", what="close_streams")

    def cmd_drop(self, cmd):
        for conn in list(self.connections.values()):
            conn.drop("device")
        self.ctl.emit("done", what="drop")

    def cmd_quit(self, cmd):
        self.ctl.log("quit")
        self.loop.stop()


def relay_pair(text):
    device, sep, local = text.partition(":")
    try:
        pair = (int(device), int(local))
    except ValueError:
        pair = None
    if not sep or pair is None or not 0 <= pair[0] <= 65535 or not 1 <= pair[1] <= 65535:
        raise argparse.ArgumentTypeError("expected DEVICE_PORT:LOCAL_PORT, got %r" % text)
    return pair


def parse_args(argv):
    p = argparse.ArgumentParser(
        description="Simulated Android device for a real adb server (device side of the adb "
                    "transport over TCP), driven by JSON lines on stdin.",
        epilog=COMMANDS_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bind", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=5555,
                   help="TCP port the adb server connects to (default 5555, the first emulator "
                        "port; 0: any free port)")
    p.add_argument("--auth", choices=("none", "accept", "reject", "silent"), default="none",
                   help="none: online at once; accept: ask for a signature and take any; "
                        "reject: never accept (the server reports unauthorized); silent: never "
                        "answer the server's CNXN")
    p.add_argument("--model", default="VXPHONE_1", help="ro.product.model of the banner")
    p.add_argument("--product", default="vxphone", help="ro.product.name of the banner")
    p.add_argument("--device-name", default="vxdev", help="ro.product.device of the banner")
    p.add_argument("--features", default="", help="features list of the banner")
    p.add_argument("--version-name", help="versionName the version query reports")
    p.add_argument("--apk-path", help="package path the path query reports")
    p.add_argument("--abi", help="ABI the getprop query reports")
    p.add_argument("--relay", type=relay_pair, action="append", default=[],
                   metavar="DEVICE_PORT:LOCAL_PORT",
                   help="relay device-side tcp:DEVICE_PORT to --relay-host:LOCAL_PORT")
    p.add_argument("--relay-host", default="127.0.0.1", help="where relays lead")
    p.add_argument("--sync-max", type=int, default=64 << 20,
                   help="largest file the sync service takes (default 64 MiB)")
    p.add_argument("--trace", action="store_true", help="log every transport message on stderr")
    args = p.parse_args(argv)
    if not 0 <= args.port <= 65535:
        p.error("--port out of range 0..65535")
    return args


def main(argv):
    args = parse_args(argv)
    return run_peer("vxadbd", lambda ctl, loop: Device(args, ctl, loop))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
