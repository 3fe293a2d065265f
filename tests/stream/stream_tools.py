#!/usr/bin/env python3
"""Helpers of the live stream's tests (stream_race.sh), with the standard library only.

  stream_tools.py images FILE.rec                 count and last time of a recording's images
  stream_tools.py final FILE.rec OUT              writes the recording's last image to OUT
  stream_tools.py same-images SENT.rec GOT.rec [--tail]
      GOT holds exactly SENT's images at SENT's times, in order: all of them, or with --tail a
      run of them that ends with SENT's last (a receiver that joined late or started again)
  stream_tools.py in-order SENT.rec GOT.rec
      every image GOT holds is one of SENT's, in SENT's order (a receiver that lost messages and
      waited for a whole image: nothing it wrote was an image the sender never had)
  stream_tools.py stuck-client PORT READY_FILE   a stream client that reads its handshake, then nothing
  stream_tools.py bad-sender PORT CASE READY_FILE
      a sender that serves one connection: a good header and whole image of the demo block, then
      CASE: garbage (a frame of random bytes), truncated (a record cut short), other-block (a
      header of a block no receiver may create), cut (the connection ends inside a frame)
"""

import base64
import hashlib
import os
import socket
import struct
import sys
import time

MAGIC = b"HVREC\r\n\x1a"
KESTRO = b"Local\\HVKestro"
KESTRO_SIZE = 11561


def varint(data, at):
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, at


def put_varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def play(path):
    """The images of a recording, as (microseconds, bytes), checked against its end record."""
    data = open(path, "rb").read()
    if data[:8] != MAGIC:
        raise SystemExit(f"{path}: not a recording")
    size = struct.unpack_from("<I", data, 10)[0]
    name_length = data[22]
    at = 23 + name_length
    image = bytearray(size)
    clock = 0
    images = []
    while True:
        tag = data[at]
        at += 1
        delta, at = varint(data, at)
        clock += delta
        if tag == ord("E"):
            count, at = varint(data, at)
            if count != len(images) or at + 4 != len(data):
                raise SystemExit(f"{path}: end record counts {count} images of {len(images)}")
            return images
        if tag != ord("D"):
            raise SystemExit(f"{path}: record type {tag} at byte {at - 1}")
        ranges, at = varint(data, at)
        end = 0
        for _ in range(ranges):
            gap, at = varint(data, at)
            length, at = varint(data, at)
            start = end + gap
            image[start:start + length] = data[at:at + length]
            at += length
            end = start + length
        images.append((clock, bytes(image)))


def same_images(sent_path, got_path, tail):
    sent, got = play(sent_path), play(got_path)
    if not got:
        raise SystemExit(f"{got_path}: no image")
    first = 0
    if tail:
        # The receiver's first image is the sender's whole image at that moment.
        matches = [i for i, (micros, image) in enumerate(sent) if image == got[0][1] and len(sent) - i == len(got)]
        if not matches:
            raise SystemExit(f"{got_path}: {len(got)} images, and no run of as many sent images ends the sending and starts with its first")
        first = matches[0]
    expected = sent[first:]
    if len(expected) != len(got):
        raise SystemExit(f"{got_path}: {len(got)} images, the sender sent {len(expected)} from that point")
    for index, ((sent_micros, sent_image), (got_micros, got_image)) in enumerate(zip(expected, got)):
        if sent_image != got_image:
            raise SystemExit(f"{got_path}: image {index} differs from the one sent")
        if got_micros != sent_micros:
            raise SystemExit(f"{got_path}: image {index} at {got_micros} us, sent at {sent_micros} us")
    print(f"{got_path}: {len(got)} images, each as sent, in order (from sent image {first} of {len(sent)})")


def in_order(sent_path, got_path):
    sent, got = play(sent_path), play(got_path)
    if not got:
        raise SystemExit(f"{got_path}: no image")
    where = {}
    for index, (_, image) in enumerate(sent):
        where.setdefault(image, []).append(index)
    at = -1
    for index, (_, image) in enumerate(got):
        later = [i for i in where.get(image, []) if i > at]
        if not later:
            raise SystemExit(f"{got_path}: image {index} of {len(got)} is no image the sender sent after its image {at}")
        at = later[0]
    print(f"{got_path}: {len(got)} images, each one the sender sent, in order (of {len(sent)})")


def ws_accept_key(key):
    return base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest()).decode()


def read_request(connection):
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = connection.recv(4096)
        if not chunk:
            raise SystemExit("the client went away during its handshake")
        request += chunk
    return request


def frame(payload, opcode=2):
    length = len(payload)
    if length < 126:
        head = struct.pack("!BB", 0x80 | opcode, length)
    elif length < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 126, length)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, length)
    return head + payload


def kestro_header():
    return MAGIC + struct.pack("<HIqB", 1, KESTRO_SIZE, 1_700_000_000_000_000, len(KESTRO)) + KESTRO


def whole_image_record():
    # updateCount 0x01020304 and a marker at the block's last bytes.
    return b"D" + put_varint(1000) + put_varint(2) + put_varint(1) + put_varint(4) + b"\x04\x03\x02\x01" + \
        put_varint(KESTRO_SIZE - 4 - 5) + put_varint(4) + b"LAST"


def bad_sender(port, case, ready):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    listener.settimeout(60)
    open(ready, "w").close()
    connection, _ = listener.accept()
    request = read_request(connection)
    key = [line.split(b":", 1)[1].strip() for line in request.split(b"\r\n") if line.lower().startswith(b"sec-websocket-key:")][0]
    connection.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       b"Sec-WebSocket-Accept: " + ws_accept_key(key).encode() + b"\r\n\r\n")
    connection.sendall(frame(kestro_header()) + frame(whole_image_record()))
    time.sleep(0.5)
    if case == "garbage":
        connection.sendall(frame(bytes([0x44]) + os.urandom(200)))
    elif case == "truncated":
        connection.sendall(frame(b"D" + put_varint(5) + put_varint(1) + put_varint(0) + put_varint(10) + b"abc"))
    elif case == "other-block":
        name = b"Local\\Elsewhere"
        connection.sendall(frame(MAGIC + struct.pack("<HIqB", 1, 4096, 0, len(name)) + name))
    elif case == "cut":
        connection.sendall(frame(b"D" + bytes(300))[:40])
        connection.shutdown(socket.SHUT_RDWR)
    else:
        raise SystemExit(f"no case {case}")
    time.sleep(2)
    connection.close()


def stuck_client(port, ready):
    client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    client.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16))
    client.sendall(b"GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
    response = b""
    while b"\r\n\r\n" not in response:
        response += client.recv(1)
    if b" 101 " not in response.split(b"\r\n")[0]:
        raise SystemExit(f"stuck client: refused: {response!r}")
    open(ready, "w").close()
    time.sleep(3600)  # reads nothing more until it is killed


def main(args):
    if args[:1] == ["images"] and len(args) == 2:
        images = play(args[1])
        print(len(images), images[-1][0] if images else 0)
    elif args[:1] == ["final"] and len(args) == 3:
        open(args[2], "wb").write(play(args[1])[-1][1])
    elif args[:1] == ["same-images"] and len(args) in (3, 4):
        same_images(args[1], args[2], args[3:] == ["--tail"])
    elif args[:1] == ["in-order"] and len(args) == 3:
        in_order(args[1], args[2])
    elif args[:1] == ["stuck-client"] and len(args) == 3:
        stuck_client(int(args[1]), args[2])
    elif args[:1] == ["bad-sender"] and len(args) == 4:
        bad_sender(int(args[1]), args[2], args[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
