#!/usr/bin/env python3
"""first_byte.py cmd -- CMD ARGS...   |   first_byte.py url http://127.0.0.1:PORT/PATH

Prints the milliseconds from the start to the first byte of CMD's standard output, or to the first
byte of the URL's response body (after the reply head), then stops CMD or hangs up. Standard
library only; loopback HTTP/1.1 only.
"""
import socket
import subprocess
import sys
import time
from urllib.parse import urlsplit


def command_first_byte(cmd):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, bufsize=0)
    first = proc.stdout.read(1)
    elapsed = time.monotonic() - start
    proc.kill()
    proc.wait()
    return elapsed if first else None


def url_first_byte(url):
    parts = urlsplit(url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    start = time.monotonic()
    with socket.create_connection((parts.hostname, parts.port)) as conn:
        conn.sendall(f"GET {target} HTTP/1.1\r\nHost: {parts.hostname}\r\n\r\n".encode())
        received = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return None
            received += chunk
            head_end = received.find(b"\r\n\r\n")
            if head_end >= 0 and len(received) > head_end + 4:
                return time.monotonic() - start


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "cmd" and sys.argv[2] == "--":
        elapsed = command_first_byte(sys.argv[3:])
    elif len(sys.argv) == 3 and sys.argv[1] == "url":
        elapsed = url_first_byte(sys.argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    if elapsed is None:
        print("no output", file=sys.stderr)
        return 1
    print(f"{elapsed * 1000:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
