// What the viewer's tests and benchmark share: Debian's chromium driven headless through
// puppeteer-core, a recording proxy that every request of the browser goes through, the native
// xwdtool, and Netpbm files as the references' format.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// Inputs: each must exist; a missing one fails the tests with its name.
export const config = {
  html: process.env.XWD_VIEWER_HTML || path.join(root, "build/web/xwd-viewer.html"),
  site: process.env.XWD_VIEWER_SITE || path.join(root, "build/web/site"),
  xwdtool: process.env.XWDTOOL || path.join(root, "build/release/bin/xwdtool"),
  corpus: process.env.XWD_CORPUS || path.join(root, "tests/corpus"),
  chromium: process.env.XWD_CHROMIUM || "/usr/bin/chromium",
};

export function requireInputs() {
  const missing = Object.entries(config).filter(([, p]) => !fs.existsSync(p));
  if (missing.length) {
    throw new Error("missing: " + missing.map(([k, p]) => `${k} ${p}`).join(", ") +
      " (build with scripts/web.sh and the native release build; see scripts/web_test.sh)");
  }
}

export function tempDir(label) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `xwd-viewer-${label}-`));
}

// The host name under which the proxy serves the static site.
export const SITE_HOST = "xwd-viewer.test";

// Hosts of Chromium's own services, which it calls whatever the flags say (sign-in, the
// on-demand updater of its components): requests the browser makes, not a page.
const BROWSER_SERVICES = new Set(["accounts.google.com", "update.googleapis.com", "clients2.google.com"]);
export function browserService(request) {
  const target = request.startsWith("CONNECT ") ? `https://${request.slice(8)}` : request;
  try {
    return BROWSER_SERVICES.has(new URL(target).hostname);
  } catch {
    return false;
  }
}

