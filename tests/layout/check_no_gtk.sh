#!/usr/bin/env bash
# Fails when one of the given programs loads GTK, GDK or WebKit: the developer driver and the tests
# of every library below the desktop shell must run without them.
set -uo pipefail
status=0
for program in "$@"; do
  if ! deps=$(ldd "$program" 2>&1); then
    echo "ldd failed for $program: $deps"
    status=1
    continue
  fi
  if bad=$(grep -E 'lib(gtk-3|gdk-3|webkit2gtk|javascriptcoregtk|ayatana)' <<<"$deps"); then
    echo "$program loads the desktop libraries:"
    echo "$bad"
    status=1
  fi
done
[[ $status -eq 0 ]] && echo "no GTK or WebKit in $# program(s)"
exit $status
