#!/usr/bin/env python3
"""Simulated box and phone together on one address, for running by hand beside the program.

Starts vxphone.py, then vxbox.py announcing the phone's ports to every link, relays their
events on stdout (each with "from": "box" or "phone") and passes JSON commands from stdin on
to one of them by their "to" field ("phone" when absent; "quit" goes to both).

  python3 tests/peers/vxsim.py [--bind ADDR] [--name NAME] [--streams DIR] [phone options]

Options this launcher does not know are handed to vxphone.py (see vxphone.py --help).
"""

import argparse
import json
import os
import select
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from vxcontrol import Control, LineSplitter, Loop, read_stdin_chunk  # noqa: E402

START_TIMEOUT = 20.0
PORTRAIT = "bars-360x640.h264"
LANDSCAPE = "bars-640x360.h264"


class Child:
    def __init__(self, name, argv):
        self.name = name
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines = LineSplitter()
        self.pending = []

    def read_events(self):
        """Events now readable; None at EOF."""
        try:
            data = os.read(self.proc.stdout.fileno(), 65536)
        except InterruptedError:
            return []
        except OSError:
            data = b""
        if not data:
            return None
        lines, _ = self.lines.feed(data)
        events = []
        for line in lines:
            try:
                event = json.loads(line)
            except ValueError:
                sys.stderr.write("%s: %s\n" % (self.name, line))
                continue
            if isinstance(event, dict):
                events.append(event)
        return events

    def wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], deadline - time.monotonic())
            if not ready:
                break
            events = self.read_events()
            if events is None:
                return None
            for i, event in enumerate(events):
                if event.get("event") == "ready":
                    self.pending = events[i + 1:]
                    return event
        return None

    def send(self, cmd):
        try:
            self.proc.stdin.write((json.dumps(cmd) + "\n").encode("utf-8"))
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            pass

    def stop(self):
        if self.proc.poll() is None:
            self.send({"cmd": "quit"})
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                self.proc.terminate()
                try:
                    self.proc.wait(2)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()


def parse_args(argv):
    p = argparse.ArgumentParser(
        description="Simulated box and phone on one address, driven by JSON lines on stdin "
                    '(each with "to": "box" or "phone"). Unknown options go to vxphone.py.')
    p.add_argument("--bind", default="0.0.0.0", help="address of both (default 0.0.0.0)")
    p.add_argument("--name", default="VexorinSim", help="box name (default VexorinSim)")
    p.add_argument("--link-port", type=int, default=0, help="box link port (default any)")
    p.add_argument("--ssdp-port", type=int, default=1900, help="discovery port (default 1900)")
    p.add_argument("--no-ssdp", action="store_true", help="do not answer searches")
    p.add_argument("--streams", metavar="DIR",
                   default=os.path.join(os.environ.get("XDG_CACHE_HOME") or
                                        os.path.expanduser("~/.cache"), "vxsim-streams"),
                   help="where make-streams.sh puts the streams (default ~/.cache/vxsim-streams)")
    return p.parse_known_args(argv)


def main(argv):
    args, phone_args = parse_args(argv)
    ctl = Control("vxsim")
    if "--stream" not in phone_args:
        maker = os.path.join(HERE, "make-streams.sh")
        if subprocess.call([maker, args.streams]) != 0:
            ctl.error("make-streams.sh failed")
            return 2
        phone_args += ["--stream", os.path.join(args.streams, PORTRAIT),
                       "--rotated-stream", os.path.join(args.streams, LANDSCAPE)]

    def on_term(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, on_term)
    children = []
    try:
        phone = Child("phone", [sys.executable, os.path.join(HERE, "vxphone.py"),
                                "--bind", args.bind] + phone_args)
        children.append(phone)
        phone_ready = phone.wait_ready(START_TIMEOUT)
        if phone_ready is None:
            ctl.error("the phone did not start")
            return 2
        ports = ",".join(str(phone_ready[k]) for k in (
            "cmd_port", "video_port", "text_port", "app_port", "touch_port", "audio_port"))
        box_argv = [sys.executable, os.path.join(HERE, "vxbox.py"), "--bind", args.bind,
                    "--name", args.name, "--link-port", str(args.link_port),
                    "--ssdp-port", str(args.ssdp_port), "--phone-ports", ports]
        if args.no_ssdp:
            box_argv.append("--no-ssdp")
        box = Child("box", box_argv)
        children.append(box)
        box_ready = box.wait_ready(START_TIMEOUT)
        if box_ready is None:
            ctl.error("the box did not start")
            return 2
        ctl.log("box link port %d, discovery %s; phone ports %s on %s",
                box_ready["link_port"], box_ready.get("ssdp_port"), ports, args.bind)
        ctl.emit("ready", box=box_ready, phone=phone_ready)
        return relay(ctl, phone, box)
    except KeyboardInterrupt:
        return 0
    finally:
        for child in reversed(children):
            child.stop()


def relay(ctl, phone, box):
    loop = Loop()
    children = {"phone": phone, "box": box}
    stdin_lines = LineSplitter()

    def emit(child, event):
        # The child's own "t" is kept: both read the same monotonic clock.
        name = event.pop("event", "?")
        ctl.emit(name, **dict(event, **{"from": child.name}))

    def on_child(child):
        events = child.read_events()
        if events is None:
            ctl.log("%s ended", child.name)
            loop.stop()
            return
        for event in events:
            emit(child, event)

    def on_stdin(_):
        chunk = read_stdin_chunk()
        if chunk is None:
            return
        if not chunk:
            loop.stop()
            return
        lines, _ = stdin_lines.feed(chunk)
        for line in lines:
            if not line:
                continue
            try:
                cmd = json.loads(line)
            except ValueError as e:
                ctl.error("not JSON (%s): %.200s", e, line)
                continue
            if not isinstance(cmd, dict):
                ctl.error("not a command object: %.200s", line)
                continue
            to = cmd.pop("to", "phone")
            if cmd.get("cmd") == "quit":
                loop.stop()
                return
            if to not in children:
                ctl.error('"to" must be "phone" or "box"')
                continue
            children[to].send(cmd)

    for child in (phone, box):
        for event in child.pending:
            emit(child, event)
        loop.add_reader(child.proc.stdout, lambda _, c=child: on_child(c))
    loop.add_reader(sys.stdin, on_stdin)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
