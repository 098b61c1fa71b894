#!/usr/bin/env python3
"""Draws the program's icons and animations into resources/.

Every image is drawn here from simple shapes, so the set needs no outside artwork and no image
library: PNG and GIF files are written with zlib and struct only. The build does not run this
script; run it after changing a drawing and commit the files it writes:

    python3 resources/tools/make-icons.py [output-dir]

The output directory defaults to the resources/ folder next to this tools/ folder.
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------------------------
# Shapes: each knows its bounding box and whether a point lies inside. Coordinates are pixels
# with (0, 0) at the top-left corner of the image and y growing downwards.


class Shape:
    bbox = (0.0, 0.0, 0.0, 0.0)

    def contains(self, x, y):
        raise NotImplementedError

    def __or__(self, other):
        return Union(self, other)

    def __sub__(self, other):
        return Diff(self, other)

    def __and__(self, other):
        return Inter(self, other)


class Circle(Shape):
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r2 = cx, cy, r * r
        self.bbox = (cx - r, cy - r, cx + r, cy + r)

    def contains(self, x, y):
        dx, dy = x - self.cx, y - self.cy
        return dx * dx + dy * dy <= self.r2


class Rect(Shape):
    def __init__(self, x0, y0, x1, y1):
        self.bbox = (x0, y0, x1, y1)

    def contains(self, x, y):
        x0, y0, x1, y1 = self.bbox
        return x0 <= x <= x1 and y0 <= y <= y1


class RoundRect(Shape):
    def __init__(self, x0, y0, x1, y1, r):
        self.bbox = (x0, y0, x1, y1)
        self.r = r

    def contains(self, x, y):
        x0, y0, x1, y1 = self.bbox
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        r = self.r
        dx = max(x0 + r - x, 0, x - (x1 - r))
        dy = max(y0 + r - y, 0, y - (y1 - r))
        return dx * dx + dy * dy <= r * r


class Poly(Shape):
    """A polygon, filled by the even-odd rule."""

    def __init__(self, points):
        self.points = list(points)
        xs = [p[0] for p in self.points]
        ys = [p[1] for p in self.points]
        self.bbox = (min(xs), min(ys), max(xs), max(ys))

    def contains(self, x, y):
        inside = False
        pts = self.points
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                inside = not inside
            j = i
        return inside


class Segment(Shape):
    """A line from (x0, y0) to (x1, y1), `width` thick, with round ends."""

    def __init__(self, x0, y0, x1, y1, width):
        self.a = (x0, y0)
        self.b = (x1, y1)
        self.h2 = (width / 2.0) ** 2
        h = width / 2.0
        self.bbox = (min(x0, x1) - h, min(y0, y1) - h, max(x0, x1) + h, max(y0, y1) + h)

    def contains(self, x, y):
        ax, ay = self.a
        bx, by = self.b
        vx, vy = bx - ax, by - ay
        length2 = vx * vx + vy * vy
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / length2))
        dx, dy = x - (ax + t * vx), y - (ay + t * vy)
        return dx * dx + dy * dy <= self.h2


class Arc(Shape):
    """A ring of outer radius r and thickness w between two angles (degrees, counter-clockwise
    on screen, 0 pointing right)."""

    def __init__(self, cx, cy, r, w, a0, a1):
        self.cx, self.cy, self.ro2, self.ri2 = cx, cy, r * r, (r - w) ** 2
        self.a0, self.a1 = a0 % 360, a1 % 360
        self.full = (a1 - a0) >= 360
        self.bbox = (cx - r, cy - r, cx + r, cy + r)

    def contains(self, x, y):
        dx, dy = x - self.cx, y - self.cy
        d2 = dx * dx + dy * dy
        if d2 > self.ro2 or d2 < self.ri2:
            return False
        if self.full:
            return True
        a = math.degrees(math.atan2(-dy, dx)) % 360
        if self.a0 <= self.a1:
            return self.a0 <= a <= self.a1
        return a >= self.a0 or a <= self.a1


def Ring(cx, cy, r, w):
    return Arc(cx, cy, r, w, 0, 360)


class Union(Shape):
    def __init__(self, *shapes):
        self.shapes = shapes
        self.bbox = (min(s.bbox[0] for s in shapes), min(s.bbox[1] for s in shapes),
                     max(s.bbox[2] for s in shapes), max(s.bbox[3] for s in shapes))

    def contains(self, x, y):
        return any(s.bbox[0] <= x <= s.bbox[2] and s.bbox[1] <= y <= s.bbox[3]
                   and s.contains(x, y) for s in self.shapes)


class Diff(Shape):
    def __init__(self, a, b):
        self.a, self.b = a, b
        self.bbox = a.bbox

    def contains(self, x, y):
        return self.a.contains(x, y) and not self.b.contains(x, y)


class Inter(Shape):
    def __init__(self, a, b):
        self.a, self.b = a, b
        self.bbox = (max(a.bbox[0], b.bbox[0]), max(a.bbox[1], b.bbox[1]),
                     min(a.bbox[2], b.bbox[2]), min(a.bbox[3], b.bbox[3]))

    def contains(self, x, y):
        return self.a.contains(x, y) and self.b.contains(x, y)


def rotated(points, angle, cx, cy):
    """The points turned clockwise on screen by `angle` degrees about (cx, cy)."""
    c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    return [(cx + (x - cx) * c - (y - cy) * s, cy + (x - cx) * s + (y - cy) * c)
            for x, y in points]


def scaled(points, k):
    return [(x * k, y * k) for x, y in points]


# ---------------------------------------------------------------------------------------------
# Canvas and file writers.

SUPERSAMPLE = 4


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        # Straight (not premultiplied) RGBA, floats 0..1.
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def fill(self, shape, color):
        r, g, b, a = (c / 255.0 for c in color)
        x0, y0, x1, y1 = shape.bbox
        n = SUPERSAMPLE
        for py in range(max(0, int(y0) - 1), min(self.height, int(math.ceil(y1)) + 1)):
            for px in range(max(0, int(x0) - 1), min(self.width, int(math.ceil(x1)) + 1)):
                hits = 0
                for sy in range(n):
                    for sx in range(n):
                        if shape.contains(px + (sx + 0.5) / n, py + (sy + 0.5) / n):
                            hits += 1
                if not hits:
                    continue
                sa = a * hits / (n * n)
                dst = self.px[py * self.width + px]
                da = dst[3]
                oa = sa + da * (1 - sa)
                for i, c in enumerate((r, g, b)):
                    dst[i] = (c * sa + dst[i] * da * (1 - sa)) / oa
                dst[3] = oa

    def png(self):
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)
            for x in range(self.width):
                p = self.px[y * self.width + x]
                if p[3] <= 0:
                    rows += b"\0\0\0\0"
                else:
                    rows += bytes(int(round(max(0.0, min(1.0, c)) * 255)) for c in p)

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def lzw_encode(indices, min_code_size):
    """GIF's variable-width LZW, packed least significant bit first."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bits = 0
    nbits = 0

    def emit(code, size):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    code_size = min_code_size + 1
    table = {}
    next_code = end + 1
    emit(clear, code_size)
    prefix = indices[0]
    for k in indices[1:]:
        key = (prefix, k)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix, code_size)
        if next_code < 4095:
            table[key] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear, code_size)
            table = {}
            next_code = end + 1
            code_size = min_code_size + 1
        prefix = k
    emit(prefix, code_size)
    emit(end, code_size)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif(width, height, palette, frames, delay_cs):
    """An endlessly looping GIF; palette index 0 is transparent, frames are index lists."""
    size = 2
    while (1 << size) < len(palette):
        size += 1
    palette = list(palette) + [(0, 0, 0)] * ((1 << size) - len(palette))
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", width, height, 0x80 | (size - 1), 0, 0)
    for rgb in palette:
        data += bytes(rgb)
    data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for frame in frames:
        # Disposal 2: each frame starts from a clear (transparent) area.
        data += b"\x21\xf9\x04" + struct.pack("<BHB", (2 << 2) | 1, delay_cs, 0) + b"\x00"
        data += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        data.append(size)
        body = lzw_encode(frame, size)
        for i in range(0, len(body), 255):
            block = body[i:i + 255]
            data.append(len(block))
            data += block
        data.append(0)
    data.append(0x3B)
    return bytes(data)


