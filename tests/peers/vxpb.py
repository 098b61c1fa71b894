"""Hand-written protocol-buffer coding for the simulated peers.

Only what the peers need: varint, length-delimited and the two fixed wire types, with the
field tables of the messages that travel on the command and touch channels. It is written
from the wire format itself, so a fault in the program's generated classes cannot hide in it.
"""

import struct

WT_VARINT = 0
WT_FIXED64 = 1
WT_BYTES = 2
WT_FIXED32 = 5

# A body longer than this is not decoded field by field (the peers only report it).
MAX_DECODE = 1 << 20
# More fields than this in one body is not a message any peer of ours expects.
MAX_FIELDS = 4096


def varint(value):
    """Varint of an integer; a negative value is written as its 64-bit two's complement."""
    value = int(value)
    if value < 0:
        value += 1 << 64
    if not 0 <= value < 1 << 64:
        raise ValueError("varint out of range: %r" % (value,))
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def key(number, wire_type):
    return varint((int(number) << 3) | wire_type)


def field_varint(number, value):
    return key(number, WT_VARINT) + varint(value)


def field_bytes(number, data):
    data = bytes(data)
    return key(number, WT_BYTES) + varint(len(data)) + data


def field_string(number, text):
    return field_bytes(number, text.encode("utf-8"))


def read_varint(buf, pos):
    """(value, next position); ValueError when the varint is cut off or longer than 10 bytes."""
    result = 0
    for shift in range(0, 70, 7):
        if pos >= len(buf):
            raise ValueError("varint cut off at byte %d" % pos)
        byte = buf[pos]
        pos += 1
        result |= (byte & 0x7F) << shift
        if not byte & 0x80:
            if result >= 1 << 64:
                raise ValueError("varint above 64 bits")
            return result, pos
    raise ValueError("varint longer than 10 bytes")


def decode_fields(buf):
    """[(number, wire_type, value)] of one message body; ValueError when it is malformed.

    Varints come back as unsigned 64-bit numbers, length-delimited values as bytes,
    fixed values as unsigned integers.
    """
    buf = bytes(buf)
    if len(buf) > MAX_DECODE:
        raise ValueError("body of %d bytes not decoded" % len(buf))
    fields = []
    pos = 0
    while pos < len(buf):
        if len(fields) >= MAX_FIELDS:
            raise ValueError("more than %d fields" % MAX_FIELDS)
        k, pos = read_varint(buf, pos)
        number, wire_type = k >> 3, k & 7
        if number == 0:
            raise ValueError("field number 0")
        if wire_type == WT_VARINT:
            value, pos = read_varint(buf, pos)
        elif wire_type == WT_BYTES:
            n, pos = read_varint(buf, pos)
            if n > len(buf) - pos:
                raise ValueError("field %d: length %d beyond the body" % (number, n))
            value = buf[pos:pos + n]
            pos += n
        elif wire_type in (WT_FIXED64, WT_FIXED32):
            size = 8 if wire_type == WT_FIXED64 else 4
            if size > len(buf) - pos:
                raise ValueError("field %d: fixed value cut off" % number)
            value = int.from_bytes(buf[pos:pos + size], "little")
            pos += size
        else:
            raise ValueError("field %d: wire type %d not supported" % (number, wire_type))
        fields.append((number, wire_type, value))
    return fields


def int32_of(value):
    """A varint read back as int32 (negative numbers travel as 64-bit two's complement)."""
    value &= 0xFFFFFFFFFFFFFFFF
    if value >= 1 << 63:
        value -= 1 << 64
    return struct.unpack("<i", struct.pack("<I", value & 0xFFFFFFFF))[0]


# Field tables: message -> [(number, name, kind, required)]. Kinds: int32, uint32, bool, enum,
# string, bytes.
MESSAGES = {
    "Version": [(1, "major", "int32", True), (2, "minor", "int32", True),
                (3, "patch", "int32", True), (4, "build", "int32", True)],
    "VersionMatchStatus": [(1, "matchStatus", "int32", True), (2, "phoneMajor", "int32", False),
                           (3, "phoneMinor", "int32", False), (4, "phonePatch", "int32", False),
                           (5, "phoneBuild", "int32", False)],
    "PcDeviceInfo": [(1, "pc_os", "enum", True), (2, "version", "int32", True)],
    "PhoneDeviceInfo": [(1, "phone_os", "enum", True), (2, "version", "int32", True),
                        (3, "width", "int32", True), (4, "height", "int32", True),
                        (5, "encode", "enum", False), (10, "wifimac", "string", False)],
    "VideoEncoderInfo": [(1, "width", "int32", True), (2, "height", "int32", True),
                         (3, "frameRate", "int32", True), (4, "bitrate", "int32", True),
                         (5, "encode", "enum", True)],
    "FeatureConfig": [(1, "key", "string", True), (2, "value", "int32", True)],
    "VideoRotationChange": [(1, "rotation", "int32", True)],
    "TouchAction": [(1, "action", "int32", True), (2, "x", "int32", True),
                    (3, "y", "int32", True), (4, "code", "int32", True),
                    (5, "text", "string", False)],
}


def encode(message, **values):
    """Body of `message` with the given fields, in field-number order; None values are left out.

    Required fields must be given: the peers never send a body the program could not parse
    unless a test asks for raw bytes.
    """
    out = bytearray()
    for number, name, kind, required in MESSAGES[message]:
        value = values.pop(name, None)
        if value is None:
            if required:
                raise ValueError("%s.%s is required" % (message, name))
            continue
        if kind in ("int32", "enum"):
            if not -(1 << 31) <= int(value) < 1 << 31:
                raise ValueError("%s.%s out of int32 range" % (message, name))
            out += field_varint(number, value)
        elif kind == "uint32":
            if not 0 <= int(value) < 1 << 32:
                raise ValueError("%s.%s out of uint32 range" % (message, name))
            out += field_varint(number, value)
        elif kind == "bool":
            out += field_varint(number, 1 if value else 0)
        elif kind == "string":
            out += field_string(number, value)
        else:
            out += field_bytes(number, value)
    if values:
        raise ValueError("%s has no field %s" % (message, ", ".join(sorted(values))))
    return bytes(out)


def decode(message, body):
    """Named fields of `message` read from body.

    Returns a dict; fields met that the table does not know are listed under "_unknown"
    as [number, wire type], and required fields that are absent under "_missing".
    Raises ValueError for a body that is not a valid encoding.
    """
    table = {number: (name, kind) for number, name, kind, _ in MESSAGES[message]}
    out = {}
    unknown = []
    for number, wire_type, value in decode_fields(body):
        if number not in table:
            unknown.append([number, wire_type])
            continue
        name, kind = table[number]
        if kind in ("string", "bytes"):
            if wire_type != WT_BYTES:
                raise ValueError("%s.%s: wire type %d" % (message, name, wire_type))
            out[name] = value.decode("utf-8", errors="replace") if kind == "string" else value.hex()
        else:
            if wire_type != WT_VARINT:
                raise ValueError("%s.%s: wire type %d" % (message, name, wire_type))
            if kind == "bool":
                out[name] = bool(value)
            elif kind == "uint32":
                out[name] = value & 0xFFFFFFFF
            else:
                out[name] = int32_of(value)
    missing = [name for _, name, _, required in MESSAGES[message] if required and name not in out]
    if unknown:
        out["_unknown"] = unknown
    if missing:
        out["_missing"] = missing
    return out
