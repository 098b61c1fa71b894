#!/usr/bin/env python3
"""Simulated phone: the phone-side server of a mirroring session.

It listens on the command, video, text, app, touch and audio ports that a box reports,
answers the command channel's handshake with hand-encoded protocol-buffer bodies, streams
H.264 access units from a file when the program starts the encoder, plays a test tone on the
audio channel on request and records everything the program sends. Driven by JSON lines on
stdin (see --help).
"""

import argparse
import hashlib
import json
import math
import os
import socket
import struct
import sys
import time
from array import array

# Run from the source tree: leave no __pycache__ behind in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vxh264  # noqa: E402
import vxpb  # noqa: E402
import vxwire  # noqa: E402
from vxbox import BadCommand, endpoint, family_of, want_chunks, want_hex, want_int, want_str  # noqa: E402
from vxcontrol import CommandReader, Control, LineSplitter, Loop, run_peer  # noqa: E402

# Channels in the order of the box's port line; "app" is only recorded.
CHANNELS = ("cmd", "video", "text", "app", "touch", "audio")

# Command-channel types sent by the program (bit 15 set) and by the phone.
PC_CMDS = {
    0x8001: "PC_PROTOCOL_VERSION",
    0x8002: "PC_DEVICE_INFO",
    0x8003: "PC_ENCODE_INIT",
    0x8004: "PC_ENCODE_START",
    0x8005: "PC_ENCODE_STOP",
    0x8006: "PC_VIDEO_ROTATE",
    0x8100: "PC_FEATURE_CONFIG",
    0x8110: "PC_REQUEST_GAMEPAD_FILE",
    0x8111: "PC_GAMEPAD_FILE",
    0x8200: "PC_SEND_FILE",
}
PH_VERSION_MATCH_STATUS = 0x0001
PH_DEVICE_INFO = 0x0002
VIDEO_ENCODER_INFO = 0x0003
PH_TOUCH_INFO = 0x0004
VIDEO_ROTATE = 0x0006
PH_REQUEST_RESTART = 0x0007
PH_GAMEPAD_FILE = 0x0111
PH_SEND_FILE_REJECT = 0x0200
PH_NOTIFY_HINTS = 0x0300
PH_NAMES = {
    PH_VERSION_MATCH_STATUS: "PH_VERSION_MATCH_STATUS",
    PH_DEVICE_INFO: "PH_DEVICE_INFO",
    VIDEO_ENCODER_INFO: "VIDEO_ENCODER_INFO",
    PH_TOUCH_INFO: "PH_TOUCH_INFO",
    VIDEO_ROTATE: "VIDEO_ROTATE",
    PH_REQUEST_RESTART: "PH_REQUEST_RESTART",
    PH_GAMEPAD_FILE: "PH_GAMEPAD_FILE",
    PH_SEND_FILE_REJECT: "PH_SEND_FILE_REJECT",
    PH_NOTIFY_HINTS: "PH_NOTIFY_HINTS",
    0x0500: "PH_SEND_FILE_DATA",
    0x0501: "PH_SEND_FILE_TOTAL",
    0x0502: "PH_SEND_FILE_END",
    0x0800: "PH_TRANSFER_PROGRESS",
}
PB_OF_PC = {0x8001: "Version", 0x8002: "PcDeviceInfo", 0x8003: "VideoEncoderInfo",
            0x8100: "FeatureConfig"}
ENCODE_H264 = 3

TOUCH_NAMES = {0x8000: "TOUCH_MSG_SIZE", 0x8001: "TOUCH_MSG_ACTION"}
TEXT_MSG_IME_DISCONNECTED = 0x1000
TEXT_MSG_IME_CONNECTED = 0x1001

AUDIO_RATE = 48000
AUDIO_FRAME_BYTES = 4  # s16le, two channels

# File packets on the command channel carry 1 MiB of data behind their header.
MAX_PAYLOAD = {"cmd": 4 << 20}
# Bytes queued for a program that stopped reading; beyond this the connection is dropped.
MAX_QUEUED = 64 << 20
# The encoder waits while this much video is queued, as a phone's encoder blocks on its socket.
VIDEO_BACKLOG = 2 << 20
# Audio beyond one second queued is dropped (and counted), as a phone drops late audio.
AUDIO_BACKLOG = AUDIO_RATE * AUDIO_FRAME_BYTES
RECV_CHUNK = 65536