def index_frame(width, height, layers):
    """Paints (shape, palette index) layers, later ones on top, sampling each pixel centre."""
    frame = [0] * (width * height)
    for shape, index in layers:
        x0, y0, x1, y1 = shape.bbox
        for y in range(max(0, int(y0)), min(height, int(math.ceil(y1)) + 1)):
            for x in range(max(0, int(x0)), min(width, int(math.ceil(x1)) + 1)):
                if shape.contains(x + 0.5, y + 0.5):
                    frame[y * width + x] = index
    return frame


# ---------------------------------------------------------------------------------------------
# Colours.

WHITE = (255, 255, 255, 255)
DARK = (85, 87, 83, 255)  # the disabled look of the script tools
BLUE = (52, 101, 164, 255)
LIGHT_BLUE = (114, 159, 207, 255)
GREY = (136, 138, 133, 255)
RED = (204, 0, 0, 255)
GREEN = (78, 154, 6, 255)

# ---------------------------------------------------------------------------------------------
# Glyphs, drawn on a 48-pixel grid and scaled by k for other sizes.


def arrow(direction, k=1.0):
    up = [(24, 7), (40, 23), (29, 23), (29, 41), (19, 41), (19, 23), (8, 23)]
    turn = {"up": 0, "right": 90, "down": 180, "left": 270}[direction]
    return Poly(scaled(rotated(up, turn, 24, 24), k))


