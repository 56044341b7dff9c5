#!/bin/sh
# Renders the --timings page of a small parallel build (one failing recipe, one sub-make)
# in headless Chromium and checks what the browser made of it: the screenshot has the
# window's size and is not blank, the DOM it built holds one bar per recipe with the
# failed and critical ones marked, the console shows no error, and nothing was fetched.
# Usage: timings_page.sh MAKE [KEEPDIR]   Exit 77 (skipped) when chromium is unavailable.
set -eu
MAKE_BIN=$(realpath "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
"$HERE/install_chromium.sh" || { echo "chromium unavailable: skipped"; exit 77; }

W=${2:-}
if [ -z "$W" ]; then W=$(mktemp -d); trap 'rm -rf "$W"' EXIT; fi
mkdir -p "$W/bin" "$W/proj/sub" "$W/profile"
# Our binary is the only make this build can find.
ln -sf "$MAKE_BIN" "$W/bin/make"
PATH="$W/bin:$PATH"; export PATH
cd "$W/proj"
cat > Makefile <<'MK'
all: link sub
gen: ; sleep 0.3; touch $@
a.o: gen ; sleep 0.4; touch $@
b.o: gen ; sleep 0.2; touch $@
c.o: ; sleep 0.2; false
link: a.o b.o c.o ; sleep 0.2; touch $@
sub: ; $(MAKE) -s -C sub
.PHONY: sub
MK
printf 'all: x y\nx: ; sleep 0.5\ny: ; sleep 0.1\n' > sub/Makefile
make -k -j3 --timings="$W/page.html" >/dev/null 2>&1 && { echo "the build should fail"; exit 1; }
[ -s "$W/page.html" ] || { echo "no page written"; exit 1; }
if grep -Eq 'https?:|src=|href=|url\(|@import' "$W/page.html"; then
  echo "the page refers to something outside itself"; exit 1
fi

SANDBOX=
[ "$(id -u)" -ne 0 ] || SANDBOX=--no-sandbox
chrome() {
  timeout 120 chromium --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$W/profile" $SANDBOX --enable-logging=stderr --v=0 \
    --window-size=1280,900 "$@" "file://$W/page.html"
}
chrome --screenshot="$W/shot.png" 2>"$W/shot.log" >/dev/null || { cat "$W/shot.log"; exit 1; }
chrome --dump-dom >"$W/dom.html" 2>"$W/dom.log" || { cat "$W/dom.log"; exit 1; }

python3 - "$W" <<'PY'
import re, struct, sys, zlib
w = sys.argv[1]
fail = []
png = open(f"{w}/shot.png", "rb").read()
if png[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("the screenshot is not a PNG")
width, height = struct.unpack(">II", png[16:24])
if (width, height) != (1280, 900):
    fail.append(f"screenshot is {width}x{height}, not 1280x900")
# Decode the pixels to make sure the page was drawn: a blank page has one colour only.
data, pos = b"", 8
while pos < len(png):
    n, kind = struct.unpack(">I4s", png[pos:pos + 8])
    if kind == b"IDAT":
        data += png[pos + 8:pos + 8 + n]
    pos += 12 + n
raw = zlib.decompress(data)
colours = set(raw[i:i + 3] for i in range(1, len(raw), 997))
if len(colours) < 4:
    fail.append(f"the screenshot looks blank ({len(colours)} colours sampled)")
dom = open(f"{w}/dom.html").read()
bars = re.findall(r'<g class="(bar[^"]*)">', dom)
# Seven recipes run: gen a.o b.o c.o sub x y (-k goes on past c.o; link never runs).
names = re.findall(r'<g class="bar[^"]*"><title>([^ ]+) ', dom)
if sorted(names) != sorted(["gen", "a.o", "b.o", "c.o", "sub", "x", "y"]):
    fail.append(f"bars for {sorted(names)}")
if not any("failed" in b for b in bars):
    fail.append("no bar marked failed")
if not any("critical" in b for b in bars):
    fail.append("no bar on the critical path")
if '<table id="slowest">' not in dom or '<svg id="timeline"' not in dom:
    fail.append("table or timeline missing from the DOM")
for log in ("shot.log", "dom.log"):
    for line in open(f"{w}/{log}", errors="replace"):
        if "CONSOLE" in line or "Uncaught" in line or "net::ERR" in line:
            fail.append(f"{log}: {line.strip()}")
if fail:
    sys.exit("\n".join(fail))
print(f"page ok: {len(bars)} bars, screenshot {width}x{height}, {len(png)} bytes")
PY
