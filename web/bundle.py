#!/usr/bin/env python3
"""Puts the viewer together from page/ and the emscripten build:

  OUT/xwd-viewer.html  one self-contained file (styles, scripts, the worker's code and the
                       WebAssembly program inline) that works opened from disk (file://)
  OUT/site/            the same page as separate files, for any static web host

Both carry a Content-Security-Policy that lets the page fetch nothing but its own files
(the single file: nothing at all)."""
import base64
import hashlib
import pathlib
import shutil
import sys


def sha256(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def csp(script, style, worker, connect):
    return ("<meta http-equiv=\"Content-Security-Policy\" content=\""
            f"default-src 'none'; script-src {script} 'wasm-unsafe-eval'; style-src {style}; "
            f"worker-src {worker}; connect-src {connect}; img-src 'none'; "
            "base-uri 'none'; form-action 'none'\">")


def fill(template, parts):
    for key, value in parts.items():
        marker = f"<!--{key}-->"
        if marker not in template:
            sys.exit(f"bundle: {marker} missing from index.html")
        template = template.replace(marker, value)
    return template


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: bundle.py PAGE_DIR WASM_BUILD_DIR OUT_DIR")
    page, wasm_build, out = (pathlib.Path(a) for a in sys.argv[1:])
    template = (page / "index.html").read_text()
    style = (page / "viewer.css").read_text()
    script = (page / "viewer.js").read_text()
    worker = (page / "worker.js").read_text()
    glue = (wasm_build / "xwdviewer.js").read_text()
    wasm = (wasm_build / "xwdviewer.wasm").read_bytes()

    worker_source = glue + "\n" + worker
    for name, text in (("worker", worker_source), ("script", script), ("style", style)):
        if "</script" in text.lower() or "</style" in text.lower():
            sys.exit(f"bundle: the {name} text would end its block early")
    wasm_text = base64.b64encode(wasm).decode()
    single = fill(template, {
        "CSP": csp(sha256(script), sha256(style), "blob:", "'none'"),
        "STYLE": f"<style>{style}</style>",
        "WORKER": f"<script type=\"text/plain\" id=\"worker-source\">{worker_source}</script>",
        "WASM": f"<script type=\"application/octet-stream\" id=\"wasm-binary\">{wasm_text}</script>",
        "SCRIPT": f"<script>{script}</script>",
    })
    out.mkdir(parents=True, exist_ok=True)
    (out / "xwd-viewer.html").write_text(single)

    site = out / "site"
    if site.exists():
        shutil.rmtree(site)
    site.mkdir()
    (site / "index.html").write_text(fill(template, {
        "CSP": csp("'self'", "'self'", "'self'", "'self'"),
        "STYLE": "<link rel=\"stylesheet\" href=\"viewer.css\">",
        "WORKER": "",
        "WASM": "",
        "SCRIPT": "<script src=\"viewer.js\"></script>",
    }))
    for name in ("viewer.css", "viewer.js", "worker.js"):
        shutil.copy(page / name, site / name)
    for name in ("xwdviewer.js", "xwdviewer.wasm"):
        shutil.copy(wasm_build / name, site / name)


if __name__ == "__main__":
    main()
