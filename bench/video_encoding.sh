#!/usr/bin/env bash
# Compares the recorder's video path with ffmpeg's x11grab on the same screen, for a
# still and for a moving screen: CPU of the recording process and of the X server.
# Also runs the libx264 preset measurement. Run inside the test desktop:
#   scripts/test-desktop bench/video_encoding.sh [seconds=30] [build dir=build]
set -euo pipefail

seconds=${1:-30}
build=${2:-build}
bench="$build/bench/bench_video_encoding"
fps=60
size=1920x1080
x264="-c:v libx264 -preset superfast -tune zerolatency -crf 20 -b:v 20M -maxrate 20M -bufsize 20M -g $((2 * fps)) -bf 0"

# The X server of this test desktop is a child of one of our ancestors.
find_xserver() {
  local pid=$$
  while [ "$pid" -gt 1 ]; do
    local found
    found=$(pgrep -x Xvfb -P "$pid" || true)
    if [ -n "$found" ]; then echo "$found"; return; fi
    pid=$(ps -o ppid= -p "$pid" | tr -d ' ')
  done
  echo "no Xvfb among the ancestors' children" >&2
  exit 1
}
xserver=$(find_xserver)
ticks=$(getconf CLK_TCK)

xserver_cpu() { awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$xserver/stat"; }

# Runs a command, prints "process_cpu xserver_cpu" in seconds.
measure() {
  local before after
  before=$(xserver_cpu)
  /usr/bin/time -f "%U %S" -o "$tmp/time" "$@" >"$tmp/out" 2>"$tmp/err" || { cat "$tmp/err" >&2; exit 1; }
  after=$(xserver_cpu)
  awk -v b="$before" -v a="$after" '{ printf "%.2f %.2f\n", $1 + $2, a - b }' "$tmp/time"
}

tmp=$(mktemp -d)
mover=""
cleanup() { [ -n "$mover" ] && kill "$mover" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT

compare() {
  local what=$1
  local idle ours theirs
  idle=$(measure sleep "$seconds")
  ours=$(measure "$bench" record "$seconds" "$fps" 20)
  grep -E 'frames|cpu ' "$tmp/out" | sed "s/^/  $what recorder: /"
  ours_frames=$(sed -n 's/^frames \([0-9]*\) of.*/\1/p' "$tmp/out")
  # ffmpeg gets the same 4:2:0 input format as the recorder's encoder (its own
  # choice for x11grab would be 4:4:4).
  theirs=$(measure ffmpeg -hide_banner -nostdin -loglevel info -f x11grab -framerate "$fps" -video_size "$size" \
    -i "$DISPLAY" -pix_fmt nv12 $x264 -t "$seconds" -f null -)
  theirs_frames=$(tr '\r' '\n' <"$tmp/err" | sed -n 's/^frame= *\([0-9]*\).*/\1/p' | tail -n1)
  read -r idle_proc idle_x <<<"$idle"
  read -r ours_proc ours_x <<<"$ours"
  read -r theirs_proc theirs_x <<<"$theirs"
  awk -v what="$what" -v s="$seconds" -v ix="$idle_x" -v op="$ours_proc" -v ox="$ours_x" -v of="$ours_frames" \
    -v tp="$theirs_proc" -v tx="$theirs_x" -v tf="$theirs_frames" 'BEGIN {
      printf "%s screen, %d s: X server alone %.2f s\n", what, s, ix
      printf "  recorder %.2f s + X server %.2f s = %.2f s (%.2f cores), %d frames, %.2f ms per frame\n",
        op, ox, op + ox, (op + ox) / s, of, 1000 * (op + ox) / of
      printf "  ffmpeg   %.2f s + X server %.2f s = %.2f s (%.2f cores), %d frames, %.2f ms per frame\n",
        tp, tx, tp + tx, (tp + tx) / s, tf, 1000 * (tp + tx) / tf
      printf "  ratio recorder / ffmpeg: total %.2f, per frame %.2f\n", (op + ox) / (tp + tx),
        ((op + ox) / of) / ((tp + tx) / tf)
    }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
compare still

# Moving content: a test pattern playing in a window over part of the screen.
ffplay -hide_banner -loglevel quiet -an -noborder -left 200 -top 150 \
  -f lavfi -i "testsrc2=s=1280x720:r=$fps" >/dev/null 2>&1 &
mover=$!
sleep 2
compare moving
kill "$mover"
mover=""
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "libx264 presets (process CPU per 1080p frame):"
"$bench" presets --benchmark_format=console 2>/dev/null | grep x264
