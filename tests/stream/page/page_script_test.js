// The stream page's own script, outside a browser: its decoder against messages made here and,
// given a recording made by the recorder and the block's last state as HVInspect --json shows
// it, against the real thing; the texts the page shows; its reconnecting with back-off.
//
//   node page_script_test.js PAGE.html [RECORDING FINAL.json]
"use strict";
const assert = require("node:assert/strict");
const fs = require("node:fs");

const [pagePath, recordingPath, finalPath] = process.argv.slice(2);
if (!pagePath) { console.error("usage: node page_script_test.js PAGE.html [RECORDING FINAL.json]"); process.exit(2); }
const page = fs.readFileSync(pagePath, "utf8");
const scriptText = page.match(/<script id="hv-decoder">([\s\S]*?)<\/script>/);
const layoutText = page.match(/<script type="application\/json" id="hv-layout">([\s\S]*?)<\/script>/);
assert.ok(scriptText && layoutText, "the page has its decoder script and its layout table");
const HV = new Function(`${scriptText[1]}\nreturn HV;`)();
const layouts = JSON.parse(layoutText[1]);
const KESTRO = "Local\\HVKestro", MOVENNA = "Local\\HVMOVENNATelemetry";
const kestro = layouts[KESTRO], movenna = layouts[MOVENNA];
const DASH = "\u2013";

let failures = 0, passed = 0;
function check(name, body) {
  try { body(); ++passed; } catch (error) { ++failures; console.log(`FAIL ${name}\n  ${error.message.split("\n").join("\n  ")}`); }
}

// ---- Messages as the sender makes them (the recording format's header and 'D' records).
function varintBytes(value) {
  const out = [];
  do { let byte = value % 128; value = Math.floor(value / 128); if (value > 0) byte |= 0x80; out.push(byte); } while (value > 0);
  return out;
}
function header(name, size, start = 1700000000000000n) {
  const bytes = new Uint8Array(23 + name.length);
  bytes.set([0x48, 0x56, 0x52, 0x45, 0x43, 0x0d, 0x0a, 0x1a]);
  const view = new DataView(bytes.buffer);
  view.setUint16(8, 1, true);
  view.setUint32(10, size, true);
  view.setBigInt64(14, start, true);
  bytes[22] = name.length;
  for (let i = 0; i < name.length; ++i) bytes[23 + i] = name.charCodeAt(i);
  return bytes;
}
// ranges: [gap, Uint8Array] pairs, gaps counted as the format does.
function record(micros, ranges) {
  const out = [0x44, ...varintBytes(micros), ...varintBytes(ranges.length)];
  for (const [gap, bytes] of ranges) out.push(...varintBytes(gap), ...varintBytes(bytes.length), ...bytes);
  return Uint8Array.from(out);
}
// A frame of records, and a heartbeat at the sender's clock.
function frame(records, count = records.length) {
  return Uint8Array.from([0x46, ...varintBytes(count), ...records.flatMap(r => [...r])]);
}
function heartbeat(micros) { return Uint8Array.from([0x4b, ...varintBytes(micros)]); }
// The whole image as one range from its first to its last non-zero byte (none for all zero).
function wholeImage(micros, image) {
  let first = image.findIndex(b => b !== 0);
  if (first < 0) return record(micros, []);
  let last = image.length - 1;
  while (image[last] === 0) --last;
  return record(micros, [[first, image.subarray(first, last + 1)]]);
}

