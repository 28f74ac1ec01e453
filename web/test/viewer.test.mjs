// The XWD viewer in a real headless Chromium: the single-file page opened from disk and the
// served site, each file of the corpus against its reference pixels, hostile files, drag and
// drop, paste, Save as PNG, conversion to XWD read back by the native xwdtool, a screenshot of
// the page, and every request the browser makes (all go through a recording proxy).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";
import {
  SITE_HOST, browserService, canvasPixels, closeBrowser, config, corpusCases, downloaded, firstDifference, launchBrowser,
  nativeDecode, openViewer, readNetpbm, requireInputs, settledEntries, startProxy, tempDir, xwdtool,
} from "./harness.mjs";

const work = tempDir("test");
const downloads = path.join(work, "downloads");
fs.mkdirSync(downloads);
let proxy, browser;
const pageUrl = () => pathToFileURL(config.html).href;
const corpusFile = (name) => path.join(config.corpus, name);

before(async () => {
  requireInputs();
  proxy = await startProxy(config.site);
  browser = await launchBrowser(proxy.port, downloads);
});
after(async () => {
  if (browser) await closeBrowser(browser);
  if (proxy) await proxy.close();
  fs.rmSync(work, { recursive: true, force: true });
});

// Shows entry `index` of the list and gives the canvas's pixels.
async function show(page, index) {
  await page.evaluate((i) => document.querySelectorAll(".entry")[i].click(), index);
  return canvasPixels(page);
}

function entryCount(page) {
  return page.evaluate(() => document.querySelectorAll(".entry").length);
}

async function openFiles(page, files) {
  const before = await entryCount(page);
  const input = await page.$("#open");
  await input.uploadFile(...files);
  const all = await settledEntries(page, before + files.length);
  return all.slice(before);
}

function assertPixelsMatch(pixels, expected, tolerance, label) {
  assert.equal(`${pixels.width}x${pixels.height}`, `${expected.width}x${expected.height}`, `${label}: size`);
  const difference = firstDifference(pixels.rgba, expected.rgb, expected.width, tolerance);
  assert.equal(difference, null, `${label}: ${difference}`);
}

async function infoPanel(page) {
  return page.$$eval("#info-list dd", (dds) => Object.fromEntries(dds.map((d) => [d.dataset.key, d.textContent])));
}

// A file of the given bytes in the work folder.
function writeWork(name, bytes) {
  const file = path.join(work, name);
  fs.writeFileSync(file, bytes);
  return file;
}

// Where a screenshot of the page differs from the picture `expected` (RGB) shown at `scale`
// device pixels per picture pixel, on a screen of `ratio` device pixels per CSS pixel: each
// picture pixel must cover scale x scale device pixels of its own colour. Null when none does.
async function screenDifference(page, expected, scale, ratio, name) {
  const shot = path.join(work, `${name}.png`);
  await page.screenshot({ path: shot });
  if (process.env.XWD_VIEWER_SCREENSHOTS) fs.copyFileSync(shot, path.join(process.env.XWD_VIEWER_SCREENSHOTS, `${name}.png`));
  const box = await page.$eval("#picture", (c, r) => {
    const b = c.getBoundingClientRect();
    return { x: b.left * r, y: b.top * r, width: b.width * r, height: b.height * r };
  }, ratio);
  if (![box.x, box.y, box.width, box.height].every(Number.isInteger)) return `not on device pixels: ${JSON.stringify(box)}`;
  if (box.width !== expected.width * scale || box.height !== expected.height * scale) {
    return `${box.width} x ${box.height} device pixels for ${expected.width} x ${expected.height} at ${scale}`;
  }
  const whole = path.join(work, `${name}.ppm`);
  xwdtool("convert", "-q", shot, whole);
  const screen = readNetpbm(whole);
  for (let y = 0; y < box.height; ++y) {
    for (let x = 0; x < box.width; ++x) {
      const s = ((box.y + y) * screen.width + box.x + x) * 3;
      const p = (Math.floor(y / scale) * expected.width + Math.floor(x / scale)) * 3;
      if (!screen.rgb.subarray(s, s + 3).equals(expected.rgb.subarray(p, p + 3))) {
        return `screen ${box.x + x},${box.y + y}: ${[...screen.rgb.subarray(s, s + 3)]}, picture ${[...expected.rgb.subarray(p, p + 3)]}`;
      }
    }
  }
  return null;
}

