#!/usr/bin/env bash
# Runs a command under a virtual X server of its own (1920x1080, 24 bits), so display tests
# never share windows, focus or the pointer with each other.
#
#   with-display.sh [--wm | --wm-composited] COMMAND...
#
# --wm puts a window manager (openbox) on the server first, as on most desktops; --wm-composited a
# compositing manager (xcompmgr) beside it. The command starts once they own their selections
# (WM_S0, _NET_WM_CM_S0), and they are stopped when it ends; its exit status is the script's.
#
# xvfb-run -a takes the first display number with no lock file in /tmp and only then starts its
# server, so scripts started together (ctest -j on a fresh clone starts every display test at once)
# took the same number, and a test's program then met another test's server ("could not open the
# display", "Authorization required"): 12 of 90 starts at 30 at once. So each start holds a lock
# that every checkout on the machine shares, from the choice of the number until the server accepts
# clients (xvfb-run starts the command only then); the command's first step lets it go.
# The server never resets (-noreset): by default it resets whenever its last client leaves, and a
# program that starts during the reset finds no display (a tool window test's first start then
# waited two minutes for a window that never came).
set -u
desktop=""
case "${1:-}" in
  --wm | --wm-composited) desktop=$1; shift ;;
esac
if [ "${1:-}" != "--inside" ]; then
  start_lock=/tmp/.quorla-display-start.lock
  { exec 9>>"$start_lock"; } 2>/dev/null || exec 9<"$start_lock" || exit 1
  # A start that never ends (a server that hangs) is waited for two minutes, then passed.
  flock -w 120 9 || echo "with-display: $start_lock still held after 120 s; starting anyway" >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" "$0" --inside "$desktop" "$@"
fi
flock -u 9 2>/dev/null
exec 9>&-
desktop=$2
shift 2
if [ -z "$desktop" ]; then
  exec "$@"
fi

selections=WM_S0
pids=()
stop_desktop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap stop_desktop EXIT
log_dir=$(mktemp -d)
openbox --sm-disable >"$log_dir/openbox.log" 2>&1 &
pids+=($!)
if [ "$desktop" = --wm-composited ]; then
  xcompmgr >"$log_dir/xcompmgr.log" 2>&1 &
  pids+=($!)
  selections="WM_S0 _NET_WM_CM_S0"
fi

# Waits (30 s at most) until every selection has an owner on screen 0.
if ! python3 - $selections <<'PY'; then
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("with-display: no display")
atoms = [x.XInternAtom(display, name.encode(), 0) for name in sys.argv[1:]]
deadline = time.monotonic() + 30
while not all(x.XGetSelectionOwner(display, a) for a in atoms):
    if time.monotonic() > deadline:
        sys.exit("with-display: no owner of " + " ".join(sys.argv[1:]) + " after 30 s")
    time.sleep(0.05)
x.XCloseDisplay(display)
PY
  cat "$log_dir"/*.log >&2
  exit 1
fi
"$@"
status=$?
rm -rf "$log_dir"
exit $status
