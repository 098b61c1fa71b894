"""Control plumbing shared by the simulated peers.

A peer is driven by JSON lines on stdin (commands) and reports JSON lines on
stdout (events, each with "t" = time.monotonic()); its human-readable log goes
to stderr. Everything runs on one selector loop, so no locks are needed.
"""

import heapq
import itertools
import json
import os
import selectors
import signal
import sys
import time

# A command line longer than this is dropped (with an error event) instead of buffered.
MAX_COMMAND_LINE = 8 << 20


class Control:
    def __init__(self, name):
        self.name = name
        self.broken = False

    def emit(self, event, **fields):
        obj = {"event": event, "t": time.monotonic()}
        obj.update(fields)
        if self.broken:
            return
        try:
            sys.stdout.write(json.dumps(obj, separators=(",", ":")) + "\n")
            sys.stdout.flush()
        except (BrokenPipeError, OSError):
            # The driver is gone; the stdin EOF that follows ends the peer.
            self.broken = True

    def log(self, fmt, *args):
        text = fmt % args if args else fmt
        try:
            sys.stderr.write("%s: %s\n" % (self.name, text))
            sys.stderr.flush()
        except (BrokenPipeError, OSError):
            pass

    def error(self, fmt, *args):
        text = fmt % args if args else fmt
        self.log("error: %s", text)
        self.emit("error", text=text)


class LineSplitter:
    """Splits a byte stream into text lines, dropping lines above a size bound."""

    def __init__(self, limit=MAX_COMMAND_LINE):
        self.limit = limit
        self._buf = bytearray()
        self._discarding = False

    def feed(self, data):
        """Returns (lines, overlong_count)."""
        lines = []
        overlong = 0
        self._buf += data
        while True:
            nl = self._buf.find(b"\n")
            if nl < 0:
                if len(self._buf) > self.limit:
                    if not self._discarding:
                        overlong += 1
                    self._discarding = True
                    self._buf.clear()
                return lines, overlong
            line = bytes(self._buf[:nl])
            del self._buf[: nl + 1]
            if self._discarding:
                self._discarding = False
                continue
            if len(line) > self.limit:
                overlong += 1
                continue
            lines.append(line.decode("utf-8", errors="replace").strip())


class Loop:
    """A small selector loop with timers."""

    def __init__(self):
        # poll, unlike epoll, also takes a regular file as stdin (commands from a file).
        self.sel = getattr(selectors, "PollSelector", selectors.DefaultSelector)()
        self._timers = []
        self._seq = itertools.count()
        self._cancelled = set()
        self.running = False

    def add_reader(self, fileobj, callback):
        self._watch(fileobj, 0, callback)

    def remove_reader(self, fileobj):
        self._watch(fileobj, 0, None)

    def add_writer(self, fileobj, callback):
        """Calls callback(fileobj) while fileobj can take more bytes (for buffered writes)."""
        self._watch(fileobj, 1, callback)

    def remove_writer(self, fileobj):
        self._watch(fileobj, 1, None)

    def _callbacks(self, fileobj):
        try:
            return list(self.sel.get_key(fileobj).data)
        except (KeyError, ValueError):
            return None

    def _watch(self, fileobj, slot, callback):
        callbacks = self._callbacks(fileobj)
        registered = callbacks is not None
        if not registered:
            callbacks = [None, None]
        callbacks[slot] = callback
        events = (selectors.EVENT_READ if callbacks[0] else 0) | (
            selectors.EVENT_WRITE if callbacks[1] else 0)
        try:
            if not events:
                if registered:
                    self.sel.unregister(fileobj)
            elif registered:
                self.sel.modify(fileobj, events, callbacks)
            else:
                self.sel.register(fileobj, events, callbacks)
        except (KeyError, ValueError, OSError):
            pass

    def call_later(self, delay, callback):
        handle = next(self._seq)
        heapq.heappush(self._timers, (time.monotonic() + max(0.0, delay), handle, callback))
        return handle

    def cancel(self, handle):
        self._cancelled.add(handle)

    def stop(self):
        self.running = False

    def run(self):
        self.running = True
        while self.running:
            timeout = None
            if self._timers:
                timeout = max(0.0, self._timers[0][0] - time.monotonic())
            for key, mask in self.sel.select(timeout):
                # An earlier callback of this round may have dropped or changed the watch.
                for slot, bit in ((0, selectors.EVENT_READ), (1, selectors.EVENT_WRITE)):
                    callbacks = self._callbacks(key.fileobj) if mask & bit else None
                    if callbacks and callbacks[slot]:
                        callbacks[slot](key.fileobj)
                    if not self.running:
                        return
            now = time.monotonic()
            while self._timers and self._timers[0][0] <= now and self.running:
                _, handle, callback = heapq.heappop(self._timers)
                if handle in self._cancelled:
                    self._cancelled.discard(handle)
                    continue
                callback()


def read_stdin_chunk():
    """Reads what stdin holds; b"" at EOF."""
    try:
        return os.read(sys.stdin.fileno(), 65536)
    except InterruptedError:
        return None
    except OSError:
        return b""


class BadCommand(Exception):
    """A control command with missing or wrong arguments."""


class CommandReader:
    """Reads JSON command lines from stdin and calls self.cmd_<name>(cmd) for each.

    The peer provides self.ctl (Control), self.loop (Loop) and self.stdin_lines (LineSplitter).
    """

    def on_stdin(self, _):
        chunk = read_stdin_chunk()
        if chunk is None:
            return
        if not chunk:
            self.ctl.log("stdin closed: exiting")
            self.loop.stop()
            return
        lines, overlong = self.stdin_lines.feed(chunk)
        for _ in range(overlong):
            self.ctl.error("command line too long: dropped")
        for line in lines:
            if line:
                self.run_line(line)
            if not self.loop.running:
                return

    def run_line(self, line):
        try:
            cmd = json.loads(line)
        except ValueError as e:
            self.ctl.error("not JSON (%s): %.200s", e, line)
            return
        if not isinstance(cmd, dict) or not isinstance(cmd.get("cmd"), str):
            self.ctl.error('not a command object with a "cmd" string: %.200s', line)
            return
        name = cmd["cmd"]
        handler = getattr(self, "cmd_" + name, None) if name.isidentifier() else None
        if handler is None:
            self.ctl.error("unknown command %.80s", name)
            return
        try:
            handler(cmd)
        except BadCommand as e:
            self.ctl.error("%s: %s", name, e)
        except (ValueError, TypeError, OverflowError) as e:
            self.ctl.error("%s: bad arguments: %s", name, e)



def run_peer(name, make_peer):
    """Runs a peer until stdin closes, "quit" or SIGTERM; returns the process exit code.

    make_peer(ctl, loop) builds the peer, which offers open() -> bool and shutdown().
    """
    ctl = Control(name)

    def on_term(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, on_term)
    loop = Loop()
    peer = make_peer(ctl, loop)
    try:
        if not peer.open():
            return 2
        loop.run()
    except KeyboardInterrupt:
        pass
    finally:
        peer.shutdown()
    return 0