describe("the single-file page opened from disk", () => {
  let page;
  before(async () => {
    page = await openViewer(browser, pageUrl());
  });
  after(async () => {
    assert.deepEqual(page.problems, [], "errors in the page");
    await page.close();
  });

  test("every corpus file gives its reference pixels, or its failure in words", async () => {
    const cases = corpusCases();
    assert.ok(cases.length > 0, "EXPECTED.tsv lists no files");
    const states = await openFiles(page, cases.map((c) => corpusFile(c.file)));
    const failures = [];
    for (const [i, c] of cases.entries()) {
      const s = states[i];
      if (c.status !== 1) {
        if (s.state !== "failed" || !s.message) {
          failures.push(`${c.file}: expected a failure, got ${s.state}`);
          continue;
        }
        // The same words as the native xwdtool says for it.
        let native = "";
        try {
          xwdtool("convert", "-q", corpusFile(c.file), path.join(work, "refused.ppm"));
        } catch (e) {
          native = String(e.stderr);
        }
        if (!native.includes(`: ${s.message}`)) failures.push(`${c.file}: page says "${s.message}", xwdtool "${native.trim()}"`);
        continue;
      }
      if (s.state !== "shown") {
        failures.push(`${c.file}: ${s.state} ${s.message}`);
        continue;
      }
      if (c.reference === "-") {
        failures.push(`${c.file}: no reference to compare with`);
        continue;
      }
      const pixels = await show(page, i);
      const expected = readNetpbm(corpusFile(c.reference));
      if (`${pixels.width}x${pixels.height}` !== `${expected.width}x${expected.height}`) {
        failures.push(`${c.file}: ${pixels.width}x${pixels.height}, expected ${expected.width}x${expected.height}`);
        continue;
      }
      const difference = firstDifference(pixels.rgba, expected.rgb, expected.width, c.tolerance);
      if (difference) failures.push(`${c.file}: ${difference}`);
    }
    assert.deepEqual(failures, []);
    // Thumbnails: a black-and-white file's shows black and white, a failed file's nothing.
    const thumbnail = (i) => page.evaluate((n) => {
      const c = document.querySelectorAll(".entry canvas")[n];
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      const seen = new Set();
      for (let p = 0; p < d.length; p += 4) if (d[p + 3]) seen.add(`${d[p]},${d[p + 1]},${d[p + 2]}`);
      return [...seen];
    }, i);
    const bw = cases.findIndex((c) => c.file === "peers/pnmtoxwd_bw.xwd");
    const failed = cases.findIndex((c) => c.status !== 1);
    assert.ok(bw >= 0 && failed >= 0, "EXPECTED.tsv lacks peers/pnmtoxwd_bw.xwd or a failing file");
    const colours = await thumbnail(bw);
    assert.ok(colours.includes("0,0,0") && colours.includes("255,255,255"), `thumbnail colours ${colours.slice(0, 5)}`);
    assert.deepEqual(await thumbnail(failed), [], "a failed file has a picture for a thumbnail");
  });

  test("the info panel says what xwdtool info says", async () => {
    const files = ["peers/im_grad_palette.xwd", "peers/pnmtoxwd_bw.xwd", "xvfb/xvfb_d16_root_xy.xwd",
      "xvfb/xvfb_d8_win.xwd", "x10/x10_z4_pal16.xwd"];
    const visual = ["StaticGray", "GrayScale", "StaticColor", "PseudoColor", "TrueColor", "DirectColor"];
    const order = ["LSBFirst", "MSBFirst"];
    const states = await openFiles(page, files.map(corpusFile));
    for (const [i, file] of files.entries()) {
      assert.equal(states[i].state, "shown", `${file}: ${states[i].message}`);
      await show(page, (await entryCount(page)) - (files.length - i));
      const panel = await infoPanel(page);
      const native = JSON.parse(xwdtool("info", "--json", corpusFile(file)));
      const h = native.header;
      assert.equal(panel.generation, native.format, `${file}: generation`);
      assert.equal(panel.size, `${native.width} × ${native.height}`, `${file}: size`);
      assert.equal(panel["window name"], JSON.stringify(h.window_name), `${file}: window name`);
      if (native.format === "X11") {
        assert.equal(panel.depth, String(h.pixmap_depth), `${file}: depth`);
        assert.equal(panel["visual class"], visual[h.visual_class], `${file}: visual class`);
        assert.equal(panel["byte order"], order[h.byte_order], `${file}: byte order`);
        assert.equal(panel["bit order"], order[h.bitmap_bit_order], `${file}: bit order`);
        assert.match(panel["colour map"], new RegExp(`^${h.ncolors} entries`), `${file}: colour map`);
      } else {
        assert.equal(panel.depth, String(h.display_planes), `${file}: depth`);
        assert.match(panel["colour map"], new RegExp(`^${h.window_ncolors} entries`), `${file}: colour map`);
      }
    }
  });

  test("hostile files show their error in words and the next file still opens", async () => {
    const good = corpusFile("xvfb/xvfb_d24_small.xwd");
    const bytes = fs.readFileSync(good);
    // A 24-bit X11 header claiming 20000 x 20000 pixels, with the window name and no more.
    const huge = Buffer.from(bytes.subarray(0, bytes.readUInt32BE(0)));
    huge.writeUInt32BE(20000, 16);
    huge.writeUInt32BE(20000, 20);
    huge.writeUInt32BE(20000 * 4, 48);
    huge.writeUInt32BE(0, 76);  // ncolors
    const cases = [
      { file: path.join(config.corpus, "EXPECTED.tsv"), words: /^not an XWD file$/ },
      { file: writeWork("three.xwd", bytes.subarray(0, 3)), words: /^not an XWD file \(3 bytes\)$/ },
      { file: writeWork("header_cut.xwd", bytes.subarray(0, 60)), words: /^file ends early: 60 of 100 header bytes$/ },
      { file: writeWork("data_cut.xwd", bytes.subarray(0, bytes.length >> 1)), words: /^file ends early: \d+ of \d+ bytes$/ },
      { file: writeWork("huge.xwd", huge), words: /^image too large: 20000 x 20000 pixels/ },
      { file: writeWork("empty.xwd", Buffer.alloc(0)), words: /^not an XWD file \(0 bytes\)$/ },
    ];
    const expected = nativeDecode(good, work);
    for (const c of cases) {
      const [bad, next] = await openFiles(page, [c.file, good]);
      assert.equal(bad.state, "failed", `${c.file} opened`);
      assert.match(bad.message, c.words, `${path.basename(c.file)}`);
      assert.equal(next.state, "shown", `the file after ${path.basename(c.file)}: ${next.message}`);
      const count = await entryCount(page);
      assertPixelsMatch(await show(page, count - 1), expected, 0, `the file after ${path.basename(c.file)}`);
      // The failed one, chosen, shows its error and no picture.
      const empty = await show(page, count - 2);
      assert.equal(empty.width * empty.height, 0, `${path.basename(c.file)}: a picture is shown`);
      const shown = await page.$eval("#error", (e) => e.textContent);
      const prefix = `${path.basename(c.file)}: `;
      assert.ok(shown.startsWith(prefix), `error line: ${shown}`);
      assert.match(shown.slice(prefix.length), c.words);
      assert.equal(await page.$eval("#save-png", (b) => b.disabled), true);
    }
  });

  test("a file dropped on the page is shown", async () => {
    const file = corpusFile("xvfb/xvfb_d16_root.xwd");
    const before = await entryCount(page);
    const session = await page.createCDPSession();
    const data = { items: [], files: [file], dragOperationsMask: 1 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await session.send("Input.dispatchDragEvent", { type, x: 600, y: 400, data });
    }
    const [dropped] = (await settledEntries(page, before + 1)).slice(before);
    assert.equal(dropped.state, "shown", dropped.message);
    assert.equal(dropped.name, path.basename(file));
    assert.match(await page.$eval("#message", (e) => e.textContent), /dropped/);
    assertPixelsMatch(await canvasPixels(page), readNetpbm(corpusFile("xvfb/xvfb_d16_root.im.ppm")), 0, "dropped");
  });

  test("a file pasted into the page is shown", async () => {
    const file = corpusFile("peers/pnmtoxwd_pal214.xwd");
    const before = await entryCount(page);
    await page.evaluate((base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], "pasted.xwd"));
      document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: transfer, bubbles: true }));
    }, fs.readFileSync(file).toString("base64"));
    const [pasted] = (await settledEntries(page, before + 1)).slice(before);
    assert.equal(pasted.state, "shown", pasted.message);
    assertPixelsMatch(await canvasPixels(page), nativeDecode(file, work), 0, "pasted");
  });

  test("Save as PNG gives a PNG of the same pixels", async () => {
    for (const file of ["peers/im_grad_palette.xwd", "peers/pnmtoxwd_bw.xwd", "xvfb/xvfb_d24_root_xy.xwd",
      "x10/x10_z8_pal16.xwd"]) {
      const [entry] = await openFiles(page, [corpusFile(file)]);
      assert.equal(entry.state, "shown", entry.message);
      const name = `${path.basename(file, ".xwd")}.png`;
      await page.click("#save-png");
      const png = await downloaded(downloads, name);
      const fromPng = path.join(work, `${name}.ppm`);
      xwdtool("convert", "-q", png, fromPng);
      assertPixelsMatch(await canvasPixels(page), readNetpbm(fromPng), 0, `${file}: canvas against its PNG`);
      const saved = readNetpbm(fromPng);
      const native = nativeDecode(corpusFile(file), work);
      assert.ok(saved.rgb.equals(native.rgb), `${file}: the PNG's pixels differ from the native decode`);
    }
  });

  test("an image converted to XWD in the page is read back exactly by xwdtool", async () => {
    const sources = [
      // [reference PPM, generation, bits]: 214 colours fit every 8-bit file
      ["peers/pnmtoxwd_pal214.im.ppm", "11", "24"],
      ["peers/pnmtoxwd_pal214.im.ppm", "11", "8"],
      ["peers/pnmtoxwd_pal214.im.ppm", "10", "8"],
      ["peers/pnmtoxwd_bw.im.ppm", "11", "1"],
      ["xvfb/xvfb_d24_root.im.ppm", "11", "32"],
    ];
    for (const [reference, generation, bits] of sources) {
      const label = `${reference} as X${generation} ${bits} bits`;
      const stem = `${path.basename(reference, ".im.ppm")}_x${generation}_${bits}`;
      const png = path.join(work, `${stem}.png`);
      // The peer's PNG encoder makes the input; the browser decodes it.
      fs.writeFileSync(png, execFileSync("pnmtopng", [corpusFile(reference)]));
      await page.select("#convert-generation", generation);
      const deep = await page.$$eval("#convert-depth option", (os) => os.filter((o) => o.disabled).map((o) => o.value));
      assert.deepEqual(deep, generation === "10" ? ["16", "24", "32"] : [], `${label}: depths offered`);
      await page.select("#convert-depth", bits);
      const before = await entryCount(page);
      const input = await page.$("#convert");
      await input.uploadFile(png);
      const xwd = await downloaded(downloads, `${stem}.xwd`);
      const info = JSON.parse(xwdtool("info", "--json", xwd));
      assert.equal(info.format, `X${generation}`, `${label}: generation`);
      const back = nativeDecode(xwd, work);
      const source = readNetpbm(corpusFile(reference));
      assert.equal(`${back.width}x${back.height}`, `${source.width}x${source.height}`, `${label}: size`);
      assert.ok(back.rgb.equals(source.rgb), `${label}: xwdtool reads other pixels`);
      // The written file is opened in the page as well.
      const [opened] = (await settledEntries(page, before + 1)).slice(before);
      assert.equal(opened.state, "shown", `${label}: ${opened.message}`);
    }
  });

  test("a screenshot of the page shows the picture, at 100 % and zoomed in", async () => {
    const file = corpusFile("xvfb/xvfb_d24_root.xwd");
    await openFiles(page, [file]);
    const native = nativeDecode(file, work);
    for (const [steps, expected] of [[0, 1], [2, 2], [4, 4]]) {  // 100 %, then up by 1.5 and 2
      await page.click("#zoom-100");
      for (let i = 0; i < steps; ++i) await page.click("#zoom-in");
      const scale = Number(await page.$eval("#picture", (c) => c.dataset.scale));
      assert.equal(scale, expected);
      assert.equal(await screenDifference(page, native, scale, 1, `screenshot_${scale}`), null, `at ${scale * 100} %`);
    }
    await page.click("#zoom-fit");
    const fitted = await page.$eval("#picture", (c) => Number(c.dataset.scale));
    const view = await page.$eval("#view", (v) => ({ w: v.clientWidth, h: v.clientHeight }));
    assert.ok(Math.abs(fitted - Math.min(view.w / native.width, view.h / native.height)) < 1e-9, "fitted to the window");
    // The keys: 0 is 100 %, + and - step, f fits.
    const scaleAfter = async (key) => {
      await page.keyboard.press(key);
      return page.$eval("#picture", (c) => Number(c.dataset.scale));
    };
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    assert.equal(await scaleAfter("0"), 1);
    assert.equal(await scaleAfter("+"), 1.5);
    assert.equal(await scaleAfter("-"), 1);
    assert.equal(await scaleAfter("-"), 2 / 3);
    assert.equal(await scaleAfter("f"), fitted);
  });

  test("a large file decodes in the worker with progress shown", async () => {
    // 1201 x 997 random pixels, 32 bits: about 4.8 MB, above the page's progress threshold.
    const width = 1201, height = 997;
    const rgb = Buffer.alloc(width * height * 3);
    for (let i = 0, v = 12345; i < rgb.length; ++i) { v = (v * 1103515245 + 12345) >>> 0; rgb[i] = v >>> 24; }
    const ppm = writeWork("large.ppm", Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), rgb]));
    const xwd = path.join(work, "large.xwd");
    xwdtool("convert", "-q", "--bpp", "24", ppm, xwd);
    await page.evaluate(() => {
      window.progressSeen = 0;
      const bar = document.getElementById("progress");
      new MutationObserver(() => { if (!bar.hidden && bar.value > 0) window.progressSeen++; })
        .observe(bar, { attributes: true });
    });
    const [entry] = await openFiles(page, [xwd]);
    assert.equal(entry.state, "shown", entry.message);
    assert.ok(await page.evaluate(() => window.progressSeen) > 0, "no progress shown");
    assert.equal(await page.$eval("#progress", (b) => b.hidden), true, "progress left showing");
    assertPixelsMatch(await canvasPixels(page), { width, height, rgb }, 0, "large file");
  });

  test("the page's policy forbids every request, and none left the browser", async () => {
    const csp = await page.$eval("meta[http-equiv=Content-Security-Policy]", (m) => m.content);
    assert.match(csp, /default-src 'none'/);
    assert.match(csp, /connect-src 'none'/);
    // Everything the page and its worker asked for in all the tests above: the page itself and
    // the worker's code, made in memory (blob:), and the downloads it offered (blob: too).
    const foreign = page.requests.filter((url) => url !== pageUrl() && !url.startsWith("blob:null/"));
    assert.deepEqual(foreign, [], "the page asked for other files");
    const attempt = await page.evaluate(async (host) => {
      try {
        await fetch(`http://${host}/index.html`);
        return "fetched";
      } catch (e) {
        return "refused";
      }
    }, SITE_HOST);
    assert.equal(attempt, "refused");
    // What reached the network: nothing of the page's, the attempt above included.
    assert.deepEqual(proxy.seen.filter((r) => !browserService(r)), [], "requests went out");
    page.problems = page.problems.filter((p) => !p.includes("Content Security Policy"));
  });
});