COMMANDS_HELP = """\
control: one JSON object per line on stdin; events come back the same way on stdout,
each with "t" (time.monotonic() seconds). A human-readable log goes to stderr.
Channels: "cmd", "video", "text", "app", "touch", "audio".

events:
  {"event":"ready","bind":ADDR,"cmd_port":N,"video_port":N,"text_port":N,"app_port":N,
   "touch_port":N,"audio_port":N,"streams":{"portrait":{...}|null,"rotated":{...}|null}}
      the *_port keys are those of vxbox's send_ports command
  {"event":"connected","channel":CH,"peer":"ip:port"}
  {"event":"closed","channel":CH,"by":"peer"|"phone"}
  {"event":"cmd","type":N|null,"name":..|null,"len":N,"hex":..,"fields":{..}|null}
      a command-channel frame from the program; fields decoded for Version, PcDeviceInfo,
      VideoEncoderInfo, FeatureConfig ({"_error":..} when the body is malformed,
      "_missing":[..] for absent required fields), {"rotation":N} for PC_VIDEO_ROTATE,
      the header of PC_SEND_FILE
  {"event":"file_received","file_name":..,"mime":..,"file_size":N,"size":N,"sha256":..,
   "packets":[[seq,chunk_size,payload_len],..]}
      a file the program sent, put together from its PC_SEND_FILE packets: complete at the
      packet with seq 0xffff (or at the first one when it announces 0 bytes)
  {"event":"touch","type":N|null,"name":..,"len":N,"hex":..,"fields":{..}|null}
      TouchAction fields, or {"width","height"} of TOUCH_MSG_SIZE
  {"event":"text","len":N,"hex":..,"text":..,"utf8":true|false}
  {"event":"app"|"video"|"audio","len":N,"hex":..}   frames on those channels (not expected)
  {"event":"bad_header","channel":CH,"hex":..}
  {"event":"sent","channel":CH,"what":..,"type":N|null,"name":..,"len":N,"hex":..}
      every typed or raw frame the phone wrote ("what" is "reply" for handshake answers,
      "answer" for those of --answer, else the command's name); video and audio packets are
      reported separately
  {"event":"stream_start","reason":..,"rotation":N,"file":..,"width":N,"height":N}
  {"event":"video_packet","seq":N,"unit":N,"ts":N,"len":N,"nals":[types]}
      (not with --no-video-events); seq counts packets since the phone started
  {"event":"stream_stop","reason":"encode_stop"|"encode_init"|"end"|"command","frames":N}
  {"event":"rotation","rotation":N,"by":"pc"|"command"}
  {"event":"tone_done","packets":N,"bytes":N,"dropped":N}
  {"event":"error","text":..}
  hex fields hold at most --hex-limit bytes; "truncated":true marks a cut one.

commands:
  {"cmd":"send_typed","channel":"cmd","type":N,"body_hex":".."}   one typed frame
  {"cmd":"send_frame","channel":CH,"hex":".."}                       one frame, payload as given
  {"cmd":"send_raw","channel":CH,"hex":"..","chunks":[n,..],"gap_ms":N}
      raw bytes without framing, in pieces of those sizes with gap_ms between them
  {"cmd":"send_rotate","rotation":0..3,"switch":true}
      VIDEO_ROTATE; with switch (default) the phone also turns its picture
  {"cmd":"send_restart"}               PH_REQUEST_RESTART
  {"cmd":"send_hints","count":N}       PH_NOTIFY_HINTS with a 16-bit count
  {"cmd":"send_gamepad","hex":".."}    PH_GAMEPAD_FILE with these bytes
  {"cmd":"send_reject"}                PH_SEND_FILE_REJECT
  {"cmd":"send_ime","connected":true}  text channel 0x1001 (false: 0x1000)
  {"cmd":"start_stream"} / {"cmd":"stop_stream"}   the encoder without the program asking
  {"cmd":"ts_offset","ms":N}           adds N ms to the timestamps of later video packets
  {"cmd":"play_tone","freq":440,"seconds":1.0,"amplitude":0.5,"packet_ms":20}
      a sine tone on the audio channel, s16le stereo 48 kHz, one frame per packet_ms,
      at real-time pace; ends with "tone_done"
  {"cmd":"stop_tone"}
  {"cmd":"close","channel":CH}         the phone closes that connection
  {"cmd":"quit"}                       exit (so does EOF on stdin)

answers (--answer PC=PHONE, repeatable): the phone writes the PHONE message the moment a PC
frame of type PC has been read, before its own handling and before the "cmd" event, the way a
phone's reply can land while the program is still writing; "any" as PC answers every frame
without an answer of its own. Bodies: PH_VERSION_MATCH_STATUS and PH_DEVICE_INFO as in the
handshake, PH_NOTIFY_HINTS a count of 1, VIDEO_ROTATE the current rotation, others none.
  --answer 0x8005=0x0002 --answer any=0x0300
"""


def want_number(cmd, key, lo, hi, default=None):
    value = cmd.get(key, default)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise BadCommand('"%s" must be a number' % key)
    if not lo <= value <= hi:
        raise BadCommand('"%s" out of range %g..%g' % (key, lo, hi))
    return value


def want_channel(cmd, default="cmd"):
    channel = want_str(cmd, "channel", default)
    if channel not in CHANNELS:
        raise BadCommand('"channel" must be one of %s' % ", ".join(CHANNELS))
    return channel


