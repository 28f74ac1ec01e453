// The XWD viewer page: opens XWD files (picker, drag and drop, paste), lists them with
// thumbnails, shows the chosen one at 100 % (one file pixel per CSS pixel), fitted to the
// window or zoomed, with what the file's header says; saves the picture as PNG (the browser's
// own PNG encoder) and converts an image the browser opens to an XWD file. Decoding and
// encoding run in a worker (worker.js) on the WebAssembly build of the module.
//
// State of each file in the list, for people and for tests: the list entry's data-state is
// "decoding", "shown" or "failed"; a failed entry's data-message has the reason in words.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const canvas = $("picture");
  // A canvas in memory rather than on the GPU: it holds pictures wider than the GPU's largest
  // texture, and its pixels read back at once (tests, Save as PNG).
  const canvasContext = canvas.getContext("2d", { willReadFrequently: true });
  const view = $("view");
  const ZOOM_STEPS = [1 / 16, 1 / 8, 1 / 4, 1 / 3, 1 / 2, 2 / 3, 1, 3 / 2, 2, 3, 4, 6, 8, 12, 16, 24, 32];
  // Files of more than this many bytes show their progress as they decode.
  const PROGRESS_BYTES = 4 * 1024 * 1024;

  const entries = [];
  let selected = null;
  let zoom = "fit";  // "fit" or a scale: image pixels per screen pixel
  let nextId = 1;
  const waiting = new Map();  // request id -> {resolve, progress}

  // ---- the worker ---------------------------------------------------------------------------

  function base64Bytes(text) {
    const binary = atob(text.replace(/\s+/g, ""));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // The single-file page carries the worker's code and the WebAssembly program in blocks of
  // its own; the served page loads them as files beside it.
  function startWorker() {
    const source = document.getElementById("worker-source");
    const worker = source
      ? new Worker(URL.createObjectURL(new Blob([source.textContent], { type: "text/javascript" })))
      : new Worker("worker.js");
    const embedded = document.getElementById("wasm-binary");
    const wasm = embedded ? base64Bytes(embedded.textContent).buffer : null;
    return new Promise((resolve, reject) => {
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.type === "ready") { resolve(worker); return; }
        if (m.type === "failed") { reject(new Error(m.message)); return; }
        const request = waiting.get(m.id);
        if (!request) return;
        if (m.type === "progress") { request.progress(m.done, m.total); return; }
        waiting.delete(m.id);
        request.resolve(m);
      };
      worker.onerror = (event) => reject(new Error(event.message || "the decoder could not be started"));
      worker.postMessage({ type: "init", wasm }, wasm ? [wasm] : []);
    });
  }
  const workerReady = startWorker();

  async function ask(message, transfer, progress = () => {}) {
    const worker = await workerReady;
    const id = nextId++;
    return new Promise((resolve) => {
      waiting.set(id, { resolve, progress });
      worker.postMessage({ ...message, id }, transfer);
    });
  }

  // ---- messages -----------------------------------------------------------------------------

  function say(text) { $("message").textContent = text; }
  function complain(text) { $("error").textContent = text; }

  const progressBar = $("progress");
  function showProgress(done, total) {
    progressBar.hidden = false;
    progressBar.max = total;
    progressBar.value = done;
  }
  function hideProgress() { progressBar.hidden = true; }

  // ---- the file list ------------------------------------------------------------------------

  function humanBytes(n) {
    if (n < 1024) return `${n} bytes`;
    if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
    return `${(n / 1024 / 1024).toFixed(1)} MiB`;
  }

  function addEntry(name, size) {
    const hint = $("files").querySelector(".hint");
    if (hint) hint.remove();
    const element = document.createElement("button");
    element.type = "button";
    element.className = "entry";
    element.dataset.state = "decoding";
    element.setAttribute("aria-selected", "false");
    const thumb = document.createElement("canvas");
    thumb.width = 48;
    thumb.height = 48;
    const label = document.createElement("span");
    const nameLine = document.createElement("span");
    nameLine.className = "name";
    nameLine.textContent = name;
    const detail = document.createElement("span");
    detail.className = "detail";
    detail.textContent = `${humanBytes(size)}, decoding…`;
    label.append(nameLine, detail);
    element.append(thumb, label);
    $("files").append(element);
    const entry = { name, size, element, thumb, detail, state: "decoding" };
    element.addEventListener("click", () => select(entry));
    entries.push(entry);
    return entry;
  }

  function drawThumbnail(entry) {
    const { width, height } = entry.image;
    const scale = Math.min(48 / width, 48 / height);
    const w = Math.max(1, Math.round(width * scale)), h = Math.max(1, Math.round(height * scale));
    const ctx = entry.thumb.getContext("2d");
    ctx.imageSmoothingEnabled = scale < 1;
    ctx.clearRect(0, 0, 48, 48);
    ctx.drawImage(entry.bitmap, (48 - w) / 2, (48 - h) / 2, w, h);
  }

  // Opens the files one after another; the first that decodes is shown.
  async function openFiles(files, origin = "opened") {
    const list = Array.from(files);
    if (list.length === 0) return;
    complain("");
    const added = list.map((file) => ({ file, entry: addEntry(file.name || "pasted file", file.size) }));
    let shown = false;
    for (const { file, entry } of added) {
      let bytes;
      try {
        bytes = await file.arrayBuffer();
      } catch (e) {
        fail(entry, `cannot read the file (${e.name === "NotFoundError" ? "it is gone" : e.message})`);
        continue;
      }
      await decodeInto(entry, bytes);
      if (entry.state === "shown" && !shown) {
        shown = true;
        select(entry);
      }
    }
    const failures = added.filter(({ entry }) => entry.state === "failed").length;
    say(`${added.length} file${added.length === 1 ? "" : "s"} ${origin}` +
      (failures ? `, ${failures} could not be opened` : ""));
  }

  function fail(entry, message) {
    entry.state = "failed";
    entry.message = message;
    entry.element.dataset.state = "failed";
    entry.element.dataset.message = message;
    entry.element.classList.add("failed");
    entry.detail.textContent = message;
    complain(`${entry.name}: ${message}`);
  }

  async function decodeInto(entry, bytes) {
    const big = bytes.byteLength > PROGRESS_BYTES;
    if (big) showProgress(0, 1);
    const reply = await ask({ type: "decode", bytes }, [bytes], big ? showProgress : undefined);
    if (big) hideProgress();
    entry.info = reply.info;
    entry.windowName = reply.windowName;
    entry.milliseconds = reply.milliseconds;
    if (!reply.ok) {
      fail(entry, reply.message);
      return;
    }
    entry.image = new ImageData(new Uint8ClampedArray(reply.pixels), reply.width, reply.height);
    entry.bitmap = await createImageBitmap(entry.image);
    drawThumbnail(entry);
    entry.state = "shown";
    entry.element.dataset.state = "shown";
    entry.detail.textContent = `${reply.width} × ${reply.height}, ${humanBytes(entry.size)}`;
  }

  // ---- the picture --------------------------------------------------------------------------

  function select(entry) {
    for (const e of entries) e.element.setAttribute("aria-selected", String(e === entry));
    selected = entry;
    entry.element.scrollIntoView({ block: "nearest" });
    showInfo(entry);
    const usable = entry.state === "shown";
    for (const id of ["save-png", "zoom-fit", "zoom-100", "zoom-in", "zoom-out"]) $(id).disabled = !usable;
    if (!usable) {
      canvas.width = 0;
      canvas.height = 0;
      canvas.dataset.file = "";
      complain(entry.message ? `${entry.name}: ${entry.message}` : "");
      applyZoom();
      return;
    }
    complain("");
    canvas.width = entry.image.width;
    canvas.height = entry.image.height;
    canvasContext.putImageData(entry.image, 0, 0);
    canvas.dataset.file = entry.name;
    // Shown whole: at 100 % when it fits, else fitted to the window.
    zoom = fitScale() >= 1 ? 1 : "fit";
    applyZoom();
  }

  function fitScale() {
    if (!canvas.width || !canvas.height) return 1;
    return Math.min(view.clientWidth / canvas.width, view.clientHeight / canvas.height);
  }

  // The scale in CSS pixels per file pixel. At 100 % a file pixel is one CSS pixel: one screen
  // pixel, or on a screen of 2 (3, ...) device pixels per CSS pixel a square of 2 x 2 of them,
  // never resampled (a size in halves of a CSS pixel would be: the browser places pictures on
  // whole CSS pixels). Wherever a file pixel covers a device pixel or more the pixels are
  // repeated (nearest neighbour); below that the browser smooths.
  function applyZoom() {
    const scale = zoom === "fit" ? fitScale() : zoom;
    const ratio = window.devicePixelRatio || 1;
    canvas.style.width = `${canvas.width * scale}px`;
    canvas.style.height = `${canvas.height * scale}px`;
    alignToDevicePixels();
    canvas.classList.toggle("pixelated", scale * ratio >= 1);
    canvas.dataset.scale = String(scale);
    $("zoom-level").textContent = canvas.width ? `${Math.round(scale * 1000) / 10} %` : "–";
    $("zoom-fit").classList.toggle("active", zoom === "fit");
    $("zoom-100").classList.toggle("active", zoom === 1);
  }

  // The picture starts on a whole device pixel, so that at 100 % each file pixel covers whole
  // screen pixels: the bars above and beside it may end part way through one (their heights
  // follow the font).
  function alignToDevicePixels() {
    const ratio = window.devicePixelRatio || 1;
    const box = view.getBoundingClientRect();
    const left = box.left + view.clientLeft, top = box.top + view.clientTop;
    const shift = (v) => (Math.ceil(v * ratio - 1e-6) - v * ratio) / ratio;
    canvas.style.marginLeft = `${shift(left)}px`;
    canvas.style.marginTop = `${shift(top)}px`;
  }

  function step(direction) {
    if (!canvas.width) return;
    const now = zoom === "fit" ? fitScale() : zoom;
    const next = direction > 0 ? ZOOM_STEPS.find((s) => s > now * 1.001) : [...ZOOM_STEPS].reverse().find((s) => s < now / 1.001);
    if (next !== undefined) {
      zoom = next;
      applyZoom();
    }
  }

  function showInfo(entry) {
    const list = $("info-list");
    list.replaceChildren();
    document.querySelector("#info h2").textContent = entry.name;
    const rows = [];
    const i = entry.info;
    if (i) {
      rows.push(["generation", `${i.generation}`], ["size", `${i.width} × ${i.height}`],
        ["depth", `${i.depth}`], ["bits per pixel", `${i.bitsPerPixel} delivered` +
          (i.fileBitsPerPixel !== undefined ? `, ${i.fileBitsPerPixel} in the file` : "")],
        ["format", i.format]);
      if (i.generation === "X11") {
        rows.push(["visual class", i.visualClass], ["byte order", i.byteOrder], ["bit order", i.bitOrder],
          ["bitmap unit, pad", `${i.bitmapUnit}, ${i.bitmapPad}`], ["bytes per line", `${i.bytesPerLine}`],
          ["masks", i.masks], ["colour map", `${i.colourMapEntries} entries (colormap_entries ${i.colormapEntries})`]);
      } else {
        rows.push(["display type", `${i.displayType}`], ["colour map", `${i.colourMapEntries} entries`]);
      }
      rows.push(["window name", JSON.stringify(entry.windowName) + (i.windowNameCut ? "…" : "")],
        ["window", `${i.windowWidth} × ${i.windowHeight} at ${i.windowX},${i.windowY}`],
        ["data size", `${i.dataSize} bytes`], ["file size", `${entry.size} bytes`]);
    } else {
      rows.push(["file size", `${entry.size} bytes`]);
    }
    if (entry.state === "failed") rows.push(["error", entry.message]);
    if (entry.state === "shown") rows.push(["decoded in", `${entry.milliseconds.toFixed(1)} ms`]);
    for (const [key, value] of rows) {
      const dt = document.createElement("dt");
      dt.textContent = key;
      const dd = document.createElement("dd");
      dd.textContent = value;
      dd.dataset.key = key;
      list.append(dt, dd);
    }
  }

  // ---- saving and converting ----------------------------------------------------------------

  function download(blob, name) {
    const url = URL.createObjectURL(blob);
    const a = document.createElement("a");
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function baseName(name) { return name.replace(/\.(xwd|dmp|dump)$/i, "") || "picture"; }

  function savePng() {
    if (!selected || selected.state !== "shown") return;
    const entry = selected;
    const full = document.createElement("canvas");
    full.width = entry.image.width;
    full.height = entry.image.height;
    full.getContext("2d").putImageData(entry.image, 0, 0);
    full.toBlob((blob) => {
      if (!blob) { complain("the browser could not write a PNG of this picture"); return; }
      download(blob, `${baseName(entry.name)}.png`);
      say(`saved ${baseName(entry.name)}.png`);
    }, "image/png");
  }

  async function convertImage(file) {
    complain("");
    const generation = Number($("convert-generation").value);
    const bits = Number($("convert-depth").value);
    let bitmap;
    try {
      bitmap = await createImageBitmap(file, { premultiplyAlpha: "none", colorSpaceConversion: "none" });
    } catch (e) {
      complain(`${file.name}: the browser cannot open this image`);
      return;
    }
    const work = document.createElement("canvas");
    work.width = bitmap.width;
    work.height = bitmap.height;
    const ctx = work.getContext("2d", { willReadFrequently: true });
    ctx.drawImage(bitmap, 0, 0);
    const rgba = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data.buffer;
    const big = rgba.byteLength > PROGRESS_BYTES;
    if (big) showProgress(0, 1);
    const reply = await ask({ type: "encode", rgba, width: bitmap.width, height: bitmap.height, generation, bits },
      [rgba], big ? showProgress : undefined);
    if (big) hideProgress();
    if (!reply.ok) {
      complain(`${file.name}: ${reply.message}`);
      return;
    }
    const name = `${file.name.replace(/\.[^.]*$/, "") || "picture"}.xwd`;
    download(new Blob([reply.bytes], { type: "image/x-xwindowdump" }), name);
    // The file written is opened too, read back as any other.
    await openFiles([new File([reply.bytes], name)], "written");
  }

  // ---- wiring -------------------------------------------------------------------------------

  $("open").addEventListener("change", (e) => { openFiles(e.target.files); e.target.value = ""; });
  $("convert").addEventListener("change", (e) => {
    if (e.target.files[0]) convertImage(e.target.files[0]);
    e.target.value = "";
  });
  // X10 files have at most 8 planes: deeper choices are for X11 only.
  $("convert-generation").addEventListener("change", () => {
    const x10 = $("convert-generation").value === "10";
    for (const option of $("convert-depth").options) option.disabled = x10 && Number(option.value) > 8;
    if (x10 && Number($("convert-depth").value) > 8) $("convert-depth").value = "8";
  });
  $("save-png").addEventListener("click", savePng);
  $("zoom-fit").addEventListener("click", () => { zoom = "fit"; applyZoom(); });
  $("zoom-100").addEventListener("click", () => { zoom = 1; applyZoom(); });
  $("zoom-in").addEventListener("click", () => step(1));
  $("zoom-out").addEventListener("click", () => step(-1));
  window.addEventListener("resize", applyZoom);

  let dragDepth = 0;
  const dropHint = $("drop-hint");
  const carriesFiles = (e) => e.dataTransfer && Array.from(e.dataTransfer.types).includes("Files");
  document.addEventListener("dragenter", (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    ++dragDepth;
    dropHint.hidden = false;
  });
  document.addEventListener("dragover", (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("dragleave", () => {
    if (--dragDepth <= 0) { dragDepth = 0; dropHint.hidden = true; }
  });
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    dragDepth = 0;
    dropHint.hidden = true;
    if (e.dataTransfer) openFiles(e.dataTransfer.files, "dropped");
  });
  document.addEventListener("paste", (e) => {
    const files = e.clipboardData ? Array.from(e.clipboardData.files) : [];
    if (files.length) {
      e.preventDefault();
      openFiles(files, "pasted");
    }
  });
  document.addEventListener("keydown", (e) => {
    if (e.target instanceof HTMLSelectElement || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key === "+" || e.key === "=") step(1);
    else if (e.key === "-") step(-1);
    else if (e.key === "0" && canvas.width) { zoom = 1; applyZoom(); }
    else if (e.key === "f" && canvas.width) { zoom = "fit"; applyZoom(); }
    else if ((e.key === "ArrowDown" || e.key === "ArrowUp") && selected && e.target === document.body) {
      const next = entries[entries.indexOf(selected) + (e.key === "ArrowDown" ? 1 : -1)];
      if (next) { e.preventDefault(); select(next); }
    } else return;
  });

  workerReady.then(() => {
    document.body.dataset.ready = "true";
    say("ready: open XWD files, drop them on the page or paste them");
  }, (e) => {
    document.body.dataset.ready = "failed";
    complain(`the decoder could not be started: ${e.message}`);
  });
})();
