#!/usr/bin/env python3
"""A stand-in memory feeder for the demux tests.

Listens on 127.0.0.1 (a free port), runs the program given after "--" with
the port appended to its arguments, and answers its requests from a memory
image (every connection the program makes, each counting its own requests). Afterwards it prints what it received and how the program ended:

  version <L> <hex of the L bytes>
  request aid=<n> uniq=<n> pad=<n> addr=0x<x> size=0x<x>
  program-output <one line per line the program wrote>
  program-exit <status>

Options:
  --region AID:UNIQ:ADDR:HEX   memory at ADDR (hex) of address space AID/UNIQ
  --pattern AID:UNIQ:ADDR:SIZE memory whose byte i is (7 * i + 3) mod 256
  --zero N                     answer request N (from 1) with length 0
  --size N=K                   answer request N with K bytes (of 0xEE)
  --length N=K                 answer request N with the length word K and
                               only the bytes the image has (a lying length)
  --version-length K           the version reply's length word is K
  --close N                    close the connection instead of answering N
  --fail-at ADDR:N             answer the Nth request (from 1, on each
                               connection) for address ADDR (hex) with
                               length 0, as a read the target refused
  --flip-at ADDR:N             answer it with every bit of its bytes
                               inverted, as a read that returned other
                               bytes
  --split                      send replies one byte at a time
  --merge K                    hold replies until K requests are in, then
                               send them in one write
  --version-reply TEXT         the version reply (default {"Version":1})
  --delay MS                   hold each memory reply MS milliseconds, so
                               that requests the debugger sends meanwhile
                               arrive while the program waits for it
  --hold N[:MS]                hold the reply to request N (from 1, on each
                               connection) until that connection's next
                               request has come in, then send it first (at
                               most MS ms, 5000 when not given: a program
                               that waits for it gets it)
  --stall C:N[:MS]             on the program's connection C (from 1), the
                               reply to request N and every later one wait
                               until MS ms after request N came in, whatever
                               else comes; without MS they never come.
                               N 0 is the version request (its reply,
                               then every memory reply). Given again for
                               another connection
  --cut C:N:HOW               on the program's connection C (from 1),
                               request N gets no reply: the connection ends
                               there, closed ("fin") or reset ("rst")
  --cut-reached PATH           create PATH once that request has come in
  --cut-when PATH              end the connection only once PATH exists
                               (the request stays unanswered meanwhile)
  --cut-done PATH              create PATH once the connection has ended
  --image PATH                 memory from a "memory.img" of
                               tools/gen_demux_scenario.py: a region of
                               address space 2^64 - 1 answers every address
                               space; uniquifiers are not compared.
                               Given again, the program's second
                               connection is served the second image, and
                               so on (the last one serves every further
                               connection)
Reads that the image does not cover are answered with length 0.
"""
import argparse
import os
import select
import socket
import struct
import subprocess
import sys
import threading
import time


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("--region", action="append", default=[])
    ap.add_argument("--pattern", action="append", default=[])
    ap.add_argument("--zero", action="append", type=int, default=[])
    ap.add_argument("--size", action="append", default=[])
    ap.add_argument("--length", action="append", default=[])
    ap.add_argument("--version-length", type=lambda t: int(t, 0), default=-1)
    ap.add_argument("--close", type=int, default=0)
    ap.add_argument("--fail-at", action="append", default=[])
    ap.add_argument("--flip-at", action="append", default=[])
    ap.add_argument("--split", action="store_true")
    ap.add_argument("--merge", type=int, default=0)
    ap.add_argument("--version-reply", default='{"Version":1}')
    ap.add_argument("--image", action="append", default=[])
    ap.add_argument("--delay", type=int, default=0)
    ap.add_argument("--hold", default="0")
    ap.add_argument("--stall", action="append", default=[])
    ap.add_argument("--cut", default="")
    ap.add_argument("--cut-reached", default="")
    ap.add_argument("--cut-when", default="")
    ap.add_argument("--cut-done", default="")
    ap.add_argument("program", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    if a.program and a.program[0] == "--":
        a.program = a.program[1:]
    return a


def touch(path):
    with open(path, "ab"):
        pass


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


EVERY_ADDRESS_SPACE = 0xFFFFFFFFFFFFFFFF


def read_image(path):
    """The regions (aid, address, bytes) of a memory image: "VTIMAGE1",
    then per region a u64 aid, a u64 address, a u32 length and the bytes,
    all little-endian."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"VTIMAGE1":
        sys.exit("fake_feeder: not a memory image: " + path)
    regions = []
    at = 8
    while at < len(data):
        if len(data) - at < 20:
            sys.exit("fake_feeder: truncated region header in " + path)
        aid, addr, n = struct.unpack_from("<QQI", data, at)
        at += 20
        if n > len(data) - at:
            sys.exit("fake_feeder: truncated region in " + path)
        regions.append((aid, addr, data[at:at + n]))
        at += n
    return regions


class Feeder:
    def __init__(self, args):
        self.args = args
        self.regions = []
        for r in args.region:
            aid, uniq, addr, hexbytes = r.split(":")
            self.regions.append((int(aid), int(uniq), int(addr, 16),
                                 bytes.fromhex(hexbytes)))
        for r in args.pattern:
            aid, uniq, addr, size = r.split(":")
            data = bytes((7 * i + 3) % 256 for i in range(int(size, 16)))
            self.regions.append((int(aid), int(uniq), int(addr, 16), data))
        self.images = [read_image(path) for path in args.image] or [[]]
        self.sizes = {}
        for s in args.size:
            n, k = s.split("=")
            self.sizes[int(n)] = int(k, 0)
        self.lengths = {}
        for s in args.length:
            n, k = s.split("=")
            self.lengths[int(n)] = int(k, 0)
        # (address, n) -> what to do to the nth request for that address.
        self.spoiled = {}
        for spec, how in [(s, "fail") for s in args.fail_at] + \
                [(s, "flip") for s in args.flip_at]:
            addr, n = spec.split(":")
            self.spoiled[(int(addr, 16), int(n))] = how
        self.log = []
        hold, _, ms = args.hold.partition(":")
        self.hold = int(hold)
        self.hold_seconds = int(ms) / 1000.0 if ms else 5.0
        # connection index from 0 -> (connection index, request (0: the
        # version request), seconds or None for never)
        self.stalls = {}
        for spec in args.stall:
            parts = spec.split(":")
            self.stalls[int(parts[0]) - 1] = (
                int(parts[0]) - 1, int(parts[1]),
                int(parts[2]) / 1000.0 if len(parts) > 2 else None)
        # (connection index from 0, request, reset instead of close)
        self.cut = None
        if args.cut:
            conn, request, how = args.cut.split(":")
            if how not in ("fin", "rst"):
                sys.exit("fake_feeder: --cut ends with fin or rst, not " + how)
            self.cut = (int(conn) - 1, int(request), how == "rst")

    def lookup(self, aid, uniq, addr, size, image):
        for raid, runiq, raddr, data in self.regions:
            if raid == aid and runiq == uniq and raddr <= addr and \
                    addr + size <= raddr + len(data):
                return data[addr - raddr:addr - raddr + size]
        for raid, raddr, data in image:
            if (raid == EVERY_ADDRESS_SPACE or raid == aid) and raddr <= addr and \
                    addr + size <= raddr + len(data):
                return data[addr - raddr:addr - raddr + size]
        return b""

    def send(self, conn, data):
        if self.args.split:
            for i in range(len(data)):
                conn.sendall(data[i:i + 1])
                time.sleep(0.002)
        else:
            conn.sendall(data)

    def end_connection(self, conn, reset):
        """Ends the connection at a request, as --cut says."""
        if self.args.cut_reached:
            touch(self.args.cut_reached)
        while self.args.cut_when and not os.path.exists(self.args.cut_when):
            time.sleep(0.005)
        if reset:
            # A close with a zero linger time resets the connection.
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                            struct.pack("ii", 1, 0))
            conn.close()
            if self.args.cut_done:
                touch(self.args.cut_done)
            return
        # The program's end of stream; a close now would reset the
        # connection instead when requests are still unread, so they are
        # read (and dropped) until the program closes its end.
        conn.shutdown(socket.SHUT_WR)
        if self.args.cut_done:
            touch(self.args.cut_done)
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass
        conn.close()

    def serve(self, conn, index):
        image = self.images[min(index, len(self.images) - 1)]
        count = 0
        # Requests so far for each address (--fail-at, --flip-at).
        seen = {}
        held = b""
        # The reply --hold keeps back, and until when at the latest.
        kept = None
        kept_until = 0.0
        stall = self.stalls.get(index)
        # The replies --stall keeps back, and until when (None: for ever).
        stalled = b""
        stalled_until = None
        while True:
            if stalled_until is not None:
                ready, _, _ = select.select([conn], [], [],
                                            max(0.0, stalled_until - time.time()))
                if not ready:
                    self.send(conn, stalled)
                    stalled = b""
                    stall = None
                    stalled_until = None
            if kept is not None:
                ready, _, _ = select.select([conn], [], [],
                                            max(0.0, kept_until - time.time()))
                if not ready:
                    self.send(conn, kept)
                    kept = None
            frame = recv_exact(conn, 32)
            if frame is None:
                break
            aid, uniq, pad, addr, size = struct.unpack("<QIIQQ", frame)
            if frame == bytes(32):
                (length,) = struct.unpack("<H", recv_exact(conn, 2))
                text = recv_exact(conn, length)
                self.log.append("version %d %s" % (length, text.hex()))
                reply = self.args.version_reply.encode()
                length = len(reply)
                if self.args.version_length >= 0:
                    length = self.args.version_length
                if stall is not None and stall[1] == 0:
                    if stall[2] is not None:
                        stalled_until = time.time() + stall[2]
                    stalled += struct.pack("<I", length) + reply
                    continue
                self.send(conn, struct.pack("<I", length) + reply)
                continue
            count += 1
            self.log.append("request aid=%d uniq=%d pad=%d addr=0x%x size=0x%x"
                            % (aid, uniq, pad, addr, size))
            if count == self.args.close:
                conn.close()
                return
            if self.cut and self.cut[0] == index and self.cut[1] == count:
                self.end_connection(conn, self.cut[2])
                return
            if count in self.args.zero:
                data = b""
            elif count in self.sizes:
                data = b"\xee" * self.sizes[count]
            else:
                data = self.lookup(aid, uniq, addr, size, image)
            seen[addr] = seen.get(addr, 0) + 1
            how = self.spoiled.get((addr, seen[addr]))
            if how == "fail":
                data = b""
            elif how == "flip":
                data = bytes(b ^ 0xFF for b in data)
            held += struct.pack("<I", self.lengths.get(count, len(data))) + data
            if stall is not None and count >= stall[1]:
                if count == stall[1] and stall[2] is not None:
                    stalled_until = time.time() + stall[2]
                stalled += held
                held = b""
                continue
            if count == self.hold:
                kept = held
                kept_until = time.time() + self.hold_seconds
                held = b""
                continue
            if self.args.merge and count < self.args.merge:
                continue
            if self.args.delay:
                time.sleep(self.args.delay / 1000.0)
            if kept is not None:
                held = kept + held
                kept = None
            self.send(conn, held)
            held = b""
        conn.close()


def main():
    args = parse_args()
    feeder = Feeder(args)
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(1)
    port = lsock.getsockname()[1]
    proc = subprocess.Popen(args.program + [str(port)], stdout=subprocess.PIPE)

    def serve(conn, index):
        conn.settimeout(60)
        try:
            feeder.serve(conn, index)
        except OSError:
            pass

    # Each debugger connection of the program connects once; the
    # connections are served the images in the order they come.
    def accept():
        lsock.settimeout(60)
        index = 0
        while True:
            try:
                conn, _ = lsock.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn, index), daemon=True).start()
            index += 1

    server = threading.Thread(target=accept, daemon=True)
    server.start()
    out, _ = proc.communicate(timeout=120)
    # Ends a wait for a program that never connected.
    try:
        lsock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    lsock.close()
    server.join(5)
    for line in feeder.log:
        print(line)
    for line in out.decode(errors="replace").splitlines():
        print("program-output " + line)
    print("program-exit %d" % (proc.returncode & 0xFF))
    return 0


if __name__ == "__main__":
    sys.exit(main())
