// Decode times of XWD files in the viewer page (headless Chromium; the worker's call of the
// WebAssembly program: memory file, fltInfo, header, length check, fltLoad to RGBA) beside the
// same decode compiled natively (web/bench/native_decode.cpp, the module with its AVX2
// versions) on the same files in the same run.
//
//   XWD_VIEWER_NATIVE_BENCH=PROGRAM node bench.mjs RUNS PAGE.html[=LABEL]... -- FILE.xwd...
// Prints a Markdown table of medians in milliseconds.
import { spawnSync } from "node:child_process";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { closeBrowser, config, launchBrowser, openViewer, settledEntries, startProxy } from "./harness.mjs";

const args = process.argv.slice(2);
const runs = Number(args.shift());
const split = args.indexOf("--");
const pages = args.slice(0, split).map((a) => {
  const [file, label] = a.split("=");
  return { file, label: label || path.basename(file) };
});
const files = args.slice(split + 1);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function nativeMs(file) {
  const program = process.env.XWD_VIEWER_NATIVE_BENCH;
  const r = spawnSync(program, [String(runs), file], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${program} ${file}: ${r.stderr}`);
  return parseFloat(r.stdout);
}

async function pageMs(browser, html, file) {
  const page = await openViewer(browser, pathToFileURL(html).href);
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const input = await page.$("#open");
    await input.uploadFile(file);
    const entries = await settledEntries(page, i + 1, 120000);
    if (entries[i].state !== "shown") throw new Error(`${file}: ${entries[i].message}`);
    const ms = await page.evaluate(() => document.querySelector('#info-list dd[data-key="decoded in"]').textContent);
    times.push(parseFloat(ms));
  }
  await page.close();
  return median(times);
}

const proxy = await startProxy(config.site);
const browser = await launchBrowser(proxy.port);
const header = ["file", "native (ms)", ...pages.map((p) => `${p.label} (ms)`), ...pages.map((p) => `${p.label} / native`)];
console.log(`| ${header.join(" | ")} |`);
console.log(`|${header.map(() => "---").join("|")}|`);
for (const file of files) {
  const native = nativeMs(file);
  const inPage = [];
  for (const p of pages) inPage.push(await pageMs(browser, p.file, file));
  console.log(`| ${path.basename(file)} | ${native.toFixed(1)} | ${inPage.map((t) => t.toFixed(1)).join(" | ")} | ` +
    `${inPage.map((t) => (t / native).toFixed(2)).join(" | ")} |`);
}
await closeBrowser(browser);
await proxy.close();