describe("a screen of two device pixels per CSS pixel", () => {
  test("100 % is one file pixel per CSS pixel, 2 x 2 device pixels, never resampled", async () => {
    const page = await openViewer(browser, pageUrl());
    await page.setViewport({ width: 1000, height: 700, deviceScaleFactor: 2 });
    for (const file of ["xvfb/xvfb_d24_root.xwd", "peers/pnmtoxwd_pal214.xwd"]) {  // 126 x 80, 97 x 61
      const [entry] = await openFiles(page, [corpusFile(file)]);
      assert.equal(entry.state, "shown", entry.message);
      await page.click("#zoom-100");
      const native = nativeDecode(corpusFile(file), work);
      assert.equal(await screenDifference(page, native, 2, 2, `hidpi_${path.basename(file, ".xwd")}`), null, file);
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});

describe("the site served from a static host", () => {
  test("opens a file with no request but its own files", async () => {
    const context = await browser.createBrowserContext();
    proxy.seen.length = 0;
    const page = await openViewer(context, `http://${SITE_HOST}/index.html`);
    const file = "xvfb/xvfb_d15_root_xy.xwd";
    const [entry] = await openFiles(page, [corpusFile(file)]);
    assert.equal(entry.state, "shown", entry.message);
    assertPixelsMatch(await canvasPixels(page), readNetpbm(corpusFile("xvfb/xvfb_d15_root.im.ppm")), 0, file);
    assert.deepEqual(page.problems, []);
    const requests = page.requests;
    await context.close();
    const own = new Set(fs.readdirSync(config.site).map((f) => `http://${SITE_HOST}/${f}`));
    assert.deepEqual(requests.filter((url) => !own.has(url)), [], "the page asked for other than its own files");
    assert.ok(requests.includes(`http://${SITE_HOST}/xwdviewer.wasm`), "the worker's requests were not seen");
    const foreign = proxy.seen.filter((url) => !own.has(url) && !browserService(url));
    assert.deepEqual(foreign, [], "requests for other than the site's files");
    assert.ok(proxy.seen.includes(`http://${SITE_HOST}/xwdviewer.wasm`), "the program was not fetched");
  });
});
