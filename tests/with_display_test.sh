#!/usr/bin/env bash
# with-display.sh gives every test its own server when many start at once, as ctest -j does on a
# fresh clone with every display test: COPIES scripts start together, each client opens its
# display with the cookie it was given, and all of them hold their servers until every copy has
# come, so each number seen must be different.
#
#   with_display_test.sh [COPIES]
set -u
copies=${1:-24}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/with-display-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One copy's client: opens the display, says its number, waits (60 s at most) for all the others.
cat >"$work/client.sh" <<'CLIENT'
#!/usr/bin/env bash
work=$1 copies=$2 me=$3
if ! xdpyinfo >/dev/null 2>"$work/$me.err"; then echo "$DISPLAY" >"$work/$me.bad"; exit 1; fi
echo "$DISPLAY" >"$work/$me.display"
for _ in $(seq 600); do
  [ "$(ls "$work" | grep -c '\.display$\|\.bad$\|\.gone$')" -ge "$copies" ] && exit 0
  sleep 0.1
done
echo "not every copy came within 60 s" >"$work/$me.err"
exit 1
CLIENT
chmod +x "$work/client.sh"

pids=()
for i in $(seq "$copies"); do
  ( "$here/with-display.sh" "$work/client.sh" "$work" "$copies" "$i"
    status=$?
    [ -e "$work/$i.display" ] || [ -e "$work/$i.bad" ] || echo "$status" >"$work/$i.gone"
    exit $status ) &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    failed=1
    n=$((i + 1))
    echo "copy $n failed: $(cat "$work/$n.bad" "$work/$n.err" "$work/$n.gone" 2>/dev/null | tr '\n' ' ')"
  fi
done
numbers=$(cat "$work"/*.display 2>/dev/null | sort)
if [ "$(echo "$numbers" | uniq -d)" != "" ]; then
  failed=1
  echo "copies shared a display:" $(echo "$numbers" | uniq -d)
fi
[ $failed = 0 ] && echo "$copies copies, $copies displays:" $numbers
exit $failed
