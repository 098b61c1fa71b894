#!/usr/bin/env python3
"""Simulated accessory box: the peer of the box link and of box discovery.

It listens for the box link on TCP, answers discovery searches on UDP, can
announce itself, and is driven by JSON lines on stdin (see --help).
"""

import argparse
import binascii
import json
import os
import socket
import sys

# Run from the source tree: leave no __pycache__ behind in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vxwire  # noqa: E402
from vxcontrol import BadCommand, CommandReader, Control, LineSplitter, Loop, run_peer  # noqa: E402,F401

ANNOUNCE_TEXT = "VexorinDiscover"
ANNOUNCE_PORT = 23450
SEARCH_TARGET = b"ST_P2P"
RECV_CHUNK = 65536
# A program that stops reading must not wedge the box for good.
SEND_TIMEOUT = 5.0

COMMANDS_HELP = """\
control: one JSON object per line on stdin; events come back the same way on stdout,
each with "t" (time.monotonic() seconds). A human-readable log goes to stderr.

events:
  {"event":"ready","link_port":N,"ssdp_port":N|null,"bind":ADDR}
  {"event":"msearch","from":"ip:port","text":...,"replied":true|false}
  {"event":"connected","peer":"ip:port"}
  {"event":"frame","len":N,"hex":"8003","cmd":32771|null,"name":"BOARD_CMD_HEARTBEAT"|null}
  {"event":"bad_header","hex":"0000000500000006"}
  {"event":"closed","by":"peer"|"box"}
  {"event":"sent","what":CMD,"len":N}      after each send command has written its bytes
                                           ("sn_on_prepare": the answer of --sn-on-prepare)
  {"event":"error","text":...}

commands:
  {"cmd":"send_line","text":"VEXORIN_PHONE_PORT;CMD_PORT=1;...","nul":false}
      one frame whose payload is the Latin-1 text (+ a zero byte with "nul":true)
  {"cmd":"send_typed","type":5377,"body_hex":"ff"}
      payload = type (big-endian u16) + body
  {"cmd":"send_raw","hex":"...","chunks":[n1,n2,...],"gap_ms":N}
      raw bytes, no framing; with chunks, written in pieces of those sizes
      (the rest in a last piece) with gap_ms between them
  {"cmd":"announce","to":"ip","port":23450,"text":"VexorinDiscover"}
      one datagram from the discovery socket ("hex" instead of "text" for raw bytes)
  {"cmd":"listen","on":false}
      stops taking links: the link port is closed, so connections to it are refused, while
      searches are still answered with it
  {"cmd":"listen","on":true,"port":N}
      takes links again, on port N (default: the port it had; 0: any free port); searches are
      answered with that port from now on; answers {"event":"listening","link_port":N}
  {"cmd":"close"}     the box closes the link
  {"cmd":"quit"}      exit (so does EOF on stdin)

convenience:
  {"cmd":"send_ports","cmd_port":..,"video_port":..,"text_port":..,"app_port":..,
   "touch_port":..,"audio_port":..}
      -> "VEXORIN_PHONE_PORT;CMD_PORT=..;VIDEO_PORT=..;TEXT_PORT=..;APP_PORT=..;
          TOUCH_PORT=..;AUDIO_PORT=.." (keys left out are left out of the line)
  {"cmd":"send_mac","kind":"wifi"|"p2p","mac":"..."}
      -> "VEXORIN_WIFI_MAC=<mac>" / "VEXORIN_P2P_MAC=<mac>"
  {"cmd":"send_stop"}                 -> "VEXORIN_PHONE_STOP"
  {"cmd":"send_sn","sn":"..."}        -> "VX_DEVICE_SN=<sn>"
  {"cmd":"send_name","name":".."}     -> typed 0x0002 + name
  {"cmd":"send_version","text":".."}  -> typed 0x0001 + text
  {"cmd":"send_led_color","standby":..,"active":..,"project":..}
                                      -> typed 0x1500 + three u32 little-endian
  {"cmd":"send_led_bright","value":..} -> typed 0x1501 + 1 byte
  {"cmd":"send_led_idle","value":..}   -> typed 0x1502 + 1 byte
  Text commands also take "nul":true to end the payload with a zero byte.

example by hand:
  python3 vxbox.py --link-port 9100 --name Box1
  python3 vxbox.py --name Box1 --phone-ports 9001,9002,9003,9004,9005,9006
      (the same port line, sent by itself to every link)
  {"cmd":"send_ports","cmd_port":9001,"video_port":9002,"text_port":9003,"app_port":9004,"touch_port":9005,"audio_port":9006}
"""