// ---- A Kestro image written through the page's own layout table (the table itself is checked
// against the C++ layout by a native test).
function writer(image) {
  const view = new DataView(image.buffer, image.byteOffset, image.byteLength);
  return (field, value, base = 0) => {
    const at = base + field.offset;
    switch (field.type) {
      case "u8": view.setUint8(at, value); break;
      case "u32": view.setUint32(at, value, true); break;
      case "i32": view.setInt32(at, value, true); break;
      case "f32": view.setFloat32(at, value, true); break;
      case "f64": view.setFloat64(at, value, true); break;
      case "text": for (let i = 0; i < value.length; ++i) view.setUint8(at + i, value.charCodeAt(i)); break;
      default: throw new Error(field.type);
    }
  };
}
// cars: { index: { lapCount, crossingTime, lastLapTime, bestLapTime, name, driverPresent } }
function kestroImage({ player = 0, cars = {}, speed = 0, gLat = 0, gLong = 0, track = "", num = 0, state = 0, paused = 0, inCar = 0 } = {}) {
  const image = new Uint8Array(kestro.size);
  const set = writer(image);
  const f = kestro.fields, c = kestro.cars.fields;
  set(f.playerIndex, player);
  set(f.speed, speed);
  set(f.accelLateralG, gLat);
  set(f.accelLongitudinalG, gLong);
  set(f.track, track);
  set(f.sessionNum, num);
  set(f.sessionState, state);
  set(f.gamePaused, paused);
  set(f.driverInCar, inCar);
  set(f.updateCount, 77);
  for (const [index, car] of Object.entries(cars)) {
    const base = kestro.cars.offset + Number(index) * kestro.cars.stride;
    set(c.driverPresent, car.driverPresent ?? 1, base);
    set(c.name, car.name ?? `Driver ${index}`, base);
    set(c.lapCount, car.lapCount ?? 0, base);
    set(c.crossingTime, car.crossingTime ?? 0, base);
    set(c.lastLapTime, car.lastLapTime ?? 0, base);
    set(c.bestLapTime, car.bestLapTime ?? 0, base);
  }
  return image;
}
function streamOf(name, size, ...records) {
  const stream = new HV.Stream(layouts);
  stream.push(header(name, size));
  for (const r of records) stream.push(r);
  return stream;
}
const shown = stream => HV.display(HV.values(stream));

// ---- Lap times and other texts.
check("lap times as m:ss.mmm", () => {
  const cases = [[71.819, "1:11.819"], [11.819, "0:11.819"], [59.9996, "1:00.000"], [60, "1:00.000"], [3600.5, "60:00.500"],
                 [0.0004, "0:00.000"], [0, DASH], [-3, DASH], [NaN, DASH], [Infinity, DASH]];
  for (const [seconds, text] of cases) assert.equal(HV.lapTime(seconds), text, `lapTime(${seconds})`);
});
check("speed in km/h and g with a sign", () => {
  for (const [ms, text] of [[0, "0"], [16.116692, "58"], [-10, "36"], [NaN, DASH]]) assert.equal(HV.speedKmh(ms), text, `speed ${ms}`);
  for (const [g, text] of [[0.454, "+0.45 g"], [-0.9645913, "\u22120.96 g"], [-0.001, "+0.00 g"], [0, "+0.00 g"]])
    assert.equal(HV.gText(g), text, `g ${g}`);
});

// ---- Position among the cars: most laps, then the earlier crossing; cars without a lap last.
check("position among the cars", () => {
  const cases = [
    { what: "one lap ahead of a car that crossed earlier", player: 3, cars: { 1: { lapCount: 2, crossingTime: 10 }, 3: { lapCount: 3, crossingTime: 30 } }, text: "P1/2" },
    { what: "same lap, crossed later", player: 3, cars: { 1: { lapCount: 2, crossingTime: 10 }, 3: { lapCount: 2, crossingTime: 12 }, 5: { lapCount: 2, crossingTime: 11 } }, text: "P3/3" },
    { what: "same lap, crossed first", player: 5, cars: { 1: { lapCount: 2, crossingTime: 10.5 }, 5: { lapCount: 2, crossingTime: 10.25 } }, text: "P1/2" },
    { what: "cars without a lap come after", player: 4, cars: { 0: {}, 2: {}, 4: { lapCount: 1, crossingTime: 99 } }, text: "P1/3" },
    { what: "a car that never showed up is not counted", player: 0, cars: { 0: { lapCount: 1, crossingTime: 5 }, 9: { lapCount: 1, crossingTime: 2, driverPresent: 0 } }, text: "P2/2" },
    { what: "player without a lap", player: 2, cars: { 1: { lapCount: 1 }, 2: {} }, text: DASH },
    { what: "no player car (255)", player: 255, cars: { 1: { lapCount: 1 } }, text: DASH },
    { what: "no player since the last full reset", player: 0xffffffff, cars: { 1: { lapCount: 1 } }, text: DASH },
    { what: "player index past the last car", player: 48, cars: { 1: { lapCount: 1 } }, text: DASH },
  ];
  for (const c of cases) {
    const texts = shown(streamOf(KESTRO, kestro.size, wholeImage(0, kestroImage(c))));
    assert.equal(texts.position, c.text, c.what);
  }
});

