#!/usr/bin/python3
"""Draws a recording of either block (made by HVInspect --record or hvinspect --record) as one PNG.

"Local\\HVKestro": the player's speed over distance for each lap, the g-g diagram of localAccelG,
and the lap times of every car, the player's picked out. Laps carry the game's numbers: lap 1 is
the one the first crossing of the line completes. A recording without a completed lap says so in
the lap panel (and on standard output) instead of leaving it empty.

"Local\\HVMOVENNATelemetry": over the recording's time, the speed, the engine's rpm, the gear,
the pedals (throttle, brake, clutch) and the three accelerations, for each publish while a
vehicle is spawned.

What the block held when the recording began (an earlier session's last laps and sample) is not
drawn: only what changes after it. The plotted series are written beside the picture as JSON (OUT
with .json), so that they can be checked against the recording.

    /usr/bin/python3 tools/plot/session_plot.py FILE.rec OUT.png [--overwrite]

OUT without an extension gets ".png"; a folder is refused, and so is an existing picture or JSON
unless --overwrite.

Exit codes: 0 done, 2 bad command line, 3 a file cannot be read or written (or exists), 7 the
recording is malformed, truncated or of neither block.
"""

import argparse
import json
import math
import os
import re
import struct
import sys
import zlib

PROGRAM = "session_plot"


def project_version():
    """The project's version, from the top CMakeLists.txt beside which the script lives."""
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    try:
        with open(top) as file:
            match = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", file.read())
    except OSError:
        match = None
    return match.group(1) if match else "(version unknown)"

# The recording format (libs/recording/core/Recording.h).
MAGIC = b"HVREC\r\n\x1a"
FORMAT_VERSION = 1
IMAGE_TAG = ord("D")
END_TAG = ord("E")

# "Local\HVKestro" (bridge/core/BridgeBlock.h).
KESTRO_NAME = "Local\\HVKestro"
KESTRO_SIZE = 11561
KIND0 = 6  # 20 bytes; the game's sample time is the f64 at +12
SAMPLE_TIME = KIND0 + 12
TRACK = 288 + 1  # weekendInfo's track name, 68 bytes of text
TRACK_SIZE = 68
SESSION_NUM = 689  # i32
CARS = 1925
CAR_SIZE = 199
CAR_COUNT = 48
DRIVER_PRESENT = 0
DRIVER_NAME = 1 + 16  # 96 bytes of text
LAP_RECORD = 159  # 20 bytes: u32 car, u32 lap, u8 flags, 3 bytes, f64 time
LAP_COUNT = 179  # u32
LAST_LAP_TIME = 183  # f64
PLAYER_INDEX = 11477  # u32
LOCAL_ACCEL_G = 11481  # 3 x f32: along the heading, across it, vertical
SPEED = 11493  # f32, m/s

# "Local\HVMOVENNATelemetry" (plugin/publisher/TelemetryBlock.h): every field 32 bits.
MOVENNA_NAME = "Local\\HVMOVENNATelemetry"
MOVENNA_SIZE = 1012
MOVENNA_FIELDS = {  # name: (offset, struct format)
    "updateCount": (0, "<I"),
    "vehicleActive": (4, "<I"),
    "brake": (8, "<f"),         # 0 to 1
    "steering": (12, "<f"),     # -1 to 1
    "clutch": (28, "<f"),       # 0 to 1
    "speed": (32, "<f"),        # m/s
    "rpm": (36, "<f"),
    "throttle": (48, "<f"),     # 0 to 1
    "gear": (52, "<i"),         # -1 reverse, 0 neutral
    "accelLongitudinal": (76, "<f"),  # m/s2
    "accelLateral": (80, "<f"),
    "accelVertical": (84, "<f"),
}
BLOCKS = {KESTRO_NAME: KESTRO_SIZE, MOVENNA_NAME: MOVENNA_SIZE}