def clipboard():
    board = RoundRect(10, 9, 38, 43, 3) - Union(Rect(15, 19, 33, 22), Rect(15, 26, 33, 29),
                                                 Rect(15, 33, 27, 36))
    clip = RoundRect(17, 5, 31, 13, 2) - Circle(24, 8, 1.8)
    return board | clip


def trash():
    lid = Rect(9, 10, 39, 14) | Rect(19, 6, 29, 10)
    body = Poly([(12, 16), (36, 16), (34, 42), (14, 42)])
    slots = Union(Rect(17.5, 20, 20, 38), Rect(22.75, 20, 25.25, 38), Rect(28, 20, 30.5, 38))
    return lid | (body - slots)


def folder_open():
    back = Poly([(4, 9), (18, 9), (22, 13), (38, 13), (38, 18), (10, 18), (4, 34)])
    front = Poly([(11, 21), (45, 21), (38, 40), (4, 40)])
    return back | front


def folder_closed():
    tab = Poly([(4, 10), (18, 10), (22, 14), (4, 14)])
    return tab | RoundRect(4, 14, 44, 40, 2)


def pencil():
    d = (math.sqrt(0.5), -math.sqrt(0.5))  # along the pencil, towards its top
    n = (math.sqrt(0.5), math.sqrt(0.5))

    def quad(start, end, half):
        sx, sy = 8 + d[0] * start, 40 + d[1] * start
        ex, ey = 8 + d[0] * end, 40 + d[1] * end
        return Poly([(sx + n[0] * half, sy + n[1] * half), (ex + n[0] * half, ey + n[1] * half),
                     (ex - n[0] * half, ey - n[1] * half), (sx - n[0] * half, sy - n[1] * half)])

    tip = Poly([(8, 40), (8 + d[0] * 8 + n[0] * 5, 40 + d[1] * 8 + n[1] * 5),
                (8 + d[0] * 8 - n[0] * 5, 40 + d[1] * 8 - n[1] * 5)])
    return tip | quad(9.5, 35, 5) | quad(37, 44, 5)


