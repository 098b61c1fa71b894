"""H.264 Annex-B helpers for the simulated phone: NAL splitting, access units, SPS size.

Streams come from files made by make-streams.sh; the phone cuts them into access units the
way a phone's encoder hands them out, one packet per frame.
"""

NAL_SLICE = 1
NAL_IDR = 5
NAL_SEI = 6
NAL_SPS = 7
NAL_PPS = 8
NAL_AUD = 9

START_CODE = b"\x00\x00\x00\x01"

# Streams are small test files; a bigger one is a mistake, not something to load.
MAX_STREAM_FILE = 512 << 20


def nal_type(nal):
    return nal[0] & 0x1F if nal else -1


def split_nals(data):
    """NAL units (without start codes) of an Annex-B byte string, in order.

    Bytes before the first start code are ignored; trailing zero bytes of a unit (the leading
    zero of a following 4-byte start code, or stuffing) are dropped.
    """
    data = bytes(data)
    starts = []
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        starts.append(i + 3)
        i = data.find(b"\x00\x00\x01", i + 3)
    nals = []
    for n, begin in enumerate(starts):
        end = starts[n + 1] - 3 if n + 1 < len(starts) else len(data)
        nal = data[begin:end].rstrip(b"\x00")
        if nal:
            nals.append(nal)
    return nals


def first_mb_is_zero(nal):
    # first_mb_in_slice is the first ue(v) after the one-byte header: value 0 is the bit '1'.
    return len(nal) > 1 and bool(nal[1] & 0x80)


def access_units(nals):
    """Groups NAL units into access units: a unit ends before the next frame's parameter sets,
    SEI or delimiter, or before a slice that starts a new picture (first_mb_in_slice 0)."""
    units = []
    current = []
    has_slice = False
    for nal in nals:
        t = nal_type(nal)
        is_slice = 1 <= t <= 5
        starts_new = (is_slice and first_mb_is_zero(nal)) or t in (NAL_SEI, NAL_SPS, NAL_PPS,
                                                                   NAL_AUD) or 14 <= t <= 18
        if has_slice and starts_new:
            units.append(current)
            current = []
            has_slice = False
        current.append(nal)
        has_slice = has_slice or is_slice
    if current and has_slice:
        units.append(current)
    return units


def annexb(nals):
    """NAL units joined with 4-byte start codes (the program reads the type behind one)."""
    return b"".join(START_CODE + nal for nal in nals)


class _Bits:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def bit(self):
        if self.pos >= len(self.data) * 8:
            raise ValueError("SPS cut off")
        byte = self.data[self.pos >> 3]
        value = (byte >> (7 - (self.pos & 7))) & 1
        self.pos += 1
        return value

    def bits(self, n):
        value = 0
        for _ in range(n):
            value = (value << 1) | self.bit()
        return value

    def ue(self):
        zeros = 0
        while not self.bit():
            zeros += 1
            if zeros > 31:
                raise ValueError("Exp-Golomb code too long")
        return (1 << zeros) - 1 + self.bits(zeros)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)


def rbsp(payload):
    """Removes emulation-prevention bytes (00 00 03 -> 00 00)."""
    out = bytearray()
    zeros = 0
    for byte in payload:
        if zeros >= 2 and byte == 3:
            zeros = 0
            continue
        out.append(byte)
        zeros = zeros + 1 if byte == 0 else 0
    return bytes(out)


def sps_size(nal):
    """(width, height) in pixels after cropping, read from an SPS NAL unit; ValueError if bad."""
    if nal_type(nal) != NAL_SPS:
        raise ValueError("not an SPS")
    b = _Bits(rbsp(nal[1:]))
    profile = b.bits(8)
    b.bits(16)  # constraint flags, level
    b.ue()  # seq_parameter_set_id
    chroma_format = 1
    separate_planes = 0
    if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135):
        chroma_format = b.ue()
        if chroma_format > 3:
            raise ValueError("bad chroma_format_idc")
        if chroma_format == 3:
            separate_planes = b.bit()
        b.ue()  # bit_depth_luma_minus8
        b.ue()  # bit_depth_chroma_minus8
        b.bit()  # qpprime_y_zero_transform_bypass_flag
        if b.bit():  # seq_scaling_matrix_present_flag
            for i in range(12 if chroma_format == 3 else 8):
                if b.bit():
                    last = nxt = 8
                    for _ in range(16 if i < 6 else 64):
                        if nxt:
                            nxt = (last + b.se() + 256) % 256
                        last = nxt or last
    b.ue()  # log2_max_frame_num_minus4
    poc_type = b.ue()
    if poc_type == 0:
        b.ue()
    elif poc_type == 1:
        b.bit()
        b.se()
        b.se()
        cycle = b.ue()
        if cycle > 255:
            raise ValueError("bad POC cycle")
        for _ in range(cycle):
            b.se()
    b.ue()  # max_num_ref_frames
    b.bit()  # gaps_in_frame_num_value_allowed_flag
    width = (b.ue() + 1) * 16
    map_units = b.ue() + 1
    frame_mbs_only = b.bit()
    height = map_units * 16 * (2 - frame_mbs_only)
    if not frame_mbs_only:
        b.bit()
    b.bit()  # direct_8x8_inference_flag
    if b.bit():
        left, right, top, bottom = b.ue(), b.ue(), b.ue(), b.ue()
        if chroma_format == 0 or separate_planes:
            unit_x, unit_y = 1, 2 - frame_mbs_only
        else:
            unit_x = 2 if chroma_format in (1, 2) else 1
            unit_y = (2 if chroma_format == 1 else 1) * (2 - frame_mbs_only)
        width -= (left + right) * unit_x
        height -= (top + bottom) * unit_y
    if width <= 0 or height <= 0:
        raise ValueError("bad cropping")
    return width, height


class Stream:
    """An H.264 stream file cut into access units, ready to be sent frame by frame."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            data = f.read(MAX_STREAM_FILE + 1)
        if len(data) > MAX_STREAM_FILE:
            raise ValueError("%s: larger than %d bytes" % (path, MAX_STREAM_FILE))
        self.units = access_units(split_nals(data))
        if not self.units:
            raise ValueError("%s: no H.264 access unit found" % path)
        first = self.units[0]
        if not any(nal_type(n) == NAL_SPS for n in first) or not any(
                nal_type(n) == NAL_IDR for n in first):
            raise ValueError("%s: does not begin with SPS and an IDR picture" % path)
        self.width, self.height = sps_size(next(n for n in first if nal_type(n) == NAL_SPS))

    def packets(self, index, joined):
        """Payloads (without timestamps) for access unit `index`.

        Joined: the whole unit in one packet. Otherwise the parameter sets go alone first, as
        a phone's encoder hands out its configuration before the first picture.
        """
        unit = self.units[index]
        if joined:
            return [annexb(unit)]
        params = [n for n in unit if nal_type(n) in (NAL_SPS, NAL_PPS)]
        rest = [n for n in unit if nal_type(n) not in (NAL_SPS, NAL_PPS)]
        return [annexb(part) for part in (params, rest) if part]

    def describe(self):
        return {"file": self.path, "width": self.width, "height": self.height,
                "frames": len(self.units)}