class Malformed(Exception):
    def __init__(self, offset, message):
        super().__init__(message)
        self.offset = offset
        self.message = message


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, count, what):
        if count > len(self.data) - self.at:
            raise Malformed(self.at, f"the file ends inside {what} (truncated)")
        piece = self.data[self.at:self.at + count]
        self.at += count
        return piece

    def varint(self, what):
        start = self.at
        value = 0
        for i in range(10):
            if self.at >= len(self.data):
                raise Malformed(start, f"the file ends inside {what} (truncated)")
            byte = self.data[self.at]
            self.at += 1
            value |= (byte & 0x7F) << (7 * i)
            if not byte & 0x80:
                if value >= 1 << 64:
                    break
                return value
        raise Malformed(start, f"{what} does not fit 64 bits")


def read_recording(data, on_image):
    """Checks the whole file and returns its header; on_image(seconds, image) sees each image in turn
    (the same bytearray each time, changed in place)."""
    r = Reader(data)
    magic = data[:len(MAGIC)]
    if magic != MAGIC[:len(magic)]:
        raise Malformed(0, "not a block recording (wrong magic bytes)")
    r.take(len(MAGIC), "the header")
    version, size, start, name_length = struct.unpack("<HIqB", r.take(15, "the header"))
    if version != FORMAT_VERSION:
        raise Malformed(8, f"format version {version} is not the supported version 1")
    if not 1 <= size <= 1 << 20:
        raise Malformed(10, f"block size {size} is outside 1 to {1 << 20}")
    if not 1 <= name_length <= 64:
        raise Malformed(22, f"block name length {name_length} is outside 1 to 64")
    name_bytes = r.take(name_length, "the block name")
    for i, byte in enumerate(name_bytes):
        if not 0x20 <= byte <= 0x7E:
            raise Malformed(23 + i, "the block name holds a byte that is not printable ASCII")
    header = {"blockName": name_bytes.decode("ascii"), "blockSize": size, "startUnixMicros": start}

    image = bytearray(size)
    image_count = 0
    clock = 0
    while True:
        record_at = r.at
        if r.at == len(data):
            raise Malformed(record_at, f"the file ends after {image_count} images without its end record (truncated)")
        tag = data[r.at]
        r.at += 1
        if tag == IMAGE_TAG:
            clock += r.varint("an image's time")
            count_at = r.at
            count = r.varint("a range count")
            if count == 0 and image_count:
                raise Malformed(count_at, "an image record after the first changes no byte")
            if count > (len(data) - r.at) // 3:
                raise Malformed(count_at, f"range count {count} exceeds what the file holds (truncated)")
            end = 0
            for _ in range(count):
                range_at = r.at
                gap = r.varint("a range's gap")
                length = r.varint("a range's length")
                if length == 0:
                    raise Malformed(range_at, "a range of length 0")
                if end + gap + length > size:
                    raise Malformed(range_at, f"a range reaches past the block's {size} bytes")
                begin = end + gap
                image[begin:begin + length] = r.take(length, "a range's bytes")
                end = begin + length
            image_count += 1
            on_image(clock / 1e6, image)
        elif tag == END_TAG:
            clock += r.varint("the end record's time")
            count_at = r.at
            count = r.varint("the end record's image count")
            if count != image_count:
                raise Malformed(count_at, f"the end record counts {count} images, the file holds {image_count}")
            if count == 0:
                raise Malformed(record_at, "the recording holds no image")
            crc_at = r.at
            (stored,) = struct.unpack("<I", r.take(4, "the end record's checksum"))
            if stored != zlib.crc32(data[:crc_at]):
                raise Malformed(crc_at, "checksum mismatch: the bytes before this offset are not the ones recorded")
            if r.at != len(data):
                raise Malformed(r.at, f"{len(data) - r.at} bytes follow the end record")
            header["imageCount"] = count
            header["endSeconds"] = clock / 1e6
            return header
        else:
            raise Malformed(record_at, f"unknown record type {tag}")


def text_at(image, offset, size):
    raw = image[offset:offset + size]
    return raw.split(b"\0", 1)[0].decode("latin-1")