def play_triangle(k=1.0):
    return Poly(scaled([(17, 11), (17, 37), (37, 24)], k))


def refresh():
    ring = Arc(24, 24, 16, 4.5, 55, 360)
    theta = math.radians(55)
    r = 13.75
    px, py = 24 + r * math.cos(theta), 24 - r * math.sin(theta)
    dx, dy = math.sin(theta), math.cos(theta)  # clockwise travel at the arc's end
    nx, ny = math.cos(theta), -math.sin(theta)
    head = Poly([(px + dx * 7, py + dy * 7), (px + nx * 7 - dx * 2, py + ny * 7 - dy * 2),
                 (px - nx * 7 - dx * 2, py - ny * 7 - dy * 2)])
    return ring | head


def speaker():
    return Rect(7, 18, 15, 30) | Poly([(15, 18), (25, 9), (25, 39), (15, 30)])


def volume(kind):
    shape = speaker()
    if kind in ("down", "up"):
        shape = shape | Arc(25, 24, 9, 3.5, -50, 50)
    if kind == "up":
        shape = shape | Arc(25, 24, 17, 3.5, -50, 50)
    if kind == "mute":
        shape = shape | Segment(31, 19, 41, 29, 3.5) | Segment(31, 29, 41, 19, 3.5)
    return shape


def gamepad():
    body = RoundRect(6, 14, 42, 32, 8) | Circle(13, 32, 7) | Circle(35, 32, 7)
    dpad = Rect(9.5, 21.5, 18.5, 25) | Rect(12.25, 18.75, 15.75, 27.75)
    buttons = Circle(32, 21.5, 2.3) | Circle(36.5, 26, 2.3)
    return body - (dpad | buttons)


def keyboard():
    keys = []
    for row, y in enumerate((15, 21)):
        for col in range(6):
            x = 8.5 + col * 5.5 + (1.5 if row else 0)
            keys.append(Rect(x, y, x + 3.5, y + 3.5))
    keys.append(Rect(13, 28, 35, 31.5))
    return RoundRect(4, 11, 44, 36, 3) - Union(*keys)


def eye():
    lens = Circle(24, 39, 24) & Circle(24, 9, 24)
    return (lens - Circle(24, 24, 7)) | Circle(24, 24, 4)


def document_lines():
    lines = Union(Rect(17, 14, 31, 17), Rect(17, 21, 31, 24), Rect(17, 28, 31, 31),
                  Rect(17, 35, 26, 38))
    return RoundRect(12, 6, 36, 42, 2) - lines


def chip_pins():
    pins = []
    for i in range(3):
        c = 18 + i * 6
        pins += [Rect(c - 1.25, 8, c + 1.25, 14), Rect(c - 1.25, 34, c + 1.25, 40),
                 Rect(8, c - 1.25, 14, c + 1.25), Rect(34, c - 1.25, 40, c + 1.25)]
    return Union(*pins)


def gear():
    teeth = []
    for i in range(8):
        teeth.append(Poly(rotated([(20.5, 5), (27.5, 5), (27.5, 14), (20.5, 14)], i * 45, 24, 24)))
    return (Circle(24, 24, 13.5) | Union(*teeth)) - Circle(24, 24, 6)


def infinity():
    return Ring(15.5, 24, 9, 3.5) | Ring(32.5, 24, 9, 3.5)


def page_with_corner():
    return Poly([(12, 6), (29, 6), (36, 13), (36, 42), (12, 42)]) - Poly(
        [(28, 8), (34, 14), (28, 14)])


def new_page():
    plus = Rect(22.5, 18, 25.5, 36) | Rect(15, 25.5, 33, 28.5)
    return page_with_corner() - plus