def endpoint(addr):
    host, port = addr[0], addr[1]
    return ("[%s]:%d" if ":" in host else "%s:%d") % (host, port)


def family_of(host):
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def want_int(cmd, key, lo, hi, default=None):
    value = cmd.get(key, default)
    if isinstance(value, bool) or not isinstance(value, int):
        raise BadCommand('"%s" must be an integer' % key)
    if not lo <= value <= hi:
        raise BadCommand('"%s" out of range %d..%d' % (key, lo, hi))
    return value


def want_str(cmd, key, default=None):
    value = cmd.get(key, default)
    if not isinstance(value, str):
        raise BadCommand('"%s" must be a string' % key)
    return value


def want_hex(cmd, key):
    text = want_str(cmd, key)
    try:
        return binascii.unhexlify("".join(text.split()))
    except (binascii.Error, ValueError):
        raise BadCommand('"%s" is not valid hex' % key) from None


def want_text(cmd, key):
    try:
        data = vxwire.text_bytes(want_str(cmd, key))
    except ValueError as e:
        raise BadCommand('"%s": %s' % (key, e)) from None
    return data + (b"\0" if cmd.get("nul") is True else b"")


def want_chunks(cmd, data):
    """Splits data by the command's "chunks" sizes (the rest forms a last piece) and returns the
    pieces with the pause between them in seconds ("gap_ms")."""
    chunks = cmd.get("chunks", [])
    if not isinstance(chunks, list) or not all(
            isinstance(n, int) and not isinstance(n, bool) and n > 0 for n in chunks):
        raise BadCommand('"chunks" must be a list of positive integers')
    gap = want_int(cmd, "gap_ms", 0, 60000, default=0) / 1000.0
    pieces = []
    at = 0
    for n in chunks:
        if at >= len(data):
            break
        pieces.append(data[at:at + n])
        at += n
    if at < len(data) or not pieces:
        pieces.append(data[at:])
    return pieces, gap