check("the Kestro fields as shown", () => {
  const image = kestroImage({ player: 2, speed: 41.5, gLat: 1.25, gLong: -0.5, track: "Harbour Loop", num: 2, state: 4, paused: 1, inCar: 1,
                              cars: { 2: { name: "Ann Example", lapCount: 3, crossingTime: 150.2, lastLapTime: 71.8194, bestLapTime: 70.5 } } });
  const texts = shown(streamOf(KESTRO, kestro.size, wholeImage(0, image)));
  assert.deepEqual(texts, {
    "speed": "149", "g-lateral": "+1.25 g", "g-longitudinal": "\u22120.50 g", "update-count": "update 77",
    "lap-label": "Lap", "position-label": "Position", "last-lap-label": "Last lap", "best-lap-label": "Best lap",
    "lap": "3", "position": "P1/1", "last-lap": "1:11.819", "best-lap": "1:10.500", "session": "Harbour Loop",
    "session-detail": "Ann Example \u00b7 session 2 \u00b7 paused \u00b7 in car \u00b7 game state code 4",
  });
  // What the block says for certain, in words; the game's own code stays a code.
  const cases = [
    [{ player: 2, num: 1, state: 3, inCar: 0 }, "session 1 \u00b7 running \u00b7 not in car \u00b7 game state code 3"],
    [{ player: 255, num: 1, state: 3 }, "session 1 \u00b7 running \u00b7 no player car \u00b7 game state code 3"],
    [{ player: 0xffffffff }, "no session yet \u00b7 running \u00b7 no player car \u00b7 game state code 0"],
  ];
  for (const [fields, detail] of cases)
    assert.equal(shown(streamOf(KESTRO, kestro.size, wholeImage(0, kestroImage(fields))))["session-detail"], detail, detail);
});

check("the Movenna fields as shown: gear, rpm, session time and fuel where laps would be", () => {
  const image = new Uint8Array(movenna.size);
  const set = writer(image), f = movenna.fields;
  set(f.updateCount, 5); set(f.vehicleActive, 1); set(f.speed, 25); set(f.rpm, 6123.4); set(f.gear, 3);
  set(f.sessionTime, 65.25); set(f.accelLateral, 9.80665); set(f.accelLongitudinal, -4.903325); set(f.engineRunning, 1);
  set(f.fuel, 41.96); set(f.pitLimiter, 1);
  const texts = shown(streamOf(MOVENNA, movenna.size, wholeImage(0, image)));
  assert.deepEqual(texts, {
    "speed": "90", "g-lateral": "+1.00 g", "g-longitudinal": "\u22120.50 g", "update-count": "update 5",
    "lap-label": "Gear", "position-label": "RPM", "last-lap-label": "Session time", "best-lap-label": "Fuel",
    "lap": "3", "position": "6123", "last-lap": "1:05.250", "best-lap": "42.0",
    "session": "On track", "session-detail": "engine running \u00b7 pit limiter",
  });
  for (const [gear, text] of [[0, "N"], [-1, "R"], [6, "6"]]) {
    set(f.gear, gear);
    assert.equal(shown(streamOf(MOVENNA, movenna.size, wholeImage(0, image))).lap, text, `gear ${gear}`);
  }
  // After a despawn the block keeps the last vehicle's values; the page shows none of them.
  set(f.vehicleActive, 0);
  assert.deepEqual(shown(streamOf(MOVENNA, movenna.size, wholeImage(0, image))), {
    "speed": DASH, "g-lateral": DASH, "g-longitudinal": DASH, "update-count": "update 5",
    "lap-label": "Gear", "position-label": "RPM", "last-lap-label": "Session time", "best-lap-label": "Fuel",
    "lap": DASH, "position": DASH, "last-lap": DASH, "best-lap": DASH, "session": "No vehicle", "session-detail": "no vehicle on track",
  });
});