class SessionSeries:
    """The plotted data: the player's laps, the g-g points and every car's lap times.

    Laps are numbered as the game counts them: the crossing of the line with lap record N makes
    the car's lapCount N + 1 and completes lap N + 1, so a lap time belongs to lap N + 1 and the
    player's samples while lapCount is k belong to lap k + 1.
    """

    def __init__(self):
        self.laps = []  # the player's, one entry per (session, lap count)
        self.gg = {"lateral": [], "longitudinal": []}
        self.lap_times = {}  # car index -> entry
        self.previous = None
        self.lap = None
        self.player = None  # the player's car index, the last one the block named
        self.track = ""
        self.sessions = []  # session numbers in the order they appear

    def add(self, seconds, image):
        session = struct.unpack_from("<i", image, SESSION_NUM)[0]
        player = struct.unpack_from("<I", image, PLAYER_INDEX)[0]
        previous = self.previous
        self.previous = bytes(image)
        # The first image is what the block held when recording began, perhaps an earlier
        # session's last lap and sample: only what changes after it is drawn.
        if previous is None:
            return
        if player < CAR_COUNT:
            self.player = player
        if image[TRACK]:
            self.track = text_at(image, TRACK, TRACK_SIZE)

        # Lap times: each new lap record of a car that gives a time.
        for car in range(CAR_COUNT):
            base = CARS + CAR_SIZE * car
            if image[base + LAP_RECORD:base + CAR_SIZE] == previous[base + LAP_RECORD:base + CAR_SIZE]:
                continue
            lap_count = struct.unpack_from("<I", image, base + LAP_COUNT)[0]
            last = struct.unpack_from("<d", image, base + LAST_LAP_TIME)[0]
            _, number, flags = struct.unpack_from("<IIB", image, base + LAP_RECORD)
            if lap_count == 0 or flags & 1 or not last > 0:
                continue
            entry = self.lap_times.setdefault(car, {"car": car, "driver": "", "laps": []})
            if image[base + DRIVER_PRESENT]:
                entry["driver"] = text_at(image, base + DRIVER_NAME, 96)
            entry["laps"].append({"session": session, "lap": number + 1, "time": last})
            self.note_session(session)

        # The player's samples: an image whose kind-0 payload changed.
        if image[KIND0:KIND0 + 20] != previous[KIND0:KIND0 + 20]:
            game_time = struct.unpack_from("<d", image, SAMPLE_TIME)[0]
            speed = struct.unpack_from("<f", image, SPEED)[0]
            ax, ay, az = struct.unpack_from("<3f", image, LOCAL_ACCEL_G)
            player_laps = struct.unpack_from("<I", image, CARS + CAR_SIZE * player + LAP_COUNT)[0] if player < CAR_COUNT else 0
            key = (session, player_laps)
            lap = self.lap
            if lap is None or lap["key"] != key:
                lap = {"key": key, "session": session, "lap": player_laps + 1, "time": [], "distance": [], "speedKmh": [],
                       "last": None}
                self.laps.append(lap)
                self.lap = lap
                self.note_session(session)
            distance = 0.0
            if lap["last"] is not None:
                last_time, last_speed, last_distance = lap["last"]
                dt = game_time - last_time
                distance = last_distance + (0.5 * (last_speed + speed) * dt if dt > 0 else 0.0)
            lap["last"] = (game_time, speed, distance)
            lap["time"].append(seconds)
            lap["distance"].append(distance)
            lap["speedKmh"].append(speed * 3.6)
            # (0, 0, 0): no acceleration could be taken for this sample.
            if (ax, ay, az) != (0.0, 0.0, 0.0):
                self.gg["lateral"].append(ay)
                self.gg["longitudinal"].append(ax)

    def note_session(self, session):
        if session not in self.sessions:
            self.sessions.append(session)

    def result(self):
        laps = [{k: v for k, v in lap.items() if k not in ("key", "last")} for lap in self.laps if len(lap["distance"]) >= 2]
        player_times = self.lap_times.get(self.player, {"laps": []})["laps"]
        for lap in laps:
            # The time the game gave the lap when the player completed it, if it did.
            lap["lapTime"] = next((t["time"] for t in player_times if (t["session"], t["lap"]) == (lap["session"], lap["lap"])), None)
        return {"track": self.track, "playerCar": self.player, "sessions": self.sessions, "playerLaps": laps, "gg": self.gg,
                "lapTimes": [self.lap_times[car] for car in sorted(self.lap_times)]}


