#!/usr/bin/env python3
"""A second reader of a MoTeC i2 log, apart from the C++ one: prints what LOG.ld (and LOG.ldx
beside it, when given) hold as JSON, so a test can hold them against what it wrote.

    ld_layout.py LOG.ld [LOG.ldx]

Exit 1 with a line on standard error when the file breaks the layout."""

import json
import struct
import sys
import xml.etree.ElementTree as ET


def text(raw):
    return raw.split(b"\0", 1)[0].decode("cp1252", errors="replace")


def fail(message):
    print(f"ld_layout.py: {message}", file=sys.stderr)
    sys.exit(1)


def field(data, offset, fmt):
    size = struct.calcsize("<" + fmt)
    if offset < 0 or offset + size > len(data):
        fail(f"{size} bytes at {offset} lie outside the file of {len(data)}")
    return struct.unpack_from("<" + fmt, data, offset)


def read_ld(data):
    (marker,) = field(data, 0, "I")
    if marker != 0x40:
        fail(f"marker {marker:#x}, not 0x40")
    first_record, first_samples = field(data, 8, "II")
    (event_at,) = field(data, 36, "I")
    constants = field(data, 64, "HHHI8sHH")
    (count,) = field(data, 86, "I")
    (pro,) = field(data, 1502, "I")
    head = {
        "constants": [constants[0], constants[1], constants[2], constants[3], text(constants[4]), constants[5], constants[6]],
        "proLogging": pro,
        "channelCount": count,
        "date": text(field(data, 94, "16s")[0]),
        "time": text(field(data, 126, "16s")[0]),
        "driver": text(field(data, 158, "64s")[0]),
        "vehicle": text(field(data, 222, "64s")[0]),
        "venue": text(field(data, 350, "64s")[0]),
        "shortComment": text(field(data, 1572, "64s")[0]),
        "eventAt": event_at,
    }
    event, session, _comment, venue_at = field(data, event_at, "64s64s1024sH")
    head["event"], head["session"] = text(event), text(session)
    venue_name = field(data, venue_at, "64s")[0]
    (vehicle_at,) = field(data, venue_at + 1098, "H")
    head["venueBlock"] = text(venue_name)
    head["vehicleBlock"] = text(field(data, vehicle_at, "64s")[0])
    head["blocks"] = [venue_at, vehicle_at]

    channels = []
    used = [(0, 1762), (event_at, 1154), (venue_at, 1100), (vehicle_at, 260)]
    previous, at = 0, first_record
    while at:
        if len(channels) == count:
            fail("the channel list is longer than the header says")
        back, forward, samples_at, n, number, kind, size, rate = field(data, at, "IIIIHHHH")
        shift, mul, scale, dec = field(data, at + 24, "hhhh")
        name, short, unit = field(data, at + 32, "32s8s12s")
        if back != previous:
            fail(f"record at {at} points back at {back}, not {previous}")
        codes = {(0x07, 4): "f", (0x05, 4): "i", (0x03, 4): "i", (0x00, 4): "i", (0x05, 2): "h", (0x03, 2): "h", (0x00, 2): "h"}
        if (kind, size) not in codes:
            fail(f"record at {at}: sample type {kind:#x} of {size} bytes")
        raw = list(field(data, samples_at, f"{n}{codes[(kind, size)]}")) if n else []
        channels.append({
            "record": at, "number": number, "name": text(name), "shortName": text(short), "unit": text(unit),
            "rate": rate, "type": kind, "size": size, "shift": shift, "multiplier": mul, "scale": scale,
            "decimals": dec, "count": n, "samplesAt": samples_at, "raw": raw,
            "values": [(r / scale * 10.0 ** -dec + shift) * mul for r in raw],
        })
        used += [(at, 124), (samples_at, n * size)]
        previous, at = at, forward
    if len(channels) != count:
        fail(f"{len(channels)} channel records, the header says {count}")
    if channels and first_samples != channels[0]["samplesAt"]:
        fail("the header's first samples are not the first channel's")
    end = 0
    for start, size in sorted(u for u in used if u[1]):
        if start < end:
            fail(f"the part at {start} overlaps the one before")
        end = start + size
    if end != len(data):
        fail(f"the file is {len(data)} bytes, its parts end at {end}")
    return {"header": head, "channels": channels}


def read_ldx(path):
    root = ET.parse(path).getroot()
    if root.tag != "LDXFile":
        fail(f"the .ldx root is {root.tag}")
    groups = root.findall("./Layers/Layer/MarkerBlock/MarkerGroup[@Name='Beacons']")
    if len(groups) != 1:
        fail(f"{len(groups)} beacon groups")
    beacons = [{"name": m.get("Name"), "class": m.get("ClassName"), "time": float(m.get("Time"))} for m in groups[0].findall("Marker")]
    details = {s.get("Id"): s.get("Value") for s in root.findall("./Layers/Details/String")}
    return {"beacons": beacons, "details": details}


def main():
    if len(sys.argv) not in (2, 3):
        fail("usage: ld_layout.py LOG.ld [LOG.ldx]")
    with open(sys.argv[1], "rb") as f:
        out = read_ld(f.read())
    if len(sys.argv) == 3:
        out["ldx"] = read_ldx(sys.argv[2])
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