class Box(CommandReader):
    def __init__(self, args, ctl, loop):
        self.args = args
        self.ctl = ctl
        self.loop = loop
        self.listener = None
        self.link_port = None
        self.ssdp = None
        self.link = None
        self.link_gen = 0
        self.reader = None
        self.stdin_lines = LineSplitter()

    # --- set-up -------------------------------------------------------------------------------

    def open(self):
        bind = self.args.bind
        fam = family_of(bind)
        try:
            self.listener = self.make_listener(self.args.link_port)
            if not self.args.no_ssdp:
                self.ssdp = socket.socket(fam, socket.SOCK_DGRAM)
                self.ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                self.ssdp.bind((bind, self.args.ssdp_port))
                self.ssdp.setblocking(False)
        except OSError as e:
            self.ctl.error("cannot listen on %s: %s", bind, e)
            return False
        self.loop.add_reader(self.listener, self.on_accept)
        if self.ssdp:
            self.loop.add_reader(self.ssdp, self.on_datagram)
        self.loop.add_reader(sys.stdin, self.on_stdin)
        link_port = self.link_port = self.listener.getsockname()[1]
        ssdp_port = self.ssdp.getsockname()[1] if self.ssdp else None
        self.ctl.log("link on %s port %d, discovery %s", bind, link_port,
                     "on port %d" % ssdp_port if self.ssdp else "off")
        self.ctl.emit("ready", link_port=link_port, ssdp_port=ssdp_port, bind=bind)
        return True

    def make_listener(self, port):
        listener = socket.socket(family_of(self.args.bind), socket.SOCK_STREAM)
        try:
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind((self.args.bind, port))
            listener.listen(4)
            listener.setblocking(False)
        except OSError:
            listener.close()
            raise
        return listener

    def shutdown(self):
        for s in (self.link, self.listener, self.ssdp):
            if s is not None:
                s.close()
        self.link = self.listener = self.ssdp = None

    # --- discovery ----------------------------------------------------------------------------

    def location_for(self, sender):
        if self.args.location:
            return self.args.location
        host = self.args.bind
        if host in ("0.0.0.0", "::", ""):
            # Name the address the searcher can reach us on: the one routed towards it.
            try:
                with socket.socket(family_of(sender[0]), socket.SOCK_DGRAM) as probe:
                    probe.connect(sender[:2])
                    host = probe.getsockname()[0]
            except OSError:
                pass
        return "%s:%d" % (host, self.link_port)

    def on_datagram(self, sock):
        try:
            data, sender = sock.recvfrom(RECV_CHUNK)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            self.ctl.error("discovery receive failed: %s", e)
            return
        text = data.decode("latin-1")
        replied = SEARCH_TARGET in data
        self.ctl.log("search from %s (%d bytes)%s", endpoint(sender), len(data),
                     "" if replied else ", not ST_P2P: no reply")
        self.ctl.emit("msearch", text=text, replied=replied, **{"from": endpoint(sender)})
        if not replied:
            return
        reply = ("HTTP/1.1 200 OK\r\n"
                 "CACHE-CONTROL: max-age=1800\r\n"
                 "EXT:\r\n"
                 "LOCATION:%s\r\n"
                 "SERVER: vxbox/1.0\r\n"
                 "ST: ST_P2P\r\n"
                 "USN: uuid:vxbox::ST_P2P\r\n"
                 "\r\n") % self.location_for(sender)
        try:
            sock.sendto(reply.encode("latin-1"), sender)
        except OSError as e:
            self.ctl.error("discovery reply to %s failed: %s", endpoint(sender), e)

    # --- link ---------------------------------------------------------------------------------

    def on_accept(self, sock):
        try:
            conn, peer = sock.accept()
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            self.ctl.error("accept failed: %s", e)
            return
        if self.link is not None:
            self.ctl.log("new link replaces the old one")
            self.drop_link("box")
        conn.settimeout(SEND_TIMEOUT)
        self.link = conn
        self.link_gen += 1
        self.reader = vxwire.FrameReader()
        self.loop.add_reader(conn, self.on_link_data)
        self.ctl.log("link from %s", endpoint(peer))
        self.ctl.emit("connected", peer=endpoint(peer))
        if self.args.name is not None:
            try:
                self.write(vxwire.typed(vxwire.BOX_MSG_DEVICE_NAME,
                                        vxwire.text_bytes(self.args.name)), framed=True)
            except ValueError as e:
                self.ctl.error("--name: %s", e)
        if self.args.phone_ports is not None and self.link is not None:
            self.send_text_line("phone_ports", vxwire.port_line(self.args.phone_ports), {})

    def drop_link(self, by):
        if self.link is None:
            return
        self.loop.remove_reader(self.link)
        if self.reader is not None and self.reader.pending():
            self.ctl.log("link closed with %d bytes of an unfinished frame", self.reader.pending())
        try:
            self.link.close()
        except OSError:
            pass
        self.link = None
        self.reader = None
        self.ctl.log("link closed by %s", by)
        self.ctl.emit("closed", by=by)

    def on_link_data(self, sock):
        try:
            data = sock.recv(RECV_CHUNK)
        except (BlockingIOError, InterruptedError, socket.timeout):
            return
        except OSError as e:
            self.ctl.log("link read failed: %s", e)
            data = b""
        if not data:
            self.drop_link("peer")
            return
        for kind, value in self.reader.feed(data):
            if kind == "frame":
                code, name = vxwire.command_of(value)
                self.ctl.log("frame len=%d %s %s", len(value), name or "-", value.hex())
                self.ctl.emit("frame", len=len(value), hex=value.hex(), cmd=code, name=name)
                if (code == vxwire.BOARD_CMD_PREPARE_UPDATE and len(value) == 2
                        and self.args.sn_on_prepare is not None and self.link is not None):
                    # A box getting ready for an update answers with its serial number.
                    self.send_text_line("sn_on_prepare", "%s=%s" % (
                        vxwire.LINE_DEVICE_SN, self.args.sn_on_prepare), {})
                    if self.link is None:
                        return
            elif kind == "bad_header":
                self.ctl.log("bad header %s: lengths differ, 8 bytes skipped", value.hex())
                self.ctl.emit("bad_header", hex=value.hex())
            else:
                self.ctl.error("frame length %d above %d: payload skipped", value,
                               self.reader.max_payload)

    def write(self, data, framed):
        """Writes one payload (framed) or raw bytes; False (link dropped) when the write fails."""
        if self.link is None:
            raise BadCommand("no box link is connected")
        wire = vxwire.frame(data) if framed else data
        try:
            self.link.sendall(wire)
        except OSError as e:
            self.ctl.error("link write failed: %s", e)
            self.drop_link("box")
            return False
        return True

    # --- commands -----------------------------------------------------------------------------

    def send_payload(self, what, payload):
        if self.write(payload, framed=True):
            self.ctl.log("sent %s: %s", what, payload.hex())
            self.ctl.emit("sent", what=what, len=len(payload))

    def send_text_line(self, what, text, cmd):
        payload = vxwire.text_bytes(text) + (b"\0" if cmd.get("nul") is True else b"")
        self.send_payload(what, payload)

    def cmd_send_line(self, cmd):
        self.send_payload("send_line", want_text(cmd, "text"))

    def cmd_send_typed(self, cmd):
        body = want_hex(cmd, "body_hex") if "body_hex" in cmd else b""
        self.send_payload("send_typed", vxwire.typed(want_int(cmd, "type", 0, 0xFFFF), body))

    def cmd_send_raw(self, cmd):
        data = want_hex(cmd, "hex")
        pieces, gap = want_chunks(cmd, data)
        if self.link is None:
            raise BadCommand("no box link is connected")
        gen = self.link_gen

        def write_next(index):
            if self.link is None or self.link_gen != gen:
                self.ctl.error("send_raw: link gone after %d of %d pieces", index, len(pieces))
                return
            if not self.write(pieces[index], framed=False):
                return
            if index + 1 < len(pieces):
                self.loop.call_later(gap, lambda: write_next(index + 1))
            else:
                self.ctl.log("sent raw %s in %d pieces", data.hex(), len(pieces))
                self.ctl.emit("sent", what="send_raw", len=len(data))

        write_next(0)

    def cmd_send_ports(self, cmd):
        ports = {}
        for key, _ in vxwire.PORT_KEYS:
            if key in cmd:
                value = cmd[key]
                # Strings pass through so a test can send values that are not numbers.
                if isinstance(value, bool) or not isinstance(value, (int, str)):
                    raise BadCommand('"%s" must be an integer or a string' % key)
                ports[key] = value
        self.send_text_line("send_ports", vxwire.port_line(ports), cmd)

    def cmd_send_mac(self, cmd):
        kind = want_str(cmd, "kind")
        prefixes = {"wifi": vxwire.LINE_WIFI_MAC, "p2p": vxwire.LINE_P2P_MAC}
        if kind not in prefixes:
            raise BadCommand('"kind" must be "wifi" or "p2p"')
        self.send_text_line("send_mac", "%s=%s" % (prefixes[kind], want_str(cmd, "mac")), cmd)

    def cmd_send_stop(self, cmd):
        self.send_text_line("send_stop", vxwire.LINE_PHONE_STOP, cmd)

    def cmd_send_sn(self, cmd):
        self.send_text_line("send_sn", "%s=%s" % (vxwire.LINE_DEVICE_SN, want_str(cmd, "sn")), cmd)

    def cmd_send_name(self, cmd):
        self.send_payload("send_name", vxwire.typed(vxwire.BOX_MSG_DEVICE_NAME,
                                                    want_text(cmd, "name")))

    def cmd_send_version(self, cmd):
        self.send_payload("send_version", vxwire.typed(vxwire.BOX_MSG_VERSION,
                                                       want_text(cmd, "text")))

    def cmd_send_led_color(self, cmd):
        body = b"".join(vxwire.u32le(want_int(cmd, k, 0, 0xFFFFFFFF))
                        for k in ("standby", "active", "project"))
        self.send_payload("send_led_color", vxwire.typed(vxwire.BOX_MSG_LED_COLOR, body))

    def cmd_send_led_bright(self, cmd):
        self.send_payload("send_led_bright", vxwire.typed(
            vxwire.BOX_MSG_LED_BRIGHT, vxwire.u8(want_int(cmd, "value", 0, 255))))

    def cmd_send_led_idle(self, cmd):
        self.send_payload("send_led_idle", vxwire.typed(
            vxwire.BOX_MSG_LED_IDLE_BRIGHT, vxwire.u8(want_int(cmd, "value", 0, 255))))

    def cmd_announce(self, cmd):
        if self.ssdp is None:
            raise BadCommand("no discovery socket (--no-ssdp)")
        to = want_str(cmd, "to")
        port = want_int(cmd, "port", 1, 65535, default=ANNOUNCE_PORT)
        if "hex" in cmd:
            data = want_hex(cmd, "hex")
        else:
            data = want_text(cmd, "text") if "text" in cmd else ANNOUNCE_TEXT.encode("latin-1")
        try:
            self.ssdp.sendto(data, (to, port))
        except OSError as e:
            raise BadCommand("to %s:%d: %s" % (to, port, e)) from None
        self.ctl.log("announced to %s:%d", to, port)
        self.ctl.emit("sent", what="announce", len=len(data))

    def cmd_listen(self, cmd):
        on = cmd.get("on")
        if not isinstance(on, bool):
            raise BadCommand('"on" must be true or false')
        if not on:
            if self.listener is not None:
                self.loop.remove_reader(self.listener)
                self.listener.close()
                self.listener = None
            self.ctl.log("link port %d closed", self.link_port)
            self.ctl.emit("not_listening", link_port=self.link_port)
            return
        port = want_int(cmd, "port", 0, 65535, default=self.link_port)
        if self.listener is not None:
            if port == self.link_port:
                raise BadCommand("already listening on port %d" % port)
            self.loop.remove_reader(self.listener)
            self.listener.close()
            self.listener = None
        try:
            self.listener = self.make_listener(port)
        except OSError as e:
            raise BadCommand("cannot listen on port %d: %s" % (port, e)) from None
        self.loop.add_reader(self.listener, self.on_accept)
        self.link_port = self.listener.getsockname()[1]
        self.ctl.log("link on port %d", self.link_port)
        self.ctl.emit("listening", link_port=self.link_port)

    def cmd_close(self, cmd):
        if self.link is None:
            raise BadCommand("no box link is connected")
        self.drop_link("box")

    def cmd_quit(self, cmd):
        self.ctl.log("quit")
        self.loop.stop()


