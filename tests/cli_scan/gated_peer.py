#!/usr/bin/python3
"""An independent Modbus meter at a rate of its own: Debian's python3-pymodbus
(tests/cli_establish/modbus_peer.py) answers on one pseudo-terminal, and this
script relays to it from a second one, the program's, only what the program
sends at the meter's rate (read from the program's line settings), as a meter
at another rate would hear only noise. A pseudo-terminal keeps no parity, so
the parity the peer "runs" is what its register 76 says.

    gated_peer.py --link PATH --baud RATE -- MODBUS_PEER_ARGS...

Prints "ready" once PATH names the program's side and the peer is serving.
"""
import argparse
import os
import select
import signal
import subprocess
import sys
import termios
import tty

SPEEDS = {getattr(termios, "B%d" % r): r for r in
          (300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--link", required=True)
    p.add_argument("--baud", type=int, required=True)
    p.add_argument("rest", nargs=argparse.REMAINDER)
    a = p.parse_args()
    # The test ends this relay with SIGTERM: leave through the finally below,
    # so the pymodbus peer it started ends with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    rest = [x for x in a.rest if x != "--"]

    prog_m, prog_s = os.openpty()   # the program's side
    peer_m, peer_s = os.openpty()   # pymodbus's side
    for fd in (prog_s, peer_s):
        tty.setraw(fd)
    if os.path.lexists(a.link):
        os.unlink(a.link)
    os.symlink(os.ttyname(prog_s), a.link)

    here = os.path.dirname(os.path.abspath(__file__))
    peer = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(here, "..", "cli_establish", "modbus_peer.py"),
         "--port", os.ttyname(peer_s)] + rest, stdout=subprocess.PIPE)
    line = peer.stdout.readline().decode().strip()
    if line != "ready":
        sys.exit("peer did not start")
    print("ready", flush=True)
    try:
        while True:
            r, _, _ = select.select([prog_m, peer_m], [], [], 0.5)
            if prog_m in r:
                data = os.read(prog_m, 4096)
                speed = SPEEDS.get(termios.tcgetattr(prog_s)[5], 0)
                if speed == a.baud:
                    os.write(peer_m, data)
            if peer_m in r:
                os.write(prog_m, os.read(peer_m, 4096))
    finally:
        peer.terminate()
        os.unlink(a.link)


if __name__ == "__main__":
    main()
