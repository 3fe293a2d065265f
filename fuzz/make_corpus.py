#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/<target>/corpus/ (the files are
committed). Each seed is a well-formed case of the input layout its target documents, so the
fuzzer starts from the interesting paths instead of searching for them. Files whose bytes are
already right are left alone.

Usage: make_corpus.py [--check]
  --check  write nothing; list every seed that differs from what this script makes, exit 1 if any
"""

import math
import pathlib
import struct
import zlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent
CAPACITY = 65527

SEEDS = {}  # path -> bytes, in the order made


def write(target, name, data):
    SEEDS[ROOT / target / "corpus" / name] = bytes(data)


def frame(kind, payload, length=None):
    length = len(payload) if length is None else length
    return bytes([kind, 0]) + struct.pack("<H", length) + payload


MARKER = bytes([255, 0, 0, 0])


def drain(mode, read, write_word, content, fill=0, player=3, now=1_000_000_000):
    return struct.pack("<BiiBBq", mode, read, write_word, fill, player, now) + content


def sample0(sample_id, time):
    return struct.pack("<I", sample_id) + bytes(8) + struct.pack("<d", time)


def sample1(vx, vy, vz, yaw=0.0, pitch=0.0, roll=0.0):
    return bytes(16) + struct.pack("<6f", vx, vy, vz, yaw, pitch, roll) + bytes(76 - 40)


def weekend(at_track, track):
    body = bytes([at_track]) + track.encode().ljust(68, b"\0") + b"race".ljust(64, b"\0") + b"opt".ljust(32, b"\0")
    return body


def session(num, cookie, state):
    return struct.pack("<ii", num, cookie) + bytes(4) + struct.pack("<i", state) + bytes(16)


def driver(car, name):
    return bytes(4) + struct.pack("<I", car) + bytes(8) + name.encode().ljust(96, b"\0")


def lap(car, number, flags, time):
    return struct.pack("<IIB", car, number, flags) + bytes(3) + struct.pack("<d", time)


def car_entries(indices):
    return b"".join(struct.pack("<I", i) + bytes(40) for i in indices)


def drain_seeds():
    # A data message, a marker, then an event: one sample and one event.
    basic = frame(0, sample0(1, 10.0)) + MARKER + frame(128, weekend(1, "Ring"))
    write("drain", "sample-then-event", drain(0, 0, 0, basic))
    # The same read from just before the end of the storage: headers and payloads wrap.
    write("drain", "wrapping", drain(0b1000, 5, 0, basic))
    # The largest stored slot, one byte too long (skipped), a message of a kind without a slot.
    sizes = frame(65, car_entries(range(48))) + frame(65, bytes(2113)) + frame(7, bytes(10)) + frame(7, b"") + MARKER
    write("drain", "slot-capacities", drain(0, 100, 0, sizes))
    # Events without slots, with and without payload; session, driver and lap events.
    events = (frame(140, b"") + frame(140, b"abc") + frame(135, session(1, 77, 2)) + frame(133, driver(3, "Ann"))
              + frame(136, lap(3, 0, 0, 80.5)) + frame(136, lap(3, 1, 0, 162.25)) + frame(134, struct.pack("<I", 3))
              + frame(129, b"\1") + frame(130, b"\1") + frame(128, weekend(0, "")))
    write("drain", "events", drain(0, 0, 0, events, player=3))
    # Two samples with the same id: the acceleration step runs.
    motion = (frame(0, sample0(9, 1.0)) + frame(1, sample1(10, 0, 0)) + MARKER
              + frame(0, sample0(9, 1.01)) + frame(1, sample1(11, 0, 0, 0.5, 0.1, -0.2)) + MARKER)
    write("drain", "motion", drain(0, 0, 0, motion))
    # Indices outside the storage, as a corrupted view could hold them.
    write("drain", "bad-read-index", drain(0b0100, -1, 0, basic))
    write("drain", "bad-write-index", drain(0b0001, 0, CAPACITY + 3, basic))
    # A header that announces more than the ring can ever hold, with the overrun flag raised.
    write("drain", "never-fits", drain(0b10000, 0, 0, frame(3, b"", 0xFFFF) + frame(3, bytes(64)) + MARKER))
    # A message whose payload is still to come, and a write index a little past the contents.
    write("drain", "incomplete", drain(0, 0, 0, frame(2, bytes(64))[:30]))
    write("drain", "write-past-contents", drain(0b0011, 0, 17, basic, fill=0x80))


def op_store(kind, payload):
    return bytes([0, kind]) + struct.pack("<H", len(payload)) + payload


def op_sample(step_ns, clear=1):
    return bytes([1]) + struct.pack("<qB", step_ns, clear)


def op_event(kind, player=3):
    return bytes([2, (kind - 128) % 127, player])


def op_sampler(raw, vector, matrix, now, base, paused=0):
    return bytes([3]) + struct.pack("<13f", raw, *vector, *matrix) + struct.pack("<qqB", now, base, paused)


def op_player(byte):
    return bytes([4, byte])


def handler_seeds():
    identity = (1, 0, 0, 0, 1, 0, 0, 0, 1)
    write("handlers", "sample-motion",
          op_store(0, sample0(4, 2.0)) + op_store(1, sample1(3, 4, 0)) + op_store(65, car_entries([0, 3, 47, 48]))
          + op_sample(5_000_000, 0) + op_store(0, sample0(4, 2.005)) + op_store(1, sample1(4, 4, 1, 1.0, 0.2, 0.1))
          + op_sample(5_000_000) + op_sample(5_000_000))
    write("handlers", "session-changes",
          op_store(135, session(1, 7, 0)) + op_event(135) + op_store(135, session(1, 8, 0)) + op_event(135)
          + op_store(135, session(2, 8, 0)) + op_event(135) + op_store(128, weekend(0, "")) + op_event(128))
    write("handlers", "drivers-and-laps",
          op_player(3) + op_store(133, driver(3, "A" * 96)) + op_event(133) + op_store(133, driver(48, "x")) + op_event(133)
          + op_store(136, lap(3, 0, 0, 90.0)) + op_event(136) + op_store(136, lap(3, 1, 1, 180.0)) + op_event(136)
          + op_store(136, lap(3, 511, 0, 1e9)) + op_event(136) + op_store(136, lap(3, 512, 0, 0.0)) + op_event(136)
          + op_store(134, struct.pack("<I", 47)) + op_event(134) + op_player(255))
    write("handlers", "other-events",
          op_store(129, b"\1") + op_event(129) + op_store(130, b"\1") + op_event(130) + op_store(131, bytes(range(196)))
          + op_event(131) + op_store(132, bytes(40)) + op_event(132) + op_store(137, b"\7" * 1204) + op_event(137)
          + op_event(200))
    write("handlers", "sampler",
          op_sampler(1.5, (3, 4, 0), identity, 1_000_000_000, 999_000_000)
          + op_sampler(2.5, (3.1, 4, 0), (0.5, 0.5, 0.7, 0, 1, 0, 0.1, 0.2, 0.9), 1_010_000_000, 999_000_000)
          + op_sampler(math.nan, (math.inf, -0.0, 1e-45), identity, 1_010_000_000, 2_000_000_000, 1)
          + op_sampler(0, (0, 0, 0), (2, 0, 0, 0, 0, 0, 0, 0, 0), -5, 9_000_000_000_000_000_000))


def telemetry_setup(variant):
    setup = bytearray(64)
    setup[48 % 64:48 % 64 + 4] = struct.pack("<I", 0x11)
    setup[4588 % 64:4588 % 64 + 4] = struct.pack("<i", variant)
    return bytes(setup)


def body_state(angles, vector, accel, word):
    return (bytes(12) + struct.pack("<3f", *angles) + struct.pack("<3f", *vector) + bytes(12)
            + struct.pack("<f", accel[0]) + bytes(8) + struct.pack("<2f", accel[1], accel[2]) + struct.pack("<I", word))


def plugin_seeds():
    pi = math.pi
    state = body_state((pi, -pi, 1.5 * pi), (3, 4, 0), (1, 2, 3), 7)
    odd = body_state((math.nan, math.inf, 1e-45), (math.inf, math.nan, -0.0), (math.nan, -math.inf, 1e-40), 0)
    values = bytes(16) + struct.pack("<3I", 1, 2, 3)
    common = bytes(4) + struct.pack("<I", 5)
    telemetry = bytes([10]) + struct.pack("<i", 0) + common + values + state + values + odd
    write("plugin", "telemetry", telemetry_setup(0) + telemetry + bytes([10]) + struct.pack("<i", 7) + common + values
          + state + values + odd + bytes([12, 12]))
    write("plugin", "variant", telemetry_setup(2) + bytes([2]) + common + bytes([0]) + odd + bytes([11]) + struct.pack("<f", 4.0))
    engine = b"".join(bytes([3]) + struct.pack("<i", s) + bytes(64) for s in (0, 1, 2, 3))
    flags = bytes([6]) + bytes(52) + b"\1\0\xff" + bytes(1) + bytes(16) + b"\1\2\0\xff\x80\1" + bytes(10)
    flags += bytes([7]) + b"\xff\0\1" + bytes(5) + b"\1\1" + bytes(6) + b"\0\1\2\3" + bytes(4)
    flags += bytes([8, 0]) + b"\1\0\1\0\xff" + bytes(18)
    write("plugin", "engine-and-dashboard", telemetry_setup(0) + engine + flags + bytes([4]) + bytes(8) + bytes([5]) + bytes(100))

    def wheel(p, q, a, b):
        placement = bytes(20) + struct.pack("<i", q) + bytes(4) + struct.pack("<i", p)
        record_b = bytes(428) + struct.pack("<2f", a, b) + bytes(4)
        return bytes([9]) + placement + b"\1" * 1360 + record_b

    write("plugin", "wheels", telemetry_setup(0) + wheel(0, 0, 3, 4) + wheel(1, 1, math.nan, 1) + wheel(2, 0, 1, 1)
          + wheel(0, -1, 1, 1) + wheel(1, 0, math.inf, 0))
    angles = b"".join(bytes([11]) + struct.pack("<f", a)
                      for a in (0.0, pi, -pi, 1.5 * pi, -pi / 2, 2 * pi, -1e-7, 4.0, 3.0, 1e30, -1e38, 1e-45))
    write("plugin", "angles", telemetry_setup(0) + angles)


def scenario_seeds():
    sessions = ROOT.parent / "tests" / "session" / "scenarios"
    for path in sorted(sessions.glob("*.txt")):
        write("scenarios", f"kestro-{path.stem}", path.read_bytes())
    write("scenarios", "kestro-fields",
          b'attach 100\nwait-subscribed\nrepeat 3 every 1\n  sample id=1 time=0+0.005*i vel=1,2,3 yaw=0.1 cars=0,3,47 k5=00*20\n'
          b'  event session num=1 cookie=-2*i state=2\nend\nevent weekend attrack=1 track="A \\"B\\"" sessions="s" options=""\n'
          b'event 140 len=3 hex=0102\nevent lap car=3 lap=1 flags=1 time=1e3\nmessage 200 ff*3\nraw 0401*2\n'
          b'matrix 1 0 0 0 1 0 0 0 1\nvalue -1.5\nplayer 255\noverrun\nwait-overrun-cleared 10\nmark done\nexit 3\n')
    write("scenarios", "host-steps",
          b"setup variant=0 +48=0x11 +4604=22 +5156=33\nspawn\n"
          b"telemetry skip=0 selector=7 common=5 values=1,2,3 values2=4,5,6 angles=pi,-0.5pi,1e-3 vector=3,4,0 "
          b"accel=1,nan,-inf word68=7 angles2=0,0,0 vector2=6,8,0\n"
          b"engine state=2 rpm=900\ntransmission gear=3 skip=1\ncontroller +84=1 +96=0x7fffffff\n"
          b"dashboard a+52:b=1 b+4=-2147483648 c+8=1.5 a+77:b=255\n"
          b"wheel p=1 q=1 planar=3,4 a+1340=7 b+336=9 b+436:b=0\n"
          b"repeat 10 rate=200\n telemetry vector=0..9,0,0 common=1..100\n wheel p=0 q=0 planar=0..1,0.5..-0.5\nend\n"
          b"repeat 3 engine state=1\nsleep 1\nexpect count=3 active=1 variant=0 @64=-180.0 @60=0x33 @72=nan mapped=1\n"
          b"dump\nstop\nstart\ndespawn # gone\n")
    write("scenarios", "kestro-too-many-bytes", b"attach\nraw 0000*40000\n")
    write("scenarios", "host-errors", b"telemetry vector=1,2\r\nrepeat 2\nrepeat 2 telemetry\nend\nexpect @1012=0\n")
    # The text rules both readers share: comments after blank space, quoted '#', 0x integers,
    # every and rate, nested repeats.
    write("scenarios", "kestro-shared-rules",
          b'\xef\xbb\xbfattach 0x64 # ms\r\nrepeat 0x2 rate=500\r\n  repeat 3 every 0.5\r\n'
          b'    event driver car=0x0A name="#1 # Ann" # note\r\n  end\r\nend\r\nmark a#b  c # d\r\nexit 0x10\r\n')
    write("scenarios", "host-nested",
          b"spawn # in a block:\nrepeat 2 every 10\n  repeat 3 rate=50 telemetry vector=0..0x2,0,0\n"
          b"  repeat 2\n    wheel p=0x1 q=0 planar=0..1,0\n  end\nend\nrepeat 2 repeat 2 dump\n")


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def block_recording(name, size, images, end_delta):
    """A recording (libs/recording/core/Recording.h): images as (time delta, [(gap, bytes)])."""
    data = b"HVREC\r\n\x1a" + struct.pack("<HIqB", 1, size, 1_700_000_000_000_000, len(name)) + name
    for delta, ranges in images:
        data += b"D" + varint(delta) + varint(len(ranges))
        for gap, payload in ranges:
            data += varint(gap) + varint(len(payload)) + payload
    data += b"E" + varint(end_delta) + varint(len(images))
    return data + struct.pack("<I", zlib.crc32(data))


def recording_seeds():
    write("recording", "two-images", block_recording(b"Local\\Test", 64, [(0, [(3, b"\x01")]), (1000, [(3, b"\x02")])], 500))
    write("recording", "all-zero-first", block_recording(b"B", 16, [(0, []), (1, [(0, b"\xff" * 16)])], 0))
    write("recording", "many-ranges", block_recording(b"Local\\HVKestro", 300,
                                                        [(0, [(1, b"\x05"), (10, b"ab"), (200, b"xyz")]),
                                                         (300_000_000_000, [(299, b"\x07")])], 1 << 40))
    write("recording", "truncated", block_recording(b"B", 8, [(0, [(0, b"\x01")])], 0)[:-3])


def stream_messages(messages):
    """A live stream as the stream target reads it: each message a u16 length, then its bytes."""
    return b"".join(struct.pack("<H", len(m)) + m for m in messages)


def stream_header(name, size):
    return b"HVREC\r\n\x1a" + struct.pack("<HIqB", 1, size, 1_700_000_000_000_000, len(name)) + name


def stream_record(delta, ranges):
    data = b"D" + varint(delta) + varint(len(ranges))
    for gap, payload in ranges:
        data += varint(gap) + varint(len(payload)) + payload
    return data


def stream_frame(records):
    return b"F" + varint(len(records)) + b"".join(records)


def stream_heartbeat(micros):
    return b"K" + varint(micros)


def stream_seeds():
    movenna = stream_header(b"Local\\HVMOVENNATelemetry", 1012)
    kestro = stream_header(b"Local\\HVKestro", 11561)
    write("stream", "movenna-changes", stream_messages(
        [movenna, stream_record(1000, [(0, b"\x01\x00\x00\x00"), (52, b"\x01")]),
         stream_record(16_000, [(0, b"\x02")]), stream_record(16_000, [(0, b"\x03"), (1000, b"\x7f\x7e")])]))
    write("stream", "kestro-restart", stream_messages(
        [kestro, stream_record(5, [(1, b"\x09\x00\x00\x00"), (11000, b"abc")]), stream_record(1, [(1, b"\x0a")]),
         kestro, stream_record(7, [(11557, b"xyzw")]), stream_record(2, [(1, b"\x0b")])]))
    write("stream", "bad-after-good", stream_messages(
        [movenna, stream_record(0, []), stream_record(1, [(1011, b"\x01\x02")]), stream_record(1, [(0, b"\x05")])]))
    write("stream", "frames-and-heartbeats", stream_messages(
        [movenna, stream_record(1000, [(0, b"\x01")]),
         stream_frame([stream_record(10, [(4, b"\x01")]), stream_record(10, [(4, b"\x02"), (3, b"\x09")]),
                       stream_record(10, [(0, b"\x03")])]),
         stream_heartbeat(1_000_000), stream_frame([stream_record(1, [(1000, b"\x7f")])]), stream_heartbeat(2_000_000)]))
    write("stream", "frame-bad-record", stream_messages(
        [movenna, stream_record(0, []),
         stream_frame([stream_record(1, [(0, b"\x05")]), stream_record(1, [(1011, b"\x01\x02")])])]))


def broker_envelope(kind, stream, sequence, body):
    return bytes([1, ord(kind)]) + struct.pack("<QQ", stream, sequence) + body


def broker_messages(receiver, messages):
    """What the broker target reads: the receiver (1: frames), then per message a topic (0 image,
    1 changes, 2 frames, 3 state), a u16 length and the bytes."""
    return bytes([receiver]) + b"".join(bytes([topic]) + struct.pack("<H", len(m)) + m for topic, m in messages)


def broker_seeds():
    header = stream_header(b"Local\\HVMOVENNATelemetry", 1012)
    image = broker_envelope("I", 7, 2, struct.pack("<H", len(header)) + header + stream_record(5, [(0, b"\x01\x02")]))
    change = lambda sequence, gap: broker_envelope("C", 7, sequence, stream_record(1, [(gap, b"\x09")]))
    frame = lambda last, records: broker_envelope("F", 7, last, stream_frame(records))
    write("broker", "changes", broker_messages(0, [
        (3, b"live"), (0, image), (1, change(3, 4)), (1, change(4, 1000)), (1, change(6, 8)), (0, image)]))
    write("broker", "frames", broker_messages(1, [
        (0, image), (2, frame(4, [stream_record(1, [(4, b"\x01")]), stream_record(1, [(4, b"\x02")])])),
        (2, frame(7, [stream_record(1, [(9, b"\x03")])])),
        (2, frame(9, [stream_record(1, [(0, b"\x05")]), stream_record(1, [(1011, b"\x01\x02")])]))]))


def version_node(key, value, value_length, kind, children=()):
    body = bytearray(6) + key.encode("utf-16-le") + b"\0\0"
    body += bytes(-len(body) % 4) + value
    for child in children:
        body += bytes(-len(body) % 4) + child
    struct.pack_into("<HHH", body, 0, len(body), value_length, kind)
    return bytes(body)


def version_text(key, value):
    return version_node(key, value.encode("utf-16-le") + b"\0\0", len(value) + 1, 1)


def version_info(file_type, strings):
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, 0x10000, 0, 0x10000, 0, 0x3F, 0, 0x40004, file_type, 0, 0, 0)
    table = version_node("040904B0", b"", 0, 1, [version_text(k, v) for k, v in strings])
    var = version_node("VarFileInfo", b"", 0, 1, [version_node("Translation", struct.pack("<HH", 0x409, 1200), 4, 0)])
    return version_node("VS_VERSION_INFO", fixed, 52, 0, [version_node("StringFileInfo", b"", 0, 1, [table]), var])


def pe_image(pe32plus, version):
    """One section, .rsrc, holding type 16 > id 1 > language 0x409 > the data, as the reader's test builds it."""
    optional_size = (112 if pe32plus else 96) + 16 * 8
    raw, rva = 0x200, 0x1000
    resources = bytearray(0x58) + version
    struct.pack_into("<HH", resources, 12, 0, 1)
    struct.pack_into("<II", resources, 16, 16, 0x80000000 | 0x18)
    struct.pack_into("<HH", resources, 0x18 + 12, 0, 1)
    struct.pack_into("<II", resources, 0x28, 1, 0x80000000 | 0x30)
    struct.pack_into("<HH", resources, 0x30 + 12, 0, 1)
    struct.pack_into("<II", resources, 0x40, 0x409, 0x48)
    struct.pack_into("<II", resources, 0x48, rva + 0x58, len(version))
    image = bytearray(raw) + resources
    struct.pack_into("<H", image, 0, 0x5A4D)
    struct.pack_into("<I", image, 0x3C, 0x40)
    struct.pack_into("<IHH", image, 0x40, 0x4550, 0x8664 if pe32plus else 0x14C, 1)
    struct.pack_into("<H", image, 0x40 + 20, optional_size)
    optional = 0x40 + 24
    directories = optional + (112 if pe32plus else 96)
    struct.pack_into("<H", image, optional, 0x20B if pe32plus else 0x10B)
    struct.pack_into("<I", image, directories - 4, 16)
    struct.pack_into("<II", image, directories + 16, rva, len(resources))
    section = optional + optional_size
    struct.pack_into("<8sIIII", image, section, b".rsrc", len(resources), rva, len(resources), raw)
    return bytes(image)