def parse_args(argv):
    p = argparse.ArgumentParser(
        description="Simulated accessory box: box link (TCP), discovery replies (UDP), "
                    "driven by JSON lines on stdin.",
        epilog=COMMANDS_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bind", default="0.0.0.0", help="address to listen on (default 0.0.0.0)")
    p.add_argument("--link-port", type=int, default=0,
                   help="TCP port of the box link (default 0: any free port)")
    p.add_argument("--ssdp-port", type=int, default=1900,
                   help="UDP port that answers searches (default 1900)")
    p.add_argument("--location", metavar="HOST:PORT",
                   help="what the LOCATION line names (default: bind address and link port)")
    p.add_argument("--no-ssdp", action="store_true", help="do not answer searches")
    p.add_argument("--name", help="send this box name right after a link connects")
    p.add_argument("--sn-on-prepare", metavar="SN",
                   help="answer the prepare-update command with the line VX_DEVICE_SN=<SN>, "
                        "the way a box about to be updated does")
    p.add_argument("--phone-ports", metavar="CMD,VIDEO,TEXT,APP,TOUCH,AUDIO",
                   help="announce a phone at these ports right after a link connects (after "
                        "the name); an empty item leaves its key out of the port line")
    args = p.parse_args(argv)
    if args.phone_ports is not None:
        items = args.phone_ports.split(",")
        if len(items) != len(vxwire.PORT_KEYS) or not all(
                i == "" or (i.isdigit() and 0 < int(i) <= 65535) for i in items):
            p.error("--phone-ports needs six comma-separated ports (1..65535 or empty)")
        args.phone_ports = {key: int(i) for (key, _), i in zip(vxwire.PORT_KEYS, items) if i}
    for opt in ("link_port", "ssdp_port"):
        if not 0 <= getattr(args, opt) <= 65535:
            p.error("--%s out of range 0..65535" % opt.replace("_", "-"))
    if args.location is not None and ":" not in args.location:
        p.error("--location must be HOST:PORT")
    return args


def main(argv):
    args = parse_args(argv)
    return run_peer("vxbox", lambda ctl, loop: Box(args, ctl, loop))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
