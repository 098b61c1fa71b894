#!/usr/bin/env python3
"""FTP server for the log-upload tests: Debian's pyftpdlib with one account.

Driven like the other test peers: JSON events on stdout ("ready", "command",
"stored", "incomplete", "connected" and "closed" as a client's control connection
begins and ends),
{"cmd":"quit"} (or EOF) on stdin ends it.
"""

import argparse
import json
import os
import sys
import threading
import time

sys.dont_write_bytecode = True

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError:
    # Debian's package lives with Debian's interpreter.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

_out_lock = threading.Lock()


def emit(event, **fields):
    fields = dict(event=event, t=time.monotonic(), **fields)
    with _out_lock:
        sys.stdout.write(json.dumps(fields) + "\n")
        sys.stdout.flush()


def main(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port", type=int, default=21)
    p.add_argument("--root", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--perm", default="elrw",
                   help="pyftpdlib permissions of the account (without 'w': every STOR refused)")
    p.add_argument("--refuse-help", action="store_true",
                   help="answer HELP with 502, as servers without it do")
    args = p.parse_args(argv)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm=args.perm)

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            # The password is never reported.
            emit("command", cmd=cmd, arg=(arg if cmd != "PASS" else "***"))
            FTPHandler.pre_process_command(self, line, cmd, arg)

        def ftp_HELP(self, line):
            if args.refuse_help:
                self.respond("502 Command not implemented.")
            else:
                FTPHandler.ftp_HELP(self, line)

        def on_login(self, username):
            emit("login", user=username)

        def on_file_received(self, file):
            emit("stored", path=os.path.relpath(file, args.root), size=os.path.getsize(file))

        def on_incomplete_file_received(self, file):
            emit("incomplete", path=os.path.relpath(file, args.root))

        def on_connect(self):
            emit("connected")

        def on_disconnect(self):
            emit("closed")

    Handler.authorizer = authorizer
    Handler.banner = "vxftpd ready."
    server = FTPServer((args.bind, args.port), Handler)

    def read_stdin():
        for line in sys.stdin:
            try:
                cmd = json.loads(line)
            except ValueError:
                continue
            if isinstance(cmd, dict) and cmd.get("cmd") == "quit":
                break
        sys.stdout.flush()
        os._exit(0)

    threading.Thread(target=read_stdin, daemon=True).start()
    emit("ready", port=server.address[1], bind=args.bind)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main(sys.argv[1:])