// An HTTP proxy on a free loopback port that records every request the browser makes (the
// browser is told to send everything through it) and serves `siteDir` as http://SITE_HOST/.
export async function startProxy(siteDir) {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    const url = new URL(req.url, `http://${req.headers.host}`);
    const file = path.join(siteDir, path.normalize(decodeURIComponent(url.pathname)).replace(/^\/+/, ""));
    if (url.hostname !== SITE_HOST || !file.startsWith(siteDir) || !fs.existsSync(file) ||
        !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
    res.writeHead(200, { "content-type": types[path.extname(file)] || "application/octet-stream" });
    res.end(fs.readFileSync(file));
  });
  server.on("connect", (req, socket) => {
    seen.push(`CONNECT ${req.url}`);
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { seen, port: server.address().port, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser(proxyPort, downloads) {
  const profile = tempDir("profile");
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    `--user-data-dir=${profile}`,
    // Everything, loopback included, through the recording proxy.
    `--proxy-server=http://127.0.0.1:${proxyPort}`, "--proxy-bypass-list=<-loopback>",
    "--window-size=1280,800", "--force-device-scale-factor=1",
    // Puppeteer's own list (the last --disable-features given is the one Chromium takes) and
    // network time queries.
    "--disable-features=Translate,AcceptCHFrame,MediaRouter,OptimizationHints,WebUIReloadButton," +
      "ProcessPerSiteUpToMainFrameThreshold,IsolateSandboxedIframes,NetworkTimeServiceQuerying",
  ];
  // Chromium's sandbox cannot run as root; as any other user it stays on.
  if (process.geteuid && process.geteuid() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: config.chromium, headless: true, args, defaultViewport: null,
    ignoreDefaultArgs: ["--enable-automation"],
  });
  if (downloads) {
    const session = await browser.target().createCDPSession();
    await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
  }
  browser.profile = profile;
  return browser;
}

export async function closeBrowser(browser) {
  await browser.close();
  fs.rmSync(browser.profile, { recursive: true, force: true });
}

// A page of the viewer, ready (its worker started); page.problems collects page errors.
export async function openViewer(browser, url) {
  const page = await browser.newPage();
  page.problems = [];
  page.requests = [];  // every request of the page and its worker
  page.on("request", (r) => page.requests.push(r.url()));
  page.on("pageerror", (e) => page.problems.push(e.message));
  page.on("console", (m) => { if (m.type() === "error") page.problems.push(m.text()); });
  await page.goto(url);
  await page.waitForSelector("body[data-ready]", { timeout: 20000 });
  const ready = await page.$eval("body", (b) => b.dataset.ready);
  if (ready !== "true") throw new Error(`viewer did not start: ${await page.$eval("#error", (e) => e.textContent)}`);
  return page;
}

// Waits until `count` list entries are past decoding; their states and messages.
export async function settledEntries(page, count, timeout = 60000) {
  await page.waitForFunction((n) => {
    const all = document.querySelectorAll(".entry");
    return all.length >= n && [...all].every((e) => e.dataset.state !== "decoding");
  }, { timeout, polling: 50 }, count);
  return page.evaluate(() => [...document.querySelectorAll(".entry")].map((e) => ({
    name: e.querySelector(".name").textContent, state: e.dataset.state, message: e.dataset.message || "",
  })));
}

// The picture as the page holds it: the canvas's RGBA pixels.
export async function canvasPixels(page) {
  const { width, height, data } = await page.evaluate(() => {
    const c = document.getElementById("picture");
    if (!c.width || !c.height) return { width: c.width, height: c.height, data: "" };
    const pixels = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let text = "";
    for (let i = 0; i < pixels.length; i += 0x8000) text += String.fromCharCode(...pixels.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, data: btoa(text) };
  });
  return { width, height, rgba: Buffer.from(data, "base64") };
}

export function xwdtool(...args) {
  return execFileSync(config.xwdtool, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

// PGM/PPM (P5/P6) or PAM (P7) of any maxval, samples scaled to 8 bits with round(v*255/maxval);
// grey comes back as three equal samples.
export function readNetpbm(file) {
  const buf = fs.readFileSync(file);
  const magic = buf.toString("latin1", 0, 2);
  let pos = 2, width, height, maxval, depth;
  const token = () => {
    for (;;) {
      while (/\s/.test(String.fromCharCode(buf[pos]))) ++pos;
      if (buf[pos] !== 0x23) break;
      while (buf[pos] !== 0x0a) ++pos;
    }
    const start = pos;
    while (!/\s/.test(String.fromCharCode(buf[pos]))) ++pos;
    return buf.toString("latin1", start, pos);
  };
  if (magic === "P7") {
    for (;;) {
      const key = token();
      if (key === "ENDHDR") break;
      const value = token();
      if (key === "WIDTH") width = +value;
      else if (key === "HEIGHT") height = +value;
      else if (key === "DEPTH") depth = +value;
      else if (key === "MAXVAL") maxval = +value;
    }
  } else if (magic === "P5" || magic === "P6") {
    width = +token();
    height = +token();
    maxval = +token();
    depth = magic === "P5" ? 1 : 3;
  } else {
    throw new Error(`${file}: not a PGM, PPM or PAM file`);
  }
  ++pos;  // the one whitespace byte after the header
  const wide = maxval > 255;
  const rgb = Buffer.alloc(width * height * 3);
  const sample = (i) => (wide ? buf.readUInt16BE(pos + 2 * i) : buf[pos + i]);
  for (let p = 0; p < width * height; ++p) {
    for (let c = 0; c < 3; ++c) {
      const v = sample(p * depth + (depth >= 3 ? c : 0));
      rgb[p * 3 + c] = Math.round((v * 255) / maxval);
    }
  }
  return { width, height, rgb };
}

// The first pixel where `rgba` differs from `rgb` by more than `tolerance`; null when none does.
export function firstDifference(rgba, rgb, width, tolerance = 0) {
  for (let p = 0; p * 3 < rgb.length; ++p) {
    for (let c = 0; c < 3; ++c) {
      if (Math.abs(rgba[p * 4 + c] - rgb[p * 3 + c]) > tolerance) {
        return `pixel ${p % width},${Math.floor(p / width)}: page ` +
          `${[...rgba.subarray(p * 4, p * 4 + 3)]}, expected ${[...rgb.subarray(p * 3, p * 3 + 3)]}`;
      }
    }
    if (rgba[p * 4 + 3] !== 255) return `pixel ${p % width},${Math.floor(p / width)} is not opaque`;
  }
  return null;
}

// The native module's decode of an XWD file (xwdtool, the same module built natively), as RGB.
export function nativeDecode(xwd, dir) {
  const out = path.join(dir, `${path.basename(xwd)}.native.ppm`);
  xwdtool("convert", "-q", xwd, out);
  return readNetpbm(out);
}

// Waits for a download to finish in `dir`: a file of that name without a partial twin.
export async function downloaded(dir, name, timeout = 20000) {
  const file = path.join(dir, name);
  const until = Date.now() + timeout;
  while (Date.now() < until) {
    if (fs.existsSync(file) && !fs.readdirSync(dir).some((f) => f.endsWith(".crdownload"))) return file;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no download ${name} in ${dir} (have: ${fs.readdirSync(dir).join(", ")})`);
}

export function corpusCases() {
  const table = fs.readFileSync(path.join(config.corpus, "EXPECTED.tsv"), "utf8").split("\n");
  const cases = [];
  for (const line of table.slice(1)) {
    if (!line.trim()) continue;
    const [file, reference, tolerance, , status] = line.split("\t");
    if (status === undefined) throw new Error(`EXPECTED.tsv: malformed line: ${line}`);
    cases.push({ file, reference, tolerance: +tolerance, status: +status });
  }
  return cases;
}