class Conn:
    """One accepted channel connection: framed input, buffered non-blocking output."""

    def __init__(self, phone, channel, sock, peer):
        self.phone = phone
        self.channel = channel
        self.sock = sock
        self.peer = peer
        self.reader = vxwire.FrameReader(MAX_PAYLOAD.get(channel, vxwire.DEFAULT_MAX_PAYLOAD))
        self.out = bytearray()
        self.on_drain = None  # called once when the queue empties
        self.open = True

    def queued(self):
        return len(self.out)

    def write(self, data):
        """Queues bytes and writes what the socket takes now; False when the link is gone."""
        if not self.open:
            return False
        if len(self.out) + len(data) > MAX_QUEUED:
            self.phone.ctl.error("%s: the program stopped reading (%d bytes queued): closing",
                                 self.channel, len(self.out))
            self.phone.drop(self.channel, "phone")
            return False
        self.out += data
        return self.flush()

    def flush(self, _=None):
        while self.out:
            try:
                n = self.sock.send(self.out)
            except (BlockingIOError, InterruptedError):
                break
            except OSError as e:
                self.phone.ctl.log("%s write failed: %s", self.channel, e)
                self.phone.drop(self.channel, "peer")
                return False
            del self.out[:n]
        if self.out:
            self.phone.loop.add_writer(self.sock, self.flush)
        else:
            self.phone.loop.remove_writer(self.sock)
            callback, self.on_drain = self.on_drain, None
            if callback:
                callback()
        return True

    def close(self):
        self.open = False
        self.phone.loop.remove_reader(self.sock)
        self.phone.loop.remove_writer(self.sock)
        try:
            self.sock.close()
        except OSError:
            pass