def floppy():
    body = Poly([(8, 8), (34, 8), (40, 14), (40, 40), (8, 40)])
    shutter = Rect(14, 8, 31, 17)
    label = RoundRect(14, 24, 34, 36, 1)
    return (body - (shutter | label)) | Rect(25, 10, 29, 15)


def clean():
    cross = Segment(17, 20, 31, 34, 3.5) | Segment(31, 20, 17, 34, 3.5)
    return page_with_corner() - cross


def screen_capture():
    corners = Union(Rect(6, 8, 16, 11), Rect(6, 8, 9, 18), Rect(32, 8, 42, 11), Rect(39, 8, 42, 18),
                    Rect(6, 37, 16, 40), Rect(6, 30, 9, 40), Rect(32, 37, 42, 40),
                    Rect(39, 30, 42, 40))
    return corners | Circle(24, 24, 7)


def bug():
    body = RoundRect(15, 17, 33, 41, 9)
    head = Circle(24, 15, 6)
    stripes = Rect(19, 25, 29, 27.5) | Rect(19, 31, 29, 33.5)
    legs = Union(Segment(15, 23, 8, 19, 3), Segment(33, 23, 40, 19, 3), Segment(15, 30, 7, 30, 3),
                 Segment(33, 30, 41, 30, 3), Segment(16, 37, 9, 42, 3), Segment(32, 37, 39, 42, 3))
    feelers = Segment(21, 11, 17, 5, 2.5) | Segment(27, 11, 31, 5, 2.5)
    return ((body | head) - stripes) | legs | feelers


def slash(shape, x0, y0, x1, y1, width=3.5, gap=3.0):
    """The shape struck through by a line, with a clear margin along the line."""
    return (shape - Segment(x0, y0, x1, y1, width + 2 * gap)) | Segment(x0, y0, x1, y1, width)


def phonelink():
    monitor = RoundRect(4, 10, 30, 31, 2) - Rect(7, 13, 27, 28)
    stand = Rect(4, 34, 30, 38)
    phone = RoundRect(33, 16, 44, 38, 2) - Rect(35.5, 19, 41.5, 35)
    return monitor | stand | phone


def camera():
    body = RoundRect(5, 14, 43, 40, 4) | Poly([(16, 14), (19, 9), (29, 9), (32, 14)])
    return (body - Circle(24, 27, 9.5)) | Circle(24, 27, 6)


def carousel():
    return RoundRect(15, 8, 33, 40, 1.5) | RoundRect(5, 13, 12, 35, 1.5) | RoundRect(
        36, 13, 43, 35, 1.5)


def backspace_arrow():
    return Poly([(4, 24), (15, 13), (15, 21.5), (44, 21.5), (44, 26.5), (15, 26.5), (15, 35)])


def rotate_ccw():
    # A quarter-turned screen and the arrow that turns it anticlockwise.
    screen = Poly(rotated([(17, 22), (31, 22), (31, 40), (17, 40)], -45, 24, 31))
    screen = screen - Poly(rotated([(19.5, 24.5), (28.5, 24.5), (28.5, 37.5), (19.5, 37.5)], -45,
                                   24, 31))
    ring = Arc(24, 24, 18, 3.5, 20, 160)
    theta = math.radians(160)
    r = 16.25
    px, py = 24 + r * math.cos(theta), 24 - r * math.sin(theta)
    dx, dy = -math.sin(theta), -math.cos(theta)  # anticlockwise travel at the arc's end
    nx, ny = math.cos(theta), -math.sin(theta)
    head = Poly([(px + dx * 7, py + dy * 7), (px + nx * 6.5 - dx * 2, py + ny * 6.5 - dy * 2),
                 (px - nx * 6.5 - dx * 2, py - ny * 6.5 - dy * 2)])
    return screen | ring | head


def house():
    roof = Poly([(24, 6), (44, 24), (4, 24)])
    walls = Rect(10, 22, 38, 42)
    return (roof | walls) - Rect(20, 29, 28, 42)