// ---- The stream: changes, restarts, and every kind of bad message, which leaves the image alone.
check("changes apply over the whole image; a header restarts from a whole image", () => {
  const image = kestroImage({ player: 1, speed: 10, cars: { 1: { lapCount: 1 } } });
  const stream = streamOf(KESTRO, kestro.size, wholeImage(100, image));
  assert.equal(stream.micros, 100);
  const speedAt = kestro.fields.speed.offset;
  const faster = new Uint8Array(4); new DataView(faster.buffer).setFloat32(0, 20, true);
  stream.push(record(50, [[speedAt, faster]]));
  assert.equal(shown(stream).speed, "72");
  assert.equal(stream.micros, 150);
  // Two ranges: the second's gap counts from the end of the first.
  const lap = new Uint8Array(4); new DataView(lap.buffer).setUint32(0, 4, true);
  const lapAt = kestro.cars.offset + kestro.cars.stride + kestro.cars.fields.lapCount.offset;
  stream.push(record(1, [[lapAt, lap], [speedAt - lapAt - 4, faster]]));
  assert.equal(shown(stream).lap, "4");
  // The sender restarted this client: a header, then a whole image (of a block that lost its laps).
  assert.equal(stream.push(header(KESTRO, kestro.size)), "header");
  assert.equal(shown(stream).lap, "4", "the last image stays until the whole one arrives");
  stream.push(wholeImage(900, kestroImage({ player: 1, speed: 5 })));
  assert.equal(stream.micros, 900);
  assert.deepEqual([shown(stream).lap, shown(stream).speed], [DASH, "18"]);
  // A whole image of an all-zero block has no ranges.
  stream.push(header(KESTRO, kestro.size));
  stream.push(record(0, []));
  assert.ok(stream.image.every(b => b === 0));
});

check("a frame applies every record in order; a heartbeat changes nothing", () => {
  const stream = streamOf(MOVENNA, movenna.size, wholeImage(100, new Uint8Array(movenna.size)));
  const at = movenna.fields.gear.offset;
  // The second record writes over the first: order matters.
  assert.equal(stream.push(frame([record(10, [[at, Uint8Array.from([1, 1])]]), record(20, [[at, Uint8Array.from([2])]]),
                                  record(5, [[0, Uint8Array.from([7])]])])), "image");
  assert.deepEqual([stream.image[0], stream.image[at], stream.image[at + 1]], [7, 2, 1]);
  assert.equal(stream.micros, 135);
  assert.equal(stream.frames, 1);
  const before = Uint8Array.from(stream.image);
  assert.equal(stream.push(heartbeat(68_000_135)), "beat");
  assert.deepEqual(stream.image, before);
  assert.equal(stream.stillMicros, 68_000_000);
  stream.push(record(68_000_001, [[0, Uint8Array.from([8])]]));
  assert.equal(stream.stillMicros, 0, "a change after a heartbeat ends the stillness");
});

