# gdb script: prints the last lines of a stopped program's in-memory log.
#
# The program keeps its log only in memory (gDebugLogLines, a QStringList). When a black-box test
# finds the program stuck, it attaches gdb and sources this file, so the failure shows what the
# program itself last logged. The layouts read here are Qt 5's on 64-bit Linux: a QList of
# QString holds each string's data pointer in its slot array; a string's data header is
# {int ref; int size; uint alloc; (pad); qptrdiff offset} with UTF-16 text at header + offset.
# Set VX_LOG_LINES (default 80) for more or fewer lines.

import os
import struct

import gdb

LINES = int(os.environ.get("VX_LOG_LINES", "80"))
# No log line is longer than 512 bytes; anything larger is a broken read, not text.
MAX_CHARS = 4096


def read(address, size):
    return bytes(gdb.selected_inferior().read_memory(address, size))


def pointer(address):
    return struct.unpack("<Q", read(address, 8))[0]


def qstring(data):
    size = struct.unpack("<i", read(data + 4, 4))[0]
    offset = struct.unpack("<q", read(data + 16, 8))[0]
    if size <= 0:
        return ""
    return read(data + offset, min(size, MAX_CHARS) * 2).decode("utf-16-le", "replace")


def main():
    try:
        lines = int(gdb.parse_and_eval("(unsigned long)&gDebugLogLines"))
        data = pointer(lines)
        begin, end = struct.unpack("<ii", read(data + 8, 8))
    except (gdb.error, gdb.MemoryError) as e:
        print("program log not readable: %s" % e)
        return
    first = max(begin, end - LINES)
    print("---- the program's last %d log lines ----" % (end - first))
    for i in range(first, end):
        try:
            text = qstring(pointer(data + 16 + 8 * i))
        except gdb.MemoryError:
            text = "(unreadable)\n"
        print(text, end="" if text.endswith("\n") else "\n")
    print("---- end of the program's log ----")


main()