def power():
    return Arc(24, 26, 16, 4, 120, 420) | Segment(24, 6, 24, 23, 4)


def v_mark(x0, y0, s):
    """The program's "V", in a box of side s at (x0, y0)."""
    pts = [(0.08, 0.12), (0.32, 0.12), (0.5, 0.66), (0.68, 0.12), (0.92, 0.12), (0.62, 0.9),
           (0.38, 0.9)]
    return Poly([(x0 + x * s, y0 + y * s) for x, y in pts])


# 3 x 5 digits for the notification badges.
DIGITS = {
    "0": ["111", "101", "101", "101", "111"],
    "1": ["010", "110", "010", "010", "111"],
    "2": ["111", "001", "111", "100", "111"],
    "3": ["111", "001", "111", "001", "111"],
    "4": ["101", "101", "111", "001", "001"],
    "5": ["111", "100", "111", "001", "111"],
    "6": ["111", "100", "111", "101", "111"],
    "7": ["111", "001", "010", "010", "010"],
    "8": ["111", "101", "111", "101", "111"],
    "9": ["111", "101", "111", "001", "111"],
    "+": ["000", "010", "111", "010", "000"],
}


def text_glyphs(text, cx, cy, cell):
    width = len(text) * 3 * cell + (len(text) - 1) * cell
    x = cx - width / 2.0
    y = cy - 2.5 * cell
    rects = []
    for ch in text:
        for row, line in enumerate(DIGITS[ch]):
            for col, bit in enumerate(line):
                if bit == "1":
                    rects.append(Rect(x + col * cell, y + row * cell, x + (col + 1) * cell,
                                      y + (row + 1) * cell))
        x += 4 * cell
    return Union(*rects)


# ---------------------------------------------------------------------------------------------
# The set.


def icon(size, *layers):
    canvas = Canvas(size, size)
    for shape, color in layers:
        canvas.fill(shape, color)
    return canvas.png()


def notification(count):
    layers = [(RoundRect(4, 4, 60, 60, 12), BLUE), (v_mark(10, 12, 44), WHITE)]
    if count:
        text = "9+" if count >= 10 else str(count)
        layers += [(Circle(47, 17, 15), WHITE), (Circle(47, 17, 13), RED),
                   (text_glyphs(text, 47, 17, 3 if len(text) == 1 else 2.2), WHITE)]
    return icon(64, *layers)


def traffic(color):
    darker = tuple(int(c * 0.7) for c in color[:3]) + (255,)
    return icon(48, (Circle(24, 24, 18), color), (Ring(24, 24, 18, 2), darker),
                (Circle(18.5, 18, 5), (255, 255, 255, 110)))


def checkbox(checked, hover):
    edge = LIGHT_BLUE if hover else GREY
    if checked:
        fill = LIGHT_BLUE if hover else BLUE
        tick = Segment(14, 25, 21, 32, 5) | Segment(21, 32, 35, 16, 5)
        return icon(48, (RoundRect(6, 6, 42, 42, 6), fill), (tick, WHITE))
    return icon(48, (RoundRect(6, 6, 42, 42, 6), edge), (RoundRect(10, 10, 38, 38, 3), WHITE))


def qr_placeholder():
    # Not a code: a framed picture of a phone with a download arrow, where a store link goes.
    black = (0, 0, 0, 255)
    layers = [(Rect(0, 0, 64, 64), WHITE)]
    for x, y in ((4, 4), (42, 4), (4, 42)):
        layers += [(Rect(x, y, x + 18, y + 18) - Rect(x + 3, y + 3, x + 15, y + 15), black),
                   (Rect(x + 6, y + 6, x + 12, y + 12), black)]
    phone = RoundRect(36, 30, 58, 60, 3) - RoundRect(39, 34, 55, 55, 1)
    down = Poly([(47, 36), (51, 36), (51, 44), (54, 44), (49, 51), (44, 44), (47, 44)])
    layers += [(phone, black), (down, GREEN)]
    return icon(64, *layers)