def pe_version_seeds():
    strings = [("FileDescription", "Sample"), ("FileVersion", "1.0.0"), ("OriginalFilename", "Sample.exe"),
               ("ProductName", "Sample \u00e9\u20ac\U0001F3C1"), ("ProductVersion", "1.0.0")]
    write("pe_version", "pe32-exe", pe_image(False, version_info(1, strings)))
    write("pe_version", "pe32plus-dll", pe_image(True, version_info(2, strings[:2])))
    write("pe_version", "not-an-image", b"MZ" + bytes(62))


def export_change(step, op, value):
    """One change of the export target's programs: time step / 16 us, operation, eight value bytes."""
    return struct.pack("<HB", step, op) + value


def export_seeds():
    # Even mode: a recording for the streamed reader, read 3 bytes at a time.
    write("export", "stream-kestro", bytes([0, 2]) + block_recording(b"Local\\HVKestro", 11561,
                                                                     [(0, [(689, struct.pack("<ii", 1, 5150))]),
                                                                      (1000, [(6, struct.pack("<I", 9))])], 5000))
    write("export", "stream-truncated", bytes([0, 0]) + block_recording(b"B", 8, [(0, [(0, b"\x01")])], 0)[:-2])
    # More ranges than the block has bytes, with the bytes for them all behind: read a byte at a
    # time, the streamed reader must refuse it where and as the whole file's check does.
    write("export", "stream-more-ranges-than-block",
          bytes([0, 0]) + block_recording(b"B", 8, [(0, [(0, b"\x5a")] * 100)], 0))
    # Odd mode, Local\HVKestro at 100 Hz: a session, a pause, the player's crossing in another,
    # a session change.
    kestro = bytes([1, 99 << 1])
    kestro += export_change(0, 0, struct.pack("<ii", 1, 5150))            # session 1
    kestro += export_change(100, 1, struct.pack("<II", 7, 0))              # player car 7
    kestro += export_change(625, 5, struct.pack("<d", 0.01))               # a sample's time
    kestro += export_change(625, 6, struct.pack("<ff", 20.0, 1.5))         # its velocity
    kestro += export_change(300, 9, bytes([1]) + bytes(7))                 # paused
    kestro += export_change(900, 9, bytes(8))                              # going on
    kestro += export_change(625, 0x88, struct.pack("<d", 61.25))           # the last lap's time
    kestro += export_change(200, 9, bytes([1]) + bytes(7))                 # paused
    kestro += export_change(10, 2, struct.pack("<II", 7, 1))               # the crossing
    kestro += export_change(625, 0, struct.pack("<ii", 2, 5151))           # session 2
    write("export", "program-kestro", kestro + bytes([200]))
    # Odd mode, Local\HVMOVENNATelemetry at 50 Hz: a spawn, a despawn, a spawn.
    movenna = bytes([1, (49 << 1) | 1])
    movenna += export_change(0, 0, struct.pack("<II", 1, 0))
    movenna += export_change(625, 1, struct.pack("<II", 1, 0))
    movenna += export_change(625, 0, struct.pack("<II", 0, 0))
    movenna += export_change(625, 0, struct.pack("<II", 1, 0))
    movenna += export_change(625, 2, struct.pack("<ff", 3.5, -9.8))
    write("export", "program-movenna", movenna + bytes([50]))

def main(arguments):
    if arguments not in ([], ["--check"]):
        print("usage: make_corpus.py [--check]", file=sys.stderr)
        return 2
    drain_seeds()
    handler_seeds()
    plugin_seeds()
    scenario_seeds()
    recording_seeds()
    export_seeds()
    stream_seeds()
    broker_seeds()
    pe_version_seeds()
    stale = [path for path, data in SEEDS.items() if not path.is_file() or path.read_bytes() != data]
    if arguments == ["--check"]:
        for path in stale:
            print(f"{path.relative_to(ROOT.parent)}: differs from what fuzz/make_corpus.py makes; run it", file=sys.stderr)
        return 1 if stale else 0
    for path in stale:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(SEEDS[path])
        print(f"wrote {path.relative_to(ROOT.parent)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
