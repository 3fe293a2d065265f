// Reads a page that a headless Chromium shows, through the browser's DevTools protocol on
// loopback, so a test can look at the same page again as things change behind it.
//
//   node browser.js PORT wait EXPRESSION SECONDS   evaluates EXPRESSION in the page until it gives
//                                                  a true value; prints that value as JSON; exit 1
//                                                  with the last value when the time runs out
//   node browser.js PORT eval EXPRESSION           prints the value as JSON
//   node browser.js PORT screenshot FILE.png WxH   the page as it looks now in a viewport of W x H
//                                                  CSS pixels (a headless window has a least
//                                                  width of its own, so the size is set here)
//
// PORT: the browser's --remote-debugging-port. Node's own modules only; every wait is bounded.
"use strict";
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");

const [port, command, argument, secondsText] = process.argv.slice(2);

function fail(message) { console.error(`browser.js: ${message}`); process.exit(1); }
const limitSeconds = (command === "wait" ? Number(secondsText || 10) : 0) + 30;
const overall = setTimeout(() => fail(`no answer within ${limitSeconds} s`), limitSeconds * 1000);

function getJson(path) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: "127.0.0.1", port: Number(port), path, timeout: 5000 }, response => {
      let body = "";
      response.on("data", chunk => { body += chunk; });
      response.on("end", () => { try { resolve(JSON.parse(body)); } catch (error) { reject(error); } });
    });
    request.on("timeout", () => request.destroy(new Error("timed out")));
    request.on("error", reject);
  });
}

// A WebSocket client of the smallest kind: text frames out (masked), text frames in.
function open(url) {
  const { hostname, port: wsPort, pathname } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(wsPort), hostname);
    const key = crypto.randomBytes(16).toString("base64");
    let buffer = Buffer.alloc(0), upgraded = false;
    const listeners = [];
    socket.on("error", reject);
    socket.on("connect", () => socket.write(`GET ${pathname} HTTP/1.1\r\nHost: ${hostname}:${wsPort}\r\nUpgrade: websocket\r\n` +
                                           `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`));
    socket.on("data", chunk => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!upgraded) {
        const end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        if (!/^HTTP\/1\.1 101/.test(buffer.subarray(0, end).toString())) return reject(new Error("no WebSocket upgrade"));
        upgraded = true;
        buffer = buffer.subarray(end + 4);
        resolve({
          send(text) {
            const payload = Buffer.from(text), mask = crypto.randomBytes(4);
            const head = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length])
                       : payload.length < 65536 ? Buffer.from([0x81, 0xfe, payload.length >> 8, payload.length & 255])
                       : (() => { const h = Buffer.alloc(10); h[0] = 0x81; h[1] = 0xff; h.writeBigUInt64BE(BigInt(payload.length), 2); return h; })();
            for (let i = 0; i < payload.length; ++i) payload[i] ^= mask[i % 4];
            socket.write(Buffer.concat([head, mask, payload]));
          },
          onText(listener) { listeners.push(listener); },
          close() { socket.destroy(); },
        });
      }
      for (;;) {
        if (buffer.length < 2) return;
        let length = buffer[1] & 0x7f, at = 2;
        if (length === 126) { if (buffer.length < 4) return; length = buffer.readUInt16BE(2); at = 4; }
        else if (length === 127) { if (buffer.length < 10) return; length = Number(buffer.readBigUInt64BE(2)); at = 10; }
        if (buffer.length < at + length) return;
        const text = buffer.subarray(at, at + length).toString();
        buffer = buffer.subarray(at + length);
        for (const listener of listeners) listener(text);
      }
    });
  });
}

async function main() {
  const targets = await getJson("/json/list");
  const target = targets.find(t => t.type === "page");
  if (!target) fail("the browser shows no page");
  const ws = await open(target.webSocketDebuggerUrl);
  let nextId = 1;
  const pending = new Map();
  ws.onText(text => {
    const message = JSON.parse(text);
    if (message.id !== undefined && pending.has(message.id)) { pending.get(message.id)(message); pending.delete(message.id); }
  });
  const call = (method, params) => new Promise(resolve => { const id = nextId++; pending.set(id, resolve); ws.send(JSON.stringify({ id, method, params })); });
  const evaluate = async expression => {
    const reply = await call("Runtime.evaluate", { expression, returnByValue: true });
    if (reply.error || reply.result.exceptionDetails) fail(`evaluation failed: ${JSON.stringify(reply.error || reply.result.exceptionDetails)}`);
    return reply.result.result.value;
  };

  if (command === "eval") {
    console.log(JSON.stringify(await evaluate(argument)));
  } else if (command === "wait") {
    const deadline = Date.now() + 1000 * Number(secondsText || 10);
    let value;
    for (;;) {
      value = await evaluate(argument);
      if (value) break;
      if (Date.now() > deadline) fail(`not true within ${secondsText} s: ${argument}`);
      await new Promise(resolve => setTimeout(resolve, 100));
    }
    console.log(JSON.stringify(value));
  } else if (command === "screenshot") {
    const [width, height] = (secondsText || "400x800").split("x").map(Number);
    const metrics = await call("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: true });
    if (metrics.error) fail(`no viewport of ${width}x${height}: ${JSON.stringify(metrics.error)}`);
    // The page lays itself out again and draws its next frame.
    await new Promise(resolve => setTimeout(resolve, 500));
    const reply = await call("Page.captureScreenshot", { format: "png" });
    if (reply.error) fail(`no screenshot: ${JSON.stringify(reply.error)}`);
    fs.writeFileSync(argument, Buffer.from(reply.result.data, "base64"));
  } else {
    fail(`unknown command ${command}`);
  }
  ws.close();
  clearTimeout(overall);
}

main().catch(error => fail(error.message));