def cube_texture():
    quads = [((0, 0, 32, 32), BLUE), ((32, 0, 64, 32), GREEN), ((0, 32, 32, 64), RED),
             ((32, 32, 64, 64), (237, 212, 0, 255))]
    layers = [(Rect(*box), color) for box, color in quads]
    layers += [(Rect(0, 30.5, 64, 33.5), WHITE), (Rect(30.5, 0, 33.5, 64), WHITE)]
    return icon(64, *layers)


def logo():
    return icon(128, (RoundRect(8, 8, 120, 120, 24), BLUE), (v_mark(20, 22, 88), WHITE))


def spinner_white():
    size, frames = 48, []
    for k in range(8):
        layers = []
        for i in range(8):
            angle = math.radians(90 - i * 45)
            age = (k - i) % 8  # 0: the leading dot
            radius = 4.5 - age * 0.4
            layers.append((Circle(24 + 16 * math.cos(angle), 24 - 16 * math.sin(angle), radius), 1))
        frames.append(index_frame(size, size, layers))
    return gif(size, size, [(0, 0, 0), (255, 255, 255)], frames, 10)


def spinner_colour():
    size, frames = 64, []
    palette = [(0, 0, 0), (52, 101, 164), (204, 0, 0), (237, 212, 0), (78, 154, 6)]
    for k in range(12):
        layers = []
        for i in range(4):
            angle = math.radians(90 - k * 30 - i * 90)
            layers.append((Circle(32 + 19 * math.cos(angle), 32 - 19 * math.sin(angle), 7), i + 1))
        frames.append(index_frame(size, size, layers))
    return gif(size, size, palette, frames, 8)


def script_pair(name, shape):
    return {"images/script/%s_w.png" % name: icon(48, (shape, WHITE)),
            "images/script/%s.png" % name: icon(48, (shape, DARK))}