check("bad messages: a fault, and the last good image unchanged", () => {
  const good = kestroImage({ player: 1, speed: 10, cars: { 1: { lapCount: 1 } } });
  const big = Uint8Array.from([0x44, 0, 1, 0, 1, 7]);
  const cases = [
    { what: "wrong magic", at: "header", message: Uint8Array.from([0x48, 0x56, 0x52, 0x45, 0x43, 0x0d, 0x0a, 0x1b, 1, 0]), fault: /wrong magic/ },
    { what: "format version 2", at: "header", message: (() => { const h = header(KESTRO, kestro.size); h[8] = 2; return h; })(), fault: /format version 2/ },
    { what: "unknown block", at: "header", message: header("Local\\Other", 11561), fault: /not one of the blocks/ },
    { what: "known name, wrong size", at: "header", message: header(KESTRO, 1012), fault: /not one of the blocks/ },
    { what: "header cut short", at: "header", message: header(KESTRO, kestro.size).subarray(0, 30), fault: /ends inside the block name/ },
    { what: "bytes after the header", at: "header", message: Uint8Array.from([...header(KESTRO, kestro.size), 0]), fault: /1 bytes follow the header/ },
    { what: "name not printable", at: "header", message: (() => { const h = header(KESTRO, kestro.size); h[25] = 7; return h; })(), fault: /not printable/ },
    { what: "record before the header", at: "header", message: big, fault: /wrong magic/ },
    { what: "other block on restart", at: "change", message: header(MOVENNA, movenna.size), fault: /now carries/ },
    { what: "empty message", at: "change", message: new Uint8Array(0), fault: /empty message/ },
    { what: "end record", at: "change", message: Uint8Array.from([0x45, 0, 0, 0, 0, 0, 0]), fault: /end record/ },
    { what: "unknown record type", at: "change", message: Uint8Array.from([0x51, 0, 0]), fault: /unknown record type 81/ },
    { what: "change of no byte", at: "change", message: record(1, []), fault: /changes no byte/ },
    { what: "range past the block", at: "change", message: record(1, [[kestro.size - 2, Uint8Array.from([1, 2, 3])]]), fault: /reaches past the block's 11561 bytes/ },
    { what: "second range past the block", at: "change", message: record(1, [[0, Uint8Array.from([1])], [kestro.size - 1, Uint8Array.from([1])]]), fault: /reaches past/ },
    { what: "huge gap", at: "change", message: Uint8Array.from([0x44, 0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 1, 9]), fault: /reaches past/ },
    { what: "range of length 0", at: "change", message: Uint8Array.from([0x44, 0, 1, 5, 0, 0]), fault: /length 0/ },
    { what: "range bytes cut short", at: "change", message: record(1, [[5, Uint8Array.from([1, 2, 3, 4])]]).subarray(0, 8), fault: /ends inside a range's bytes/ },
    { what: "count above what the message holds", at: "change", message: Uint8Array.from([0x44, 0, 9, 0, 1, 1]), fault: /range count 9 exceeds/ },
    { what: "bytes after the record", at: "change", message: Uint8Array.from([...record(1, [[5, Uint8Array.from([1])]]), 0]), fault: /1 bytes follow the record/ },
    { what: "time cut short", at: "change", message: Uint8Array.from([0x44, 0x80]), fault: /ends inside an image's time/ },
    { what: "ten-byte varint above 64 bits", at: "change", message: Uint8Array.from([0x44, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 1, 0, 1, 1]), fault: /does not fit 64 bits/ },
    { what: "eleven-byte varint", at: "change", message: Uint8Array.from([0x44, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0]), fault: /does not fit 64 bits/ },
    { what: "bad whole image", at: "whole", message: record(0, [[kestro.size, Uint8Array.from([1])]]), fault: /reaches past/ },
    // A frame is all or nothing: its good first record must not reach the image.
    { what: "frame with a bad second record", at: "change", message: frame([record(1, [[5, Uint8Array.from([1])]]), record(1, [[kestro.size, Uint8Array.from([1])]])]), fault: /^record 2 of the frame's 2: a range reaches past/ },
    { what: "frame with an end record", at: "change", message: frame([record(1, [[5, Uint8Array.from([1])]]), Uint8Array.from([0x45, 0, 0])]), fault: /record 2 of the frame's 2: an end record/ },
    { what: "frame of no records", at: "change", message: frame([]), fault: /a frame of no records/ },
    { what: "frame claiming more records", at: "change", message: frame([record(1, [[5, Uint8Array.from([1])]])], 3), fault: /record count 3 exceeds/ },
    { what: "frame claiming fewer records", at: "change", message: frame([record(1, [[5, Uint8Array.from([1])]]), record(1, [[5, Uint8Array.from([2])]])], 1), fault: /6 bytes follow the frame's last record/ },
    { what: "frame cut short", at: "change", message: frame([record(1, [[5, Uint8Array.from([1, 2])]])]).subarray(0, 7), fault: /record 1 of the frame's 1: range count 1 exceeds/ },
    { what: "frame where the whole image belongs", at: "whole", message: frame([record(1, [[5, Uint8Array.from([1])]])]), fault: /a frame where the whole image belongs/ },
    { what: "heartbeat before the last record", at: "change", message: heartbeat(0), fault: /before the last record's 3 us/, micros: 3 },
    { what: "bytes after a heartbeat", at: "change", message: Uint8Array.from([0x4b, 9, 0]), fault: /1 bytes follow the heartbeat/ },
    { what: "heartbeat cut short", at: "change", message: Uint8Array.from([0x4b, 0x80]), fault: /ends inside the heartbeat's time/ },
    { what: "heartbeat where the whole image belongs", at: "whole", message: heartbeat(9), fault: /a heartbeat where the whole image belongs/ },
  ];
  for (const c of cases) {
    const stream = new HV.Stream(layouts);
    if (c.at !== "header") {
      stream.push(header(KESTRO, kestro.size));
      stream.push(wholeImage(c.micros || 0, good));
      if (c.at === "whole") stream.push(header(KESTRO, kestro.size));
    }
    const before = stream.image === null ? null : Uint8Array.from(stream.image);
    assert.throws(() => stream.push(c.message), error => error instanceof HV.StreamFault && c.fault.test(error.message), c.what);
    if (before !== null) assert.deepEqual(stream.image, before, `${c.what}: the image changed`);
  }
  // Just inside the block is fine: the last byte, and a ten-byte varint of bit 63.
  const stream = streamOf(KESTRO, kestro.size, wholeImage(0, good));
  stream.push(record(1, [[kestro.size - 1, Uint8Array.from([9])]]));
  assert.equal(stream.image[kestro.size - 1], 9);
  stream.push(Uint8Array.from([0x44, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 1, 0, 1, 1]));
  assert.equal(stream.image[0], 1);
});

// ---- Connecting: one socket at a time, back-off that doubles to a cap, a reset once an image came.
check("the stream address carries the page's token", () => {
  assert.equal(HV.streamUrl({ protocol: "http:", host: "192.168.1.5:8765", search: "?token=ab%2Bc d" }), "ws://192.168.1.5:8765/stream?token=ab%2Bc%20d");
  assert.equal(HV.streamUrl({ protocol: "https:", host: "h:1", search: "" }), "wss://h:1/stream");
  assert.equal(HV.streamUrl({ protocol: "http:", host: "h:1", search: "?token=abcdefgh" }, 59.94), "ws://h:1/stream?token=abcdefgh&rate=60");
  assert.equal(HV.streamUrl({ protocol: "http:", host: "h:1", search: "" }, 120), "ws://h:1/stream?rate=120");
});

check("the display's rate from animation frames", () => {
  const at = step => Array.from({ length: 12 }, (_, i) => i * step);
  const cases = [[at(16.67), 60], [at(8.33), 120], [at(6.94), 144], [at(1), 240], [at(500), 10], [[], 60], [[5], 60],
                 // one late frame among them does not count
                 [[0, 16.7, 33.4, 200, 216.7, 233.4, 250.1], 60]];
  for (const [times, rate] of cases) assert.equal(HV.displayRate(times), rate, JSON.stringify(times));
});

check("reconnects with back-off and says why", () => {
  const sockets = [], timers = [], states = [];
  let images = 0, now = 1000;
  class FakeSocket {
    constructor(url) { this.url = url; this.closed = false; sockets.push(this); }
    close() { this.closed = true; }
  }
  const connection = HV.connect({
    url: "ws://h/stream", layouts, WebSocket: FakeSocket,
    setTimeout: (f, ms) => { timers.push({ f, ms }); return timers.length; }, clearTimeout: () => {}, now: () => now,
    onState: (state, text) => states.push([state, text]), onImage: () => ++images,
  });
  const fire = () => timers.shift().f();
  const last = () => states[states.length - 1];
  // The sender is not there: never opened, closed.
  const delays = [];
  for (let i = 0; i < 6; ++i) {
    sockets[sockets.length - 1].onclose();
    assert.equal(last()[0], "lost");
    assert.match(last()[1], /Cannot connect/);
    delays.push(timers[0].ms);
    fire();
  }
  assert.deepEqual(delays, [500, 1000, 2000, 4000, 8000, 8000]);
  assert.equal(sockets.length, 7);
  // Connected: a header, then a whole image makes it live and resets the delay.
  let ws = sockets[6];
  ws.onopen();
  ws.onmessage({ data: header(KESTRO, kestro.size).slice().buffer });
  assert.equal(images, 0);
  ws.onmessage({ data: wholeImage(0, kestroImage({ speed: 3 })).slice().buffer });
  assert.deepEqual(last(), ["live", "Live"]);
  assert.equal(images, 1);
  ws.onmessage({ data: "text is not a record" });
  assert.equal(images, 1);
  // The block holds still: heartbeats say so, with the time on the sender's clock.
  now += 1000;
  ws.onmessage({ data: heartbeat(1_000_000).buffer });
  assert.deepEqual(last(), ["live", "Live"], "still for a second only");
  now += 1000;
  ws.onmessage({ data: heartbeat(68_000_000).buffer });
  assert.deepEqual(last(), ["still", "live, no change for 68 s"]);
  now += 1000;
  connection.tick();
  assert.deepEqual(last(), ["still", "live, no change for 69 s"]);
  ws.onmessage({ data: record(68_500_000, [[0, Uint8Array.from([1])]]).buffer });
  assert.deepEqual(last(), ["live", "Live"]);
  assert.equal(images, 2);
  ws.onclose();
  assert.equal(last()[0], "lost");
  assert.match(last()[1], /^Connection lost; retrying in 0.5 s$/);
  assert.equal(timers[0].ms, 500);
  fire();
  // Still gone: that is a lost connection too, not a refusal, once the stream had been live.
  sockets[7].onclose();
  assert.match(last()[1], /^Connection lost; retrying in 1 s$/);
  fire();
  // A bad stream: the socket is closed, the state says so, and the next try starts afresh.
  ws = sockets[8];
  ws.onopen();
  ws.onmessage({ data: header(MOVENNA, movenna.size).slice().buffer });
  ws.onmessage({ data: Uint8Array.from([0x45]).buffer });
  assert.ok(ws.closed);
  assert.equal(last()[0], "fault");
  assert.match(last()[1], /^bad stream: an end record where an image record belongs; retrying in 2 s$/);
  ws.onclose();  // the close that follows is not a second drop
  assert.equal(timers.length, 1);
  fire();
  // A sender that vanished without closing: heartbeats stop, the page says so, then starts again.
  ws = sockets[9];
  ws.onopen();
  ws.onmessage({ data: header(MOVENNA, movenna.size).slice().buffer });
  ws.onmessage({ data: wholeImage(0, new Uint8Array(movenna.size)).slice().buffer });
  assert.deepEqual(last(), ["live", "Live"]);
  now += 3000;
  connection.tick();
  assert.deepEqual(last(), ["still", "live, no change for 3 s"]);
  now += 1000;
  connection.tick();
  assert.deepEqual(last(), ["silent", "No word from the sender for 4 s"]);
  now += 6000;
  connection.tick();
  assert.ok(ws.closed);
  assert.deepEqual(last(), ["lost", "Connection lost (no word from the sender for 10 s); retrying in 0.5 s"]);
  ws.onclose();
  assert.equal(timers.length, 1, "the socket given up on closing later is not a second drop");
  fire();
  assert.equal(connection.stream.header, null, "a reconnect starts from a header");
  connection.stop();
  assert.ok(sockets[10].closed);
});

// ---- A real recording of the demo race, message by message, against the block's last state.
if (recordingPath) check("the demo race's recording, as HVInspect shows its last state", () => {
  const file = new Uint8Array(fs.readFileSync(recordingPath));
  const final = JSON.parse(fs.readFileSync(finalPath, "utf8"));
  const headerSize = 23 + file[22];
  const stream = new HV.Stream(layouts);
  assert.equal(stream.push(file.subarray(0, headerSize)), "header");
  // Each 'D' record of the file is one message, as the sender sends them; the 'E' record ends it.
  const readVarint = at => { let v = 0, s = 1; for (;;) { const b = file[at++]; v += (b & 0x7f) * s; if (!(b & 0x80)) return [v, at]; s *= 128; } };
  let at = headerSize, count = 0, snapshots = [];
  while (file[at] === 0x44) {
    let pos = at + 1, ranges;
    [, pos] = readVarint(pos);
    [ranges, pos] = readVarint(pos);
    for (let i = 0; i < ranges; ++i) { let length; [, pos] = readVarint(pos); [length, pos] = readVarint(pos); pos += length; }
    stream.push(file.subarray(at, pos));
    ++count;
    if (count % 5000 === 0) snapshots.push(shown(stream).lap);
    at = pos;
  }
  assert.equal(file[at], 0x45, "the file ends with its end record");
  assert.ok(count > 1000, `only ${count} records`);
  const v = HV.values(stream), texts = HV.display(v);
  const car = final.cars.find(c => c.index === final.playerIndex);
  const approx = (a, b, what) => assert.ok(Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(b)), `${what}: page ${a}, block ${b}`);
  assert.equal(v.updateCount, final.updateCount);
  approx(v.speed, final.speed, "speed");
  approx(v.gLongitudinal, final.localAccelG[0], "longitudinal g");
  approx(v.gLateral, final.localAccelG[1], "lateral g");
  assert.equal(v.lap, car.lapCount);
  assert.equal(v.lastLapTime, car.lastLapTime);
  assert.equal(v.bestLapTime, car.bestLapTime);
  assert.equal(v.sessionNum, final.session.num);
  assert.equal(v.sessionState, final.session.state);
  assert.equal(v.track, final.weekend.track);
  assert.equal(v.driver, car.name);
  assert.equal(v.carCount, final.cars.length);
  assert.equal(texts["speed"], String(Math.round(final.speed * 3.6)));
  assert.equal(texts["last-lap"], HV.lapTime(car.lastLapTime));
  // The demo's player, car 7, is the first to finish the race's first lap.
  assert.equal(texts["position"], `P1/${final.cars.length}`);
  console.log(`recording: ${count} records; last state ${JSON.stringify(texts)}; laps along the way ${snapshots.join(" ")}`);
});

console.log(`${passed} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
