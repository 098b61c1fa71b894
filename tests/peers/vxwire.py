"""Wire helpers shared by the simulated peers (box, and later the phone).

The peers keep their own framing on purpose: they must catch mistakes in the
program's framing, so they never borrow its code.

Frame: 8-byte header (payload length as big-endian u32, written twice), then
the payload. Typed payload: big-endian u16 type, then the body.
"""

import struct

HEADER_SIZE = 8

# Largest payload a peer accepts; anything above is reported and skipped
# without buffering it, so a hostile length cannot make the peer allocate.
DEFAULT_MAX_PAYLOAD = 1 << 20

# Commands the program sends to the box.
BOARD_CMDS = {
    0x8001: "BOARD_CMD_DISCONNECT",
    0x8002: "BOARD_CMD_P2P_LISTEN",
    0x8003: "BOARD_CMD_HEARTBEAT",
    0x8004: "BOARD_CMD_PREPARE_UPDATE",
    0x8005: "BOARD_CMD_WIFI_MODE",
    0x8006: "BOARD_CMD_SET_ADDRESS",
    0x8100: "BOARD_CMD_ENABLE_ADB",
    0x8101: "BOARD_CMD_DOWNLOAD_MODE",
    0x8500: "BOARD_CMD_LED_COLOR",
    0x8501: "BOARD_CMD_DEMO_LED_COLOR",
    0x8502: "BOARD_CMD_LED_BRIGHT",
    0x8503: "BOARD_CMD_DEMO_LED_BRIGHT",
    0x8504: "BOARD_CMD_LED_DEMO_END",
    0x8505: "BOARD_CMD_LED_IDLE_BRIGHT",
}

BOARD_CMD_PREPARE_UPDATE = 0x8004
BOARD_CMD_DOWNLOAD_MODE = 0x8101

# Typed messages the box sends to the program.
BOX_MSG_VERSION = 0x0001
BOX_MSG_DEVICE_NAME = 0x0002
BOX_MSG_LED_COLOR = 0x1500
BOX_MSG_LED_BRIGHT = 0x1501
BOX_MSG_LED_IDLE_BRIGHT = 0x1502

# Key lines the box sends to the program (untyped text payloads).
LINE_PHONE_PORT = "VEXORIN_PHONE_PORT"
LINE_PHONE_STOP = "VEXORIN_PHONE_STOP"
LINE_WIFI_MAC = "VEXORIN_WIFI_MAC"
LINE_P2P_MAC = "VEXORIN_P2P_MAC"
LINE_DEVICE_SN = "VX_DEVICE_SN"

# Key order of the port line, as the box reports it.
PORT_KEYS = (
    ("cmd_port", "CMD_PORT"),
    ("video_port", "VIDEO_PORT"),
    ("text_port", "TEXT_PORT"),
    ("app_port", "APP_PORT"),
    ("touch_port", "TOUCH_PORT"),
    ("audio_port", "AUDIO_PORT"),
)


def frame(payload):
    """One whole frame around payload (bytes)."""
    payload = bytes(payload)
    n = len(payload)
    if n > 0xFFFFFFFF:
        raise ValueError("payload too large for a frame")
    return struct.pack(">II", n, n) + payload


def typed(msg_type, body=b""):
    """A typed payload: u16 type (big-endian), then body."""
    if not 0 <= int(msg_type) <= 0xFFFF:
        raise ValueError("type out of range 0..65535: %r" % (msg_type,))
    return struct.pack(">H", int(msg_type)) + bytes(body)


def u8(value):
    if not 0 <= int(value) <= 0xFF:
        raise ValueError("byte out of range 0..255: %r" % (value,))
    return struct.pack("B", int(value))


def u32le(value):
    if not 0 <= int(value) <= 0xFFFFFFFF:
        raise ValueError("u32 out of range: %r" % (value,))
    return struct.pack("<I", int(value))


def text_bytes(text):
    """Text as the program reads it (Latin-1); refuses what Latin-1 cannot carry."""
    if not isinstance(text, str):
        raise TypeError("text must be a string")
    try:
        return text.encode("latin-1")
    except UnicodeEncodeError:
        raise ValueError("text is not Latin-1; send it as hex instead") from None


def port_line(ports):
    """The box's phone-port line from a dict with the keys of PORT_KEYS (all optional)."""
    items = [LINE_PHONE_PORT]
    for key, name in PORT_KEYS:
        if key in ports and ports[key] is not None:
            items.append("%s=%s" % (name, ports[key]))
    return ";".join(items)


def command_of(payload):
    """(code, name) of a typed payload; (None, None) when shorter than a type."""
    if len(payload) < 2:
        return None, None
    code = struct.unpack(">H", payload[:2])[0]
    return code, BOARD_CMDS.get(code)


class FrameReader:
    """Reassembles frames from a byte stream fed in arbitrary pieces.

    feed() returns a list of items:
      ("frame", payload)           a complete frame
      ("bad_header", header8)      the two length words differ; the 8 bytes are skipped
      ("oversized", length)        length above max_payload; the payload is skipped unread
    """

    def __init__(self, max_payload=DEFAULT_MAX_PAYLOAD):
        self.max_payload = max_payload
        self._buf = bytearray()
        self._need = None  # payload bytes still due for the current frame
        self._skip = 0  # payload bytes still to drop for an oversized frame

    def pending(self):
        """Bytes held that do not make a complete item yet."""
        return len(self._buf)

    def feed(self, data):
        out = []
        self._buf += data
        while True:
            if self._skip:
                n = min(self._skip, len(self._buf))
                del self._buf[:n]
                self._skip -= n
                if self._skip:
                    return out
                continue
            if self._need is None:
                if len(self._buf) < HEADER_SIZE:
                    return out
                header = bytes(self._buf[:HEADER_SIZE])
                del self._buf[:HEADER_SIZE]
                first, second = struct.unpack(">II", header)
                if first != second:
                    out.append(("bad_header", header))
                    continue
                if first > self.max_payload:
                    out.append(("oversized", first))
                    self._skip = first
                    continue
                self._need = first
            if len(self._buf) < self._need:
                return out
            payload = bytes(self._buf[: self._need])
            del self._buf[: self._need]
            self._need = None
            out.append(("frame", payload))