class Phone(CommandReader):
    def __init__(self, args, ctl, loop):
        self.args = args
        self.ctl = ctl
        self.loop = loop
        self.listeners = {}
        self.conns = {}
        self.stdin_lines = LineSplitter()
        self.portrait = None
        self.rotated = None
        self.rotation = args.rotation
        self.features = {}
        # Encoder.
        self.streaming = False
        self.unit = 0
        self.frames = 0
        self.seq = 0
        self.due = 0.0
        self.stream_timer = None
        self.ts_offset = 0
        self.frame_rate = args.fps if args.fps > 0 else 30
        self.bitrate = 10000000
        # Tone.
        self.tone = None
        self.tone_timer = None
        # The file the program is sending.
        self.incoming = None

    # --- set-up -------------------------------------------------------------------------------

    def load_streams(self):
        try:
            if self.args.stream:
                self.portrait = vxh264.Stream(self.args.stream)
            if self.args.rotated_stream:
                self.rotated = vxh264.Stream(self.args.rotated_stream)
        except (OSError, ValueError) as e:
            self.ctl.error("cannot load stream: %s", e)
            return False
        return True

    def open(self):
        if not self.load_streams():
            return False
        bind = self.args.bind
        ports = {}
        try:
            for channel in CHANNELS:
                s = socket.socket(family_of(bind), socket.SOCK_STREAM)
                self.listeners[channel] = s
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind((bind, getattr(self.args, channel + "_port")))
                s.listen(4)
                s.setblocking(False)
                ports[channel + "_port"] = s.getsockname()[1]
        except OSError as e:
            self.ctl.error("cannot listen on %s: %s", bind, e)
            return False
        for channel, s in self.listeners.items():
            self.loop.add_reader(s, lambda sock, ch=channel: self.on_accept(ch, sock))
        self.loop.add_reader(sys.stdin, self.on_stdin)
        self.ctl.log("listening on %s: %s", bind,
                     ", ".join("%s %d" % (ch, ports[ch + "_port"]) for ch in CHANNELS))
        streams = {"portrait": self.portrait.describe() if self.portrait else None,
                   "rotated": self.rotated.describe() if self.rotated else None}
        self.ctl.emit("ready", bind=bind, streams=streams, **ports)
        return True

    def shutdown(self):
        for channel in list(self.conns):
            self.conns.pop(channel).close()
        for s in self.listeners.values():
            s.close()
        self.listeners = {}

    # --- connections --------------------------------------------------------------------------

    def on_accept(self, channel, sock):
        try:
            conn, peer = sock.accept()
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            self.ctl.error("%s accept failed: %s", channel, e)
            return
        if channel in self.conns:
            self.ctl.log("new %s connection replaces the old one", channel)
            self.drop(channel, "phone")
        conn.setblocking(False)
        if channel in ("touch", "cmd"):
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        c = Conn(self, channel, conn, endpoint(peer))
        self.conns[channel] = c
        self.loop.add_reader(conn, lambda s, c=c: self.on_data(c))
        self.ctl.log("%s connected from %s", channel, c.peer)
        self.ctl.emit("connected", channel=channel, peer=c.peer)
        if channel == "video" and self.streaming:
            # A new decoder on the other side needs parameter sets and an IDR picture first.
            self.unit = 0
            self.schedule_stream(0)

    def drop(self, channel, by):
        c = self.conns.pop(channel, None)
        if c is None:
            return
        if c.reader.pending():
            self.ctl.log("%s closed with %d bytes of an unfinished frame", channel,
                         c.reader.pending())
        c.close()
        self.ctl.log("%s closed by %s", channel, by)
        self.ctl.emit("closed", channel=channel, by=by)
        if channel == "audio":
            self.end_tone("closed")

    def on_data(self, c):
        try:
            data = c.sock.recv(RECV_CHUNK)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            self.ctl.log("%s read failed: %s", c.channel, e)
            data = b""
        if not data:
            if self.conns.get(c.channel) is c:
                self.drop(c.channel, "peer")
            else:
                c.close()
            return
        if c.channel == "cmd" and self.args.cmd_read_rate > 0:
            # A slow link: the next read waits its turn, and TCP holds the program back.
            self.loop.remove_reader(c.sock)
            self.loop.call_later(len(data) / self.args.cmd_read_rate, lambda: self.resume(c))
        for kind, value in c.reader.feed(data):
            if not c.open:
                return
            if kind == "frame":
                getattr(self, "on_%s_frame" % c.channel, self.on_other_frame)(c, value)
            elif kind == "bad_header":
                self.ctl.log("%s: bad header %s: lengths differ, 8 bytes skipped", c.channel,
                             value.hex())
                self.ctl.emit("bad_header", channel=c.channel, hex=value.hex())
            else:
                self.ctl.error("%s: frame length %d above %d: payload skipped", c.channel, value,
                               c.reader.max_payload)

    def resume(self, c):
        if c.open:
            self.loop.add_reader(c.sock, lambda s, c=c: self.on_data(c))

    def hex_fields(self, data):
        limit = self.args.hex_limit
        if len(data) > limit:
            return {"hex": data[:limit].hex(), "truncated": True}
        return {"hex": data.hex()}

    def write(self, channel, data, framed):
        c = self.conns.get(channel)
        if c is None:
            raise BadCommand("no %s connection" % channel)
        return c.write(vxwire.frame(data) if framed else data)

    def send_typed(self, channel, what, msg_type, body=b""):
        payload = vxwire.typed(msg_type, body)
        c = self.conns.get(channel)
        if c is None:
            if what != "reply":
                raise BadCommand("no %s connection" % channel)
            self.ctl.log("%s connection gone: 0x%04x not sent", channel, msg_type)
            return
        if not c.write(vxwire.frame(payload)):
            return
        name = PH_NAMES.get(msg_type) if channel == "cmd" else None
        self.ctl.log("sent %s %s: %s", channel, name or "0x%04x" % msg_type, payload.hex())
        self.ctl.emit("sent", channel=channel, what=what, type=msg_type, name=name,
                      len=len(payload), **self.hex_fields(payload))

    # --- command channel ----------------------------------------------------------------------

    def decode_pc(self, msg_type, body):
        try:
            if msg_type in PB_OF_PC:
                return vxpb.decode(PB_OF_PC[msg_type], body)
            if msg_type == 0x8006:
                return {"rotation": body[0]} if body else {"_error": "no rotation byte"}
            if msg_type in (0x8111,):
                return {"size": len(body)}
            if msg_type == 0x8200:
                if len(body) < 18:
                    return {"_error": "file header cut off"}
                mime_size, name_size, file_size, chunk, seq = struct.unpack(">HHQIH", body[:18])
                mime = body[18:18 + mime_size]
                name = body[18 + mime_size:18 + mime_size + name_size]
                return {"mime": mime.decode("latin-1"), "file_name":
                        name.decode("utf-8", errors="replace"), "file_size": file_size,
                        "chunk_size": chunk, "seq": seq,
                        "data_size": max(0, len(body) - 18 - mime_size - name_size)}
        except ValueError as e:
            return {"_error": str(e)}
        return None

    def on_cmd_frame(self, c, payload):
        if len(payload) < 2:
            self.ctl.log("cmd: payload of %d bytes has no type", len(payload))
            self.ctl.emit("cmd", type=None, name=None, len=len(payload), fields=None,
                          **self.hex_fields(payload))
            return
        msg_type = struct.unpack(">H", payload[:2])[0]
        self.answer(msg_type)
        body = payload[2:]
        name = PC_CMDS.get(msg_type)
        fields = self.decode_pc(msg_type, body)
        self.ctl.log("cmd %s (0x%04x) len=%d %s", name or "unknown", msg_type, len(payload),
                     json.dumps(fields) if fields is not None else payload[:64].hex())
        self.ctl.emit("cmd", type=msg_type, name=name, len=len(payload), fields=fields,
                      **self.hex_fields(payload))
        handler = getattr(self, "on_" + name.lower(), None) if name else None
        if handler is not None:
            handler(fields or {}, body)

    def answer(self, pc_type):
        ph_type = self.args.answers.get(pc_type, self.args.answers.get("any"))
        if ph_type is not None:
            self.send_typed("cmd", "answer", ph_type, self.answer_body(ph_type))

    def answer_body(self, ph_type):
        if ph_type == PH_VERSION_MATCH_STATUS:
            return self.match_status_body()
        if ph_type == PH_DEVICE_INFO:
            return self.device_info_body()
        if ph_type == PH_NOTIFY_HINTS:
            return struct.pack(">H", 1)
        if ph_type == VIDEO_ROTATE:
            return vxpb.encode("VideoRotationChange", rotation=self.rotation)
        return b""

    def on_pc_send_file(self, fields, body):
        if "_error" in fields:
            return
        mime_size, name_size, file_size, chunk, seq = struct.unpack(">HHQIH", body[:18])
        data = body[18 + mime_size + name_size:]
        if chunk > len(data):
            self.ctl.error("PC_SEND_FILE: chunk of %d bytes in a data area of %d", chunk, len(data))
            return
        if seq == 0:
            self.incoming = {"file_name": fields["file_name"], "mime": fields["mime"],
                             "file_size": file_size, "size": 0, "hash": hashlib.sha256(),
                             "packets": []}
        elif self.incoming is None:
            self.ctl.error("PC_SEND_FILE: seq %d without a first packet", seq)
            return
        f = self.incoming
        f["packets"].append([seq, chunk, len(body) + 2])
        f["hash"].update(data[:chunk])
        f["size"] += chunk
        if seq == 0xFFFF or (seq == 0 and file_size == 0):
            self.incoming = None
            self.ctl.log("file received: %s, %d bytes", f["file_name"], f["size"])
            self.ctl.emit("file_received", file_name=f["file_name"], mime=f["mime"],
                          file_size=f["file_size"], size=f["size"],
                          sha256=f["hash"].hexdigest(), packets=f["packets"])

    def reply(self, msg_type, body=b""):
        self.send_typed("cmd", "reply", msg_type, body)

    def match_status_body(self):
        version = self.args.phone_version
        return vxpb.encode(
            "VersionMatchStatus", matchStatus=self.args.match_status,
            phoneMajor=version[0] if version else None, phoneMinor=version[1] if version else None,
            phonePatch=version[2] if version else None, phoneBuild=version[3] if version else None)

    def device_info_body(self):
        a = self.args
        return vxpb.encode(
            "PhoneDeviceInfo", phone_os=a.phone_os, version=a.os_version, width=a.width,
            height=a.height, encode=a.encode, wifimac=a.wifimac)

    def on_pc_protocol_version(self, fields, body):
        self.reply(PH_VERSION_MATCH_STATUS, self.match_status_body())

    def on_pc_device_info(self, fields, body):
        self.reply(PH_DEVICE_INFO, self.device_info_body())

    def on_pc_encode_init(self, fields, body):
        # The encoder is set up anew: it stops until the program starts it again.
        self.stop_stream("encode_init")
        if isinstance(fields.get("bitrate"), int) and fields["bitrate"] > 0:
            self.bitrate = fields["bitrate"]
        stream = self.current_stream()
        if stream is not None:
            width, height = stream.width, stream.height
        else:
            width, height = fields.get("width", 0), fields.get("height", 0)
        rate = self.frame_rate
        self.reply(VIDEO_ENCODER_INFO, vxpb.encode(
            "VideoEncoderInfo", width=width, height=height, frameRate=rate, bitrate=self.bitrate,
            encode=ENCODE_H264))
        touch_w, touch_h = self.args.touch_size
        self.reply(PH_TOUCH_INFO, vxpb.encode(
            "VideoEncoderInfo", width=touch_w, height=touch_h, frameRate=rate,
            bitrate=self.bitrate, encode=ENCODE_H264))

    def on_pc_encode_start(self, fields, body):
        self.start_stream("encode_start")

    def on_pc_encode_stop(self, fields, body):
        self.stop_stream("encode_stop")

    def on_pc_video_rotate(self, fields, body):
        rotation = fields.get("rotation")
        if not isinstance(rotation, int) or not 0 <= rotation <= 3:
            self.ctl.log("PC_VIDEO_ROTATE without a rotation 0..3: ignored")
            return
        if rotation == self.rotation:
            self.ctl.log("rotation %d already: nothing to do", rotation)
            return
        self.rotate(rotation, "pc")
        self.reply(VIDEO_ROTATE, vxpb.encode("VideoRotationChange", rotation=rotation))

    def on_pc_feature_config(self, fields, body):
        if isinstance(fields.get("key"), str) and "value" in fields:
            self.features[fields["key"]] = fields["value"]

    def on_pc_request_gamepad_file(self, fields, body):
        if self.args.gamepad is not None:
            self.reply(PH_GAMEPAD_FILE, self.args.gamepad)

    def rotate(self, rotation, by):
        self.rotation = rotation
        self.ctl.log("rotation %d (by %s)", rotation, by)
        self.ctl.emit("rotation", rotation=rotation, by=by)
        if self.streaming:
            # The picture changes shape: the encoder starts over with new parameter sets.
            self.unit = 0
            self.emit_stream_start("rotation")

    # --- video --------------------------------------------------------------------------------

    def current_stream(self):
        if self.rotation % 2 and self.rotated is not None:
            return self.rotated
        return self.portrait

    def emit_stream_start(self, reason):
        stream = self.current_stream()
        info = stream.describe() if stream else {"file": None, "width": 0, "height": 0}
        info.pop("frames", None)
        self.ctl.log("stream start (%s): %s", reason, info["file"])
        self.ctl.emit("stream_start", reason=reason, rotation=self.rotation, **info)

    def start_stream(self, reason):
        if self.current_stream() is None:
            self.ctl.log("no stream file: nothing to stream")
        self.stop_stream("restart", quiet=True)
        self.streaming = True
        self.unit = 0
        self.frames = 0
        self.due = time.monotonic()
        self.emit_stream_start(reason)
        self.schedule_stream(0)

    def stop_stream(self, reason, quiet=False):
        if self.stream_timer is not None:
            self.loop.cancel(self.stream_timer)
            self.stream_timer = None
        video = self.conns.get("video")
        if video is not None:
            video.on_drain = None
        if not self.streaming:
            return
        self.streaming = False
        if not quiet:
            self.ctl.log("stream stop (%s) after %d frames", reason, self.frames)
            self.ctl.emit("stream_stop", reason=reason, frames=self.frames)

    def schedule_stream(self, delay):
        if self.stream_timer is not None:
            self.loop.cancel(self.stream_timer)
        self.stream_timer = self.loop.call_later(delay, self.stream_tick)

    def stream_tick(self):
        self.stream_timer = None
        stream = self.current_stream()
        video = self.conns.get("video")
        if not self.streaming or stream is None or video is None:
            return
        if video.queued() > VIDEO_BACKLOG:
            video.on_drain = self.stream_tick
            return
        ts = int(time.monotonic() * 1000) + self.ts_offset
        for data in stream.packets(self.unit, self.args.param_sets == "joined"):
            payload = struct.pack(">q", ts) + data
            if not video.write(vxwire.frame(payload)):
                return
            if self.args.video_events:
                nals = [vxh264.nal_type(n) for n in vxh264.split_nals(data)]
                self.ctl.emit("video_packet", seq=self.seq, unit=self.unit, ts=ts,
                              len=len(payload), nals=nals)
            self.seq += 1
        self.frames += 1
        self.unit += 1
        if self.unit >= len(stream.units):
            if not self.args.loop:
                self.stop_stream("end")
                return
            self.unit = 0
        if self.args.fps <= 0:
            self.schedule_stream(0)
            return
        now = time.monotonic()
        self.due += 1.0 / self.args.fps
        if self.due < now - 0.5:
            # Held back by a slow reader: carry on from now instead of bursting to catch up.
            self.due = now
        self.schedule_stream(self.due - now)

    # --- other channels -----------------------------------------------------------------------

    def on_touch_frame(self, c, payload):
        msg_type = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None
        body = payload[2:]
        fields = None
        if msg_type == 0x8001:
            try:
                fields = vxpb.decode("TouchAction", body)
            except ValueError as e:
                fields = {"_error": str(e)}
        elif msg_type == 0x8000:
            fields = dict(zip(("width", "height"), struct.unpack(">II", body))) if len(
                body) == 8 else {"_error": "size body of %d bytes" % len(body)}
        self.ctl.log("touch %s %s", TOUCH_NAMES.get(msg_type, msg_type), json.dumps(fields))
        self.ctl.emit("touch", type=msg_type, name=TOUCH_NAMES.get(msg_type), len=len(payload),
                      fields=fields, **self.hex_fields(payload))

    def on_text_frame(self, c, payload):
        try:
            text, utf8 = payload.decode("utf-8"), True
        except UnicodeDecodeError:
            text, utf8 = payload.decode("utf-8", errors="replace"), False
        self.ctl.log("text %r", text)
        self.ctl.emit("text", len=len(payload), text=text, utf8=utf8, **self.hex_fields(payload))

    def on_other_frame(self, c, payload):
        self.ctl.log("%s frame len=%d", c.channel, len(payload))
        self.ctl.emit(c.channel, len=len(payload), **self.hex_fields(payload))

    # --- tone ---------------------------------------------------------------------------------

    def tone_tick(self):
        self.tone_timer = None
        tone = self.tone
        audio = self.conns.get("audio")
        if tone is None or audio is None:
            return
        n = min(tone["packet_frames"], tone["total"] - tone["sent"])
        samples = array("h")
        step = 2 * math.pi * tone["freq"] / AUDIO_RATE
        scale = tone["amplitude"] * 32767
        for i in range(tone["sent"], tone["sent"] + n):
            v = int(round(scale * math.sin(step * i)))
            samples.append(v)
            samples.append(v)
        if sys.byteorder != "little":
            samples.byteswap()
        data = samples.tobytes()
        if audio.queued() > AUDIO_BACKLOG:
            tone["dropped"] += 1
        elif not audio.write(vxwire.frame(data)):
            return
        else:
            tone["packets"] += 1
            tone["bytes"] += len(data)
        tone["sent"] += n
        if tone["sent"] >= tone["total"]:
            self.end_tone("done")
            return
        # A packet leaves once its sound has been "captured": the pace of a real source.
        due = tone["start"] + (tone["sent"] + tone["packet_frames"]) / AUDIO_RATE
        self.tone_timer = self.loop.call_later(due - time.monotonic(), self.tone_tick)

    def end_tone(self, why):
        if self.tone_timer is not None:
            self.loop.cancel(self.tone_timer)
            self.tone_timer = None
        tone, self.tone = self.tone, None
        if tone is None:
            return
        self.ctl.log("tone %s: %d packets, %d bytes, %d dropped", why, tone["packets"],
                     tone["bytes"], tone["dropped"])
        self.ctl.emit("tone_done", why=why, packets=tone["packets"], bytes=tone["bytes"],
                      dropped=tone["dropped"])

    # --- commands -----------------------------------------------------------------------------

    def cmd_send_typed(self, cmd):
        channel = want_channel(cmd)
        body = want_hex(cmd, "body_hex") if "body_hex" in cmd else b""
        self.send_typed(channel, "send_typed", want_int(cmd, "type", 0, 0xFFFF), body)

    def cmd_send_frame(self, cmd):
        channel = want_channel(cmd)
        payload = want_hex(cmd, "hex")
        if self.write(channel, payload, framed=True):
            self.ctl.emit("sent", channel=channel, what="send_frame", type=None, name=None,
                          len=len(payload), **self.hex_fields(payload))

    def cmd_send_raw(self, cmd):
        channel = want_channel(cmd)
        data = want_hex(cmd, "hex")
        pieces, gap = want_chunks(cmd, data)
        c = self.conns.get(channel)
        if c is None:
            raise BadCommand("no %s connection" % channel)

        def write_next(index):
            if self.conns.get(channel) is not c:
                self.ctl.error("send_raw: %s connection gone after %d of %d pieces", channel,
                               index, len(pieces))
                return
            if not c.write(pieces[index]):
                return
            if index + 1 < len(pieces):
                self.loop.call_later(gap, lambda: write_next(index + 1))
            else:
                self.ctl.emit("sent", channel=channel, what="send_raw", type=None, name=None,
                              len=len(data), **self.hex_fields(data))

        write_next(0)

    def cmd_send_rotate(self, cmd):
        rotation = want_int(cmd, "rotation", 0, 3)
        if cmd.get("switch", True) is True and rotation != self.rotation:
            self.rotate(rotation, "command")
        self.send_typed("cmd", "send_rotate", VIDEO_ROTATE,
                        vxpb.encode("VideoRotationChange", rotation=rotation))

    def cmd_send_restart(self, cmd):
        self.send_typed("cmd", "send_restart", PH_REQUEST_RESTART)

    def cmd_send_hints(self, cmd):
        self.send_typed("cmd", "send_hints", PH_NOTIFY_HINTS,
                        struct.pack(">H", want_int(cmd, "count", 0, 0xFFFF)))

    def cmd_send_gamepad(self, cmd):
        self.send_typed("cmd", "send_gamepad", PH_GAMEPAD_FILE,
                        want_hex(cmd, "hex") if "hex" in cmd else b"")

    def cmd_send_reject(self, cmd):
        self.send_typed("cmd", "send_reject", PH_SEND_FILE_REJECT)

    def cmd_send_ime(self, cmd):
        connected = cmd.get("connected", True)
        if not isinstance(connected, bool):
            raise BadCommand('"connected" must be true or false')
        self.send_typed("text", "send_ime",
                        TEXT_MSG_IME_CONNECTED if connected else TEXT_MSG_IME_DISCONNECTED)

    def cmd_start_stream(self, cmd):
        self.start_stream("command")

    def cmd_stop_stream(self, cmd):
        self.stop_stream("command")

    def cmd_ts_offset(self, cmd):
        self.ts_offset = want_int(cmd, "ms", -(1 << 40), 1 << 40)
        self.ctl.log("timestamps offset by %d ms", self.ts_offset)

    def cmd_play_tone(self, cmd):
        if "audio" not in self.conns:
            raise BadCommand("no audio connection")
        freq = want_number(cmd, "freq", 1, AUDIO_RATE / 2, default=440)
        seconds = want_number(cmd, "seconds", 0.001, 3600, default=1.0)
        amplitude = want_number(cmd, "amplitude", 0, 1, default=0.5)
        packet_ms = want_int(cmd, "packet_ms", 1, 1000, default=20)
        self.end_tone("replaced")
        self.tone = {"freq": freq, "amplitude": amplitude, "sent": 0, "packets": 0, "bytes": 0,
                     "dropped": 0, "total": max(1, int(round(seconds * AUDIO_RATE))),
                     "packet_frames": AUDIO_RATE * packet_ms // 1000, "start": time.monotonic()}
        self.ctl.log("tone %g Hz for %g s in %d ms packets", freq, seconds, packet_ms)
        self.tone_timer = self.loop.call_later(packet_ms / 1000.0, self.tone_tick)

    def cmd_stop_tone(self, cmd):
        self.end_tone("stopped")

    def cmd_close(self, cmd):
        channel = want_channel(cmd)
        if channel not in self.conns:
            raise BadCommand("no %s connection" % channel)
        self.drop(channel, "phone")

    def cmd_quit(self, cmd):
        self.ctl.log("quit")
        self.loop.stop()


def parse_version(text):
    if text == "none":
        return None
    parts = text.split(".")
    if len(parts) != 4 or not all(p.isdigit() for p in parts):
        raise argparse.ArgumentTypeError("expected MAJOR.MINOR.PATCH.BUILD or none")
    return tuple(int(p) for p in parts)


def parse_size(text):
    try:
        w, h = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError("expected WIDTHxHEIGHT") from None
    return w, h


def parse_answer(text):
    try:
        pc, phone = text.split("=")
        pc = "any" if pc == "any" else int(pc, 0)
        phone = int(phone, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("expected PC=PHONE, e.g. 0x8005=0x0002") from None
    if (pc != "any" and not 0 <= pc <= 0xFFFF) or not 0 <= phone <= 0xFFFF:
        raise argparse.ArgumentTypeError("types are 16-bit")
    return pc, phone


def parse_optional_int(text):
    return None if text == "none" else int(text)


def parse_args(argv):
    p = argparse.ArgumentParser(
        description="Simulated phone: command, video, text, app, touch and audio channels "
                    "(TCP), driven by JSON lines on stdin.",
        epilog=COMMANDS_HELP, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bind", default="0.0.0.0", help="address to listen on (default 0.0.0.0)")
    for channel in CHANNELS:
        p.add_argument("--%s-port" % channel, type=int, default=0, metavar="N",
                       help="TCP port of the %s channel (default 0: any free port)" % channel)
    g = p.add_argument_group("handshake answers")
    g.add_argument("--match-status", type=int, default=1,
                   help="matchStatus of PH_VERSION_MATCH_STATUS (default 1; 0 or less refuses)")
    g.add_argument("--phone-version", type=parse_version, default=(2, 1, 9, 0),
                   metavar="A.B.C.D", help="phone version sent with the match status "
                                           "(default 2.1.9.0; none: leave the fields out)")
    g.add_argument("--phone-os", type=int, default=1, help="phone_os (default 1, Android)")
    g.add_argument("--os-version", type=int, default=30, help="version (default 30)")
    g.add_argument("--width", type=int, default=1080, help="width (default 1080)")
    g.add_argument("--height", type=int, default=2340, help="height (default 2340)")
    g.add_argument("--encode", type=parse_optional_int, default=ENCODE_H264,
                   help="encode of PH_DEVICE_INFO (default 3; none: leave it out)")
    g.add_argument("--wifimac", help="wifimac of PH_DEVICE_INFO (default: left out)")
    g.add_argument("--touch-size", type=parse_size, metavar="WxH",
                   help="size in PH_TOUCH_INFO (default: --width x --height)")
    g.add_argument("--gamepad-hex", help="game-pad file sent on request, as hex (default empty)")
    g.add_argument("--gamepad-file", help="game-pad file sent on request, from a file")
    g.add_argument("--no-gamepad-reply", action="store_true",
                   help="do not answer PC_REQUEST_GAMEPAD_FILE")
    g = p.add_argument_group("video")
    g.add_argument("--stream", help="H.264 Annex-B file for rotation 0 and 2")
    g.add_argument("--rotated-stream", help="H.264 Annex-B file for rotation 1 and 3 "
                                            "(default: --stream)")
    g.add_argument("--rotation", type=int, default=0, choices=range(4),
                   help="rotation at start (default 0)")
    g.add_argument("--fps", type=float, default=30.0,
                   help="frames per second (default 30; 0: as fast as the program reads)")
    g.add_argument("--param-sets", choices=("separate", "joined"), default="separate",
                   help="SPS/PPS in a packet of their own before the IDR picture (default), "
                        "or joined to it")
    g.add_argument("--no-loop", dest="loop", action="store_false",
                   help="stop at the end of the file instead of starting it again")
    g.add_argument("--no-video-events", dest="video_events", action="store_false",
                   help="do not report each video packet")
    p.add_argument("--cmd-read-rate", type=int, default=0, metavar="BYTES",
                   help="bytes a second the phone reads from the cmd channel, like a slow link "
                        "(default 0: as fast as they come)")
    p.add_argument("--answer", type=parse_answer, action="append", default=[], metavar="PC=PHONE",
                   help="answer each PC frame of type PC (or \"any\") at once with the phone "
                        "message PHONE, e.g. 0x8005=0x0002 (repeatable; see below)")
    p.add_argument("--hex-limit", type=int, default=256 << 10, metavar="BYTES",
                   help="bytes of a frame shown in an event's hex (default 262144)")
    args = p.parse_args(argv)
    args.answers = dict(args.answer)
    for channel in CHANNELS:
        if not 0 <= getattr(args, channel + "_port") <= 65535:
            p.error("--%s-port out of range 0..65535" % channel)
    if args.fps < 0 or args.fps > 1000:
        p.error("--fps out of range 0..1000")
    if args.hex_limit < 0:
        p.error("--hex-limit must not be negative")
    if args.cmd_read_rate < 0:
        p.error("--cmd-read-rate must not be negative")
    if args.touch_size is None:
        args.touch_size = (args.width, args.height)
    if args.gamepad_hex is not None and args.gamepad_file is not None:
        p.error("--gamepad-hex and --gamepad-file exclude each other")
    try:
        if args.no_gamepad_reply:
            args.gamepad = None
        elif args.gamepad_file is not None:
            with open(args.gamepad_file, "rb") as f:
                args.gamepad = f.read(MAX_PAYLOAD["cmd"] - 1)
        else:
            args.gamepad = bytes.fromhex(args.gamepad_hex or "")
    except (OSError, ValueError) as e:
        p.error("game-pad file: %s" % e)
    for name in ("match_status", "os_version", "width", "height"):
        if not -(1 << 31) <= getattr(args, name) < 1 << 31:
            p.error("--%s out of int32 range" % name.replace("_", "-"))
    return args


def main(argv):
    args = parse_args(argv)
    return run_peer("vxphone", lambda ctl, loop: Phone(args, ctl, loop))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