def build():
    md = "images/material-design/"
    files = {
        "cube.png": cube_texture(),
        "images/Logo.png": logo(),
        "images/QR_GooglePlay.png": qr_placeholder(),
        "images/Loading_circle_w.gif": spinner_white(),
        "images/color_loading.gif": spinner_colour(),
        "images/Status/traffic_basic_blue.png": traffic(BLUE),
        "images/Status/traffic_basic_green.png": traffic(GREEN),
        "images/Status/traffic_basic_red.png": traffic(RED),
        "images/checkbox_unchecked.png": checkbox(False, False),
        "images/checkbox_unchecked_hover.png": checkbox(False, True),
        "images/checkbox_checked.png": checkbox(True, False),
        "images/checkbox_checked_hover.png": checkbox(True, True),
        "images/ic_notification_empty.png": notification(0),
        "images/ic_robot_play.png": icon(48, (play_triangle(), BLUE)),
        "images/ic_robot_pause.png": icon(48, (Rect(14, 12, 21, 36) | Rect(27, 12, 34, 36), BLUE)),
        "images/ic_robot_stop.png": icon(48, (RoundRect(13, 13, 35, 35, 2), BLUE)),
        "images/ic_robot_view.png": icon(48, (eye(), BLUE)),
        "images/ic_robot_log.png": icon(48, (document_lines(), BLUE)),
        "images/ic_robot_unloaded.png": icon(
            48, (RoundRect(14, 14, 34, 34, 2) - RoundRect(17, 17, 31, 31, 1), GREY),
            (chip_pins(), GREY)),
        "images/ic_robot_loaded.png": icon(
            48, (RoundRect(14, 14, 34, 34, 2), BLUE), (chip_pins(), BLUE),
            (Segment(19, 24, 23, 28, 3) | Segment(23, 28, 29, 20, 3), WHITE)),
        "images/img_gamepad_w.png": icon(48, (gamepad(), WHITE)),
        "images/img_keyboard_w.png": icon(48, (keyboard(), WHITE)),
        md + "ic_arrow_up_white_48dp.png": icon(48, (arrow("up"), WHITE)),
        md + "ic_arrow_down_white_48dp.png": icon(48, (arrow("down"), WHITE)),
        md + "ic_arrow_left_white_48dp.png": icon(48, (arrow("left"), WHITE)),
        md + "ic_arrow_right_white_48dp.png": icon(48, (arrow("right"), WHITE)),
        md + "ic_assignment_white_48dp.png": icon(48, (clipboard(), WHITE)),
        md + "ic_delete_white_48dp.png": icon(48, (trash(), WHITE)),
        md + "ic_folder_open_white_48dp.png": icon(48, (folder_open(), WHITE)),
        md + "ic_mode_edit_white_48dp.png": icon(48, (pencil(), WHITE)),
        md + "ic_play_circle_outline-48dp.png": icon(
            48, (Ring(24, 24, 20, 3.5) | Poly([(19, 15), (19, 33), (33, 24)]), WHITE)),
        md + "ic_stop_circle_outline-48dp.png": icon(
            48, (Ring(24, 24, 20, 3.5) | Rect(17, 17, 31, 31), WHITE)),
        md + "ic_refresh_white_48dp.png": icon(48, (refresh(), WHITE)),
        md + "ic_volume_down_white_48dp.png": icon(48, (volume("down"), WHITE)),
        md + "ic_volume_mute_white_48dp.png": icon(48, (volume("mute"), WHITE)),
        md + "ic_volume_up_white_48dp.png": icon(48, (volume("up"), WHITE)),
        md + "ic_volume_off_white_48dp.png": icon(48, (slash(volume("up"), 8, 8, 40, 40), WHITE)),
        md + "ic_settings_white_48dp.png": icon(48, (gear(), WHITE)),
        md + "ic_gamepad_white.png": icon(48, (gamepad(), WHITE)),
        md + "ic_bug_report_white_48dp.png": icon(48, (bug(), WHITE)),
        md + "ic_phonelink_white_48dp.png": icon(48, (phonelink(), WHITE)),
        md + "ic_phonelink_off_white_48dp.png": icon(
            48, (slash(phonelink(), 6, 6, 42, 42), WHITE)),
        md + "ic_photo_camera_white_48dp.png": icon(48, (camera(), WHITE)),
        md + "ic_view_carousel_white_48dp.png": icon(48, (carousel(), WHITE)),
        md + "ic_keyboard_backspace_white_48dp.png": icon(48, (backspace_arrow(), WHITE)),
        md + "ic_rotate_90_degrees_ccw_white_48dp.png": icon(48, (rotate_ccw(), WHITE)),
        md + "ic_home_white_48dp.png": icon(48, (house(), WHITE)),
        md + "ic_power_settings_new_white_48dp.png": icon(48, (power(), WHITE)),
        "images/script/script_record_stop_w.png": icon(
            48, (Ring(24, 24, 18, 3.5) | Rect(17.5, 17.5, 30.5, 30.5), WHITE)),
        "images/script/script_stop_w.png": icon(48, (RoundRect(13, 13, 35, 35, 2), WHITE)),
    }
    for count in range(1, 11):
        files["images/ic_notification_%02d.png" % count] = notification(count)
    record = Ring(24, 24, 18, 3.5) | Circle(24, 24, 10)
    for name, shape in (("script_settings", gear()), ("script_infinte_loops", infinity()),
                        ("script_play", play_triangle()), ("script_record", record),
                        ("script_new", new_page()), ("script_folder", folder_closed()),
                        ("script_save", floppy()), ("script_clean", clean()),
                        ("script_view", eye()), ("script_screen_capture", screen_capture())):
        files.update(script_pair(name, shape))
    return files


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    for name, data in sorted(build().items()):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        print("%6d  %s" % (len(data), name))


if __name__ == "__main__":
    main()