class MovennaSeries:
    """The plotted data of a "Local\\HVMOVENNATelemetry" recording: one sample per publish (a new
    updateCount) while a vehicle is spawned, at the recording's time."""

    SERIES = ("speedKmh", "rpm", "gear", "throttle", "brake", "clutch", "accelLongitudinal", "accelLateral", "accelVertical")

    def __init__(self):
        self.samples = {"time": [], **{name: [] for name in self.SERIES}}
        self.previous_count = None

    def add(self, seconds, image):
        value = {name: struct.unpack_from(form, image, offset)[0] for name, (offset, form) in MOVENNA_FIELDS.items()}
        previous, self.previous_count = self.previous_count, value["updateCount"]
        # The first image is what the block held when recording began; a sample is a publish.
        if previous is None or value["updateCount"] == previous or value["vehicleActive"] != 1:
            return
        self.samples["time"].append(seconds)
        self.samples["speedKmh"].append(value["speed"] * 3.6)
        for name in self.SERIES[1:]:
            self.samples[name].append(value[name])

    def result(self):
        return {"samples": self.samples}


def say_in_panel(axes, text):
    """A panel with nothing to draw says why, in words, instead of showing empty axes."""
    axes.set_xticks([])
    axes.set_yticks([])
    axes.set_xlabel("")
    axes.set_ylabel("")
    axes.text(0.5, 0.5, text, ha="center", va="center", fontsize=12, wrap=True, transform=axes.transAxes)


