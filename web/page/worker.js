// The viewer's worker: runs the WebAssembly program (the module, the reference kernel and the
// host, src/viewer_api.cpp) off the page's thread, so that a large file decodes without freezing
// the page, and reports progress as the rows arrive.
//
// Messages in:  {type: "init", wasm?: ArrayBuffer}
//               {type: "decode", id, bytes: ArrayBuffer}
//               {type: "encode", id, rgba: ArrayBuffer, width, height, generation, bits}
// Messages out: {type: "ready"} | {type: "failed", message}
//               {type: "progress", id, done, total}
//               {type: "decoded", id, ok, message, info, windowName, width, height, pixels}
//               {type: "encoded", id, ok, message, bytes}
"use strict";

/* global createXwdViewer, importScripts */
if (typeof createXwdViewer === "undefined") importScripts("xwdviewer.js");

// Pictures larger than this are refused as too large: their RGBA pixels would take more than
// 256 MiB here and as much again in the page.
const MAX_PIXELS = 64 * 1000 * 1000;
// Files larger than this are refused before they are copied into the program's memory.
const MAX_FILE_BYTES = 1024 * 1024 * 1024;

let wasmBinary = null;  // kept to start the program again after it failed
let program = null;
let currentId = 0;

async function start() {
  const options = {
    onProgress: (done, total) => postMessage({ type: "progress", id: currentId, done, total }),
    print: () => {},
    printErr: () => {},
  };
  if (wasmBinary) options.wasmBinary = wasmBinary;
  program = await createXwdViewer(options);
}

function text(ptr) {
  return program.UTF8ToString(ptr);
}

// Runs `call` on the program; a failure inside it (memory exhausted, a trap) is reported in
// words and the program started afresh, so that the next file opens as usual.
async function guarded(id, replyType, call) {
  currentId = id;
  try {
    return call();
  } catch (e) {
    program = null;
    try {
      await start();
    } catch (ignored) { /* reported when the next call finds no program */ }
    const words = e instanceof WebAssembly.RuntimeError || e instanceof RangeError
      ? "out of memory" : String(e && e.message || e);
    postMessage({ type: replyType, id, ok: false, message: words });
    return undefined;
  }
}

function decode(id, bytes) {
  if (bytes.byteLength > MAX_FILE_BYTES) {
    return { type: "decoded", id, ok: false,
      message: `too large: ${bytes.byteLength} bytes (this page opens files up to 1 GiB)` };
  }
  const p = program;
  const input = p._xwdViewerInput(bytes.byteLength);
  if (!input) return { type: "decoded", id, ok: false, message: "out of memory" };
  p.HEAPU8.set(new Uint8Array(bytes), p._xwdViewerInputBytes(input));
  const started = performance.now();
  const r = p._xwdViewerDecode(input, MAX_PIXELS);
  const milliseconds = performance.now() - started;
  if (!r) return { type: "decoded", id, ok: false, message: "out of memory" };
  try {
    const infoText = text(p._xwdViewerInfo(r));
    const nameBytes = p.HEAPU8.slice(p._xwdViewerName(r), p._xwdViewerName(r) + p._xwdViewerNameLength(r));
    const reply = {
      type: "decoded", id,
      ok: p._xwdViewerCode(r) === 1,
      message: text(p._xwdViewerMessage(r)),
      info: infoText ? JSON.parse(infoText) : null,
      windowName: new TextDecoder("utf-8").decode(nameBytes),
      width: p._xwdViewerWidth(r),
      height: p._xwdViewerHeight(r),
      milliseconds,
    };
    if (reply.ok) {
      const at = p._xwdViewerData(r);
      reply.pixels = p.HEAPU8.slice(at, at + p._xwdViewerDataSize(r)).buffer;
    }
    return reply;
  } finally {
    p._xwdViewerRelease(r);
  }
}

function encode(id, rgba, width, height, generation, bits) {
  const p = program;
  const at = p._malloc(rgba.byteLength);
  if (!at) return { type: "encoded", id, ok: false, message: "out of memory" };
  let r = 0;
  try {
    p.HEAPU8.set(new Uint8Array(rgba), at);
    r = p._xwdViewerEncode(at, width, height, generation, bits);
  } finally {
    p._free(at);
  }
  if (!r) return { type: "encoded", id, ok: false, message: "out of memory" };
  try {
    const reply = { type: "encoded", id, ok: p._xwdViewerCode(r) === 1, message: text(p._xwdViewerMessage(r)) };
    if (reply.ok) {
      const data = p._xwdViewerData(r);
      reply.bytes = p.HEAPU8.slice(data, data + p._xwdViewerDataSize(r)).buffer;
    }
    return reply;
  } finally {
    p._xwdViewerRelease(r);
  }
}

// One message at a time, in order: the program runs one call at a time.
let queue = Promise.resolve();
self.onmessage = (event) => {
  const m = event.data;
  queue = queue.then(async () => {
    if (m.type === "init") {
      wasmBinary = m.wasm || null;
      try {
        await start();
        postMessage({ type: "ready" });
      } catch (e) {
        postMessage({ type: "failed", message: String(e && e.message || e) });
      }
      return;
    }
    if (!program) {
      postMessage({ type: m.type === "decode" ? "decoded" : "encoded", id: m.id, ok: false,
        message: "the decoder could not be started" });
      return;
    }
    let reply;
    if (m.type === "decode") reply = await guarded(m.id, "decoded", () => decode(m.id, m.bytes));
    else if (m.type === "encode") {
      reply = await guarded(m.id, "encoded",
        () => encode(m.id, m.rgba, m.width, m.height, m.generation, m.bits));
    }
    if (!reply) return;
    const transfer = [reply.pixels, reply.bytes].filter(Boolean);
    postMessage(reply, transfer);
  });
};