def draw_movenna(data, header, out_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    samples = data["samples"]
    time = samples["time"]
    figure, axes = plt.subplots(5, 1, figsize=(15, 12), dpi=100, sharex=True, height_ratios=[1.2, 1, 0.7, 1, 1.1])
    speed_axes, rpm_axes, gear_axes, pedal_axes, accel_axes = axes
    if not time:
        for panel in axes:
            panel.set_visible(False)
        say_in_panel(figure.add_subplot(1, 1, 1), "No telemetry from a spawned vehicle in this recording:\n"
                                                  "the block did not change while a vehicle was spawned.")
    else:
        speed_axes.plot(time, samples["speedKmh"], color="tab:blue", linewidth=1.3)
        speed_axes.set_ylabel("speed (km/h)")
        speed_axes.set_title("Speed")
        rpm_axes.plot(time, samples["rpm"], color="tab:red", linewidth=1.1)
        rpm_axes.set_ylabel("engine (rpm)")
        rpm_axes.set_title("Engine speed")
        gear_axes.step(time, samples["gear"], where="post", color="black", linewidth=1.3)
        gear_axes.set_ylabel("gear")
        gear_axes.set_title("Gear (0 neutral, -1 reverse)")
        gear_axes.yaxis.get_major_locator().set_params(integer=True)
        for name, color in (("throttle", "tab:green"), ("brake", "tab:red"), ("clutch", "tab:grey")):
            pedal_axes.plot(time, [v * 100 for v in samples[name]], color=color, linewidth=1.1, label=name)
        pedal_axes.set_ylabel("pedal (%)")
        pedal_axes.set_title("Pedals")
        pedal_axes.legend(fontsize=8, loc="upper right")
        for name, label, color in (("accelLongitudinal", "longitudinal", "tab:purple"), ("accelLateral", "lateral", "tab:orange"),
                                   ("accelVertical", "vertical", "tab:cyan")):
            accel_axes.plot(time, samples[name], color=color, linewidth=1.0, label=label)
        accel_axes.set_ylabel("acceleration (m/s²)")
        accel_axes.set_title("Accelerations, as the block holds them")
        accel_axes.legend(fontsize=8, loc="upper right")
        accel_axes.set_xlabel("time since the recording began (s)")
        for panel in axes:
            panel.grid(True, alpha=0.3)
    count = len(time)
    figure.suptitle(f"{MOVENNA_NAME}: {count} publish{'es' if count != 1 else ''} of a spawned vehicle, "
                    f"{header['endSeconds']:.1f} s recorded")
    figure.tight_layout()
    figure.savefig(out_path, format="png")
    plt.close(figure)


def lap_time_text(seconds):
    """A lap time as a racer reads it: 58.123 s, or 1:11.819 from a minute on."""
    ms = round(seconds * 1000)
    return f"{ms // 60000}:{ms // 1000 % 60:02}.{ms % 1000:03}" if ms >= 60000 else f"{ms // 1000}.{ms % 1000:03} s"


def lap_label(lap):
    when = f" ({lap_time_text(lap['lapTime'])})" if lap["lapTime"] is not None else ""
    return f"session {lap['session']}, lap {lap['lap']}{when}"


def draw_kestro(data, header, out_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure = plt.figure(figsize=(15, 10), dpi=100)
    grid = figure.add_gridspec(2, 2, height_ratios=[1, 1.1])
    speed_axes = figure.add_subplot(grid[0, :])
    gg_axes = figure.add_subplot(grid[1, 0])
    laps_axes = figure.add_subplot(grid[1, 1])

    player_entry = next((entry for entry in data["lapTimes"] if entry["car"] == data["playerCar"]), None)
    player_name = (player_entry or {}).get("driver") or (f"car {data['playerCar']}" if data["playerCar"] is not None else "")
    latest_session = data["sessions"][-1] if data["sessions"] else None
    speed_palette = plt.get_cmap("tab10")
    # Shorter laps (a few metres past the last line) are drawn over longer ones, so that every
    # lap in the legend stays visible; earlier sessions are dashed, as in the lap times.
    order = sorted(range(len(data["playerLaps"])), key=lambda i: -data["playerLaps"][i]["distance"][-1])
    lines = {}
    for depth, index in enumerate(order):
        lap = data["playerLaps"][index]
        (lines[index],) = speed_axes.plot(lap["distance"], lap["speedKmh"], linewidth=1.4, color=speed_palette(index % 10),
                                          zorder=2 + depth, linestyle="-" if lap["session"] == latest_session else "--",
                                          label=lap_label(lap))
    speed_axes.set_title(f"Speed of {player_name} (the player), lap by lap" if player_name else "Player's speed, lap by lap")
    speed_axes.set_xlabel("distance since the lap began (m)")
    speed_axes.set_ylabel("speed (km/h)")
    speed_axes.grid(True, alpha=0.3)
    if data["playerLaps"]:
        speed_axes.legend(handles=[lines[index] for index in sorted(lines)], fontsize=8, loc="lower right")  # in lap order

    gg = data["gg"]
    gg_axes.scatter(gg["lateral"], gg["longitudinal"], s=2, alpha=0.35, color="tab:purple", edgecolors="none")
    limit = max([1.0] + [abs(v) for v in gg["lateral"] + gg["longitudinal"] if math.isfinite(v)]) * 1.1
    gg_axes.set_xlim(-limit, limit)
    gg_axes.set_ylim(-limit, limit)
    gg_axes.set_aspect("equal")
    gg_axes.axhline(0, color="grey", linewidth=0.6)
    gg_axes.axvline(0, color="grey", linewidth=0.6)
    gg_axes.set_title("Grip used by the player: g-g diagram")
    gg_axes.set_xlabel("lateral (g, across the car)")
    gg_axes.set_ylabel("longitudinal (g, along the heading)")
    gg_axes.grid(True, alpha=0.3)

    palette = plt.get_cmap("tab20")  # twenty distinct colours: a full field without repeats
    for index, entry in enumerate(data["lapTimes"]):
        is_player = entry["car"] == data["playerCar"]
        sessions = sorted({lap["session"] for lap in entry["laps"]}, key=data["sessions"].index, reverse=True)
        # The player in black and drawn over the field; the rest of the field lighter.
        color = "black" if is_player else palette(index % 20)
        name = entry["driver"] or f"car {entry['car']}"
        for session in sessions:  # the latest carries the legend's entry
            latest = session == sessions[0]
            laps = [lap for lap in entry["laps"] if lap["session"] == session]
            laps_axes.plot([lap["lap"] for lap in laps], [lap["time"] for lap in laps], marker="o" if latest else "s",
                           markersize=(6 if is_player else 4) if latest else 8, fillstyle="full" if latest else "none",
                           linestyle="-" if latest else "--", linewidth=2.6 if is_player else 1.2, color=color,
                           alpha=1.0 if is_player else 0.75, zorder=10 if is_player else 2,
                           label=(f"{name} (player)" if is_player else name) if latest else None)
    laps_axes.set_title("Lap times (open squares, dashed: an earlier session)")
    laps_axes.set_xlabel("lap")
    laps_axes.set_ylabel("lap time (s)")
    laps_axes.xaxis.get_major_locator().set_params(integer=True)
    laps_axes.grid(True, alpha=0.3)
    if data["lapTimes"]:
        laps_axes.legend(fontsize=7, ncol=2, loc="upper right")
    else:
        say_in_panel(laps_axes, "No completed lap in this recording:\nno car crossed the line with a lap time.")
    if not data["playerLaps"]:
        say_in_panel(speed_axes, "No telemetry sample of the player in this recording.")
    if not gg["lateral"]:
        say_in_panel(gg_axes, "No acceleration of the player in this recording.")

    cars = len(data["lapTimes"])
    sessions = len(data["sessions"])
    facts = [f"{sessions} session{'s' if sessions != 1 else ''}" if sessions else "no session",
             f"{cars} car{'s' if cars != 1 else ''} with lap times", f"{header['endSeconds']:.1f} s of telemetry"]
    figure.suptitle(f"{data['track'] or 'Session'}: " + ", ".join(facts))
    figure.tight_layout()
    figure.savefig(out_path, format="png")
    plt.close(figure)


def picture_path(argument):
    """The file the picture goes to: OUT as given, or with .png when it has no extension."""
    return argument if os.path.splitext(argument)[1] else argument + ".png"


def main(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, description="Draws a recording of Local\\HVKestro or "
                                                              "Local\\HVMOVENNATelemetry as one PNG.")
    parser.add_argument("recording", metavar="FILE.rec")
    parser.add_argument("picture", metavar="OUT.png")
    parser.add_argument("--overwrite", action="store_true", help="replace the picture and its JSON when they exist")
    parser.add_argument("--version", action="version", version=f"{PROGRAM} {project_version()}")
    args = parser.parse_args(argv)

    try:
        with open(args.recording, "rb") as file:
            raw = file.read()
    except OSError as error:
        print(f"{PROGRAM}: cannot read \"{args.recording}\": {error.strerror}", file=sys.stderr)
        return 3
    # The header is checked first: images of another block would be read at the wrong offsets.
    name = raw[23:23 + raw[22]].decode("ascii", "replace") if raw[:len(MAGIC)] == MAGIC and len(raw) > 23 else None
    if name is not None and name not in BLOCKS:
        print(f"{PROGRAM}: {args.recording}: malformed recording at byte 22: the picture needs a recording of "
              f"\"{KESTRO_NAME}\" or \"{MOVENNA_NAME}\"", file=sys.stderr)
        return 7
    session = MovennaSeries() if name == MOVENNA_NAME else SessionSeries()
    size = BLOCKS.get(name, KESTRO_SIZE)

    def add(seconds, image):
        if len(image) != size:
            raise Malformed(10, f"block size {len(image)}: \"{name}\" has {size} bytes")
        session.add(seconds, image)

    try:
        header = read_recording(raw, add)
    except Malformed as error:
        print(f"{PROGRAM}: {args.recording}: malformed recording at byte {error.offset}: {error.message}", file=sys.stderr)
        return 7

    data = session.result()
    picture = picture_path(args.picture)
    json_path = os.path.splitext(picture)[0] + ".json"
    for path in (args.picture, picture, json_path):
        if os.path.isdir(path):
            print(f"{PROGRAM}: cannot write \"{path}\": it is a folder; name the picture's file (OUT.png)", file=sys.stderr)
            return 3
    for path in (picture, json_path):
        if os.path.lexists(path) and not args.overwrite:
            print(f"{PROGRAM}: \"{path}\" exists already; not replacing it (--overwrite replaces it)", file=sys.stderr)
            return 3
    try:
        (draw_movenna if name == MOVENNA_NAME else draw_kestro)(data, header, picture)
        with open(json_path, "w") as file:
            json.dump({"recording": header, **data}, file)
    except OSError as error:
        print(f"{PROGRAM}: cannot write \"{error.filename or picture}\": {error.strerror}", file=sys.stderr)
        return 3
    if name == MOVENNA_NAME and not data["samples"]["time"]:
        print(f"{PROGRAM}: the recording holds no telemetry from a spawned vehicle; the picture says so")
    if name != MOVENNA_NAME and not data["lapTimes"]:
        print(f"{PROGRAM}: the recording holds no completed lap; the lap panel says so")
    print(f"{PROGRAM}: wrote {picture} and {json_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
