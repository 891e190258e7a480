#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing Quorla needs.
# Idempotent: packages already present are skipped, so a second run only checks and returns.
# The Debian package lists live in scripts/packages/*.list (one per area, "#" starts a comment).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

wanted=$(cat "$here"/packages/*.list | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for pkg in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -o DPkg::Lock::Timeout=600 || true
  as_root apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
else
  echo "install-deps: Debian packages present"
fi

# Debian's nodejs comes without npm, which is a package of its own there; a nodejs from elsewhere brings
# its own npm, which Debian's would clash with. So Debian's is installed only where none is found.
if ! command -v npm >/dev/null 2>&1; then
  echo "install-deps: installing npm"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -o DPkg::Lock::Timeout=600 || true
  as_root apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 npm
fi

# npm packages: the page tests' (top level) and the typesetting helper's runtime packages (its own
# package.json and lock), each installed from its lock file, again only when the lock changed.
for folder in "$top" "$top/src/doc/typst"; do
  [ -f "$folder/package-lock.json" ] || continue
  stamp="$folder/node_modules/.quorla-lock.sha256"
  sum=$(sha256sum "$folder/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    echo "install-deps: npm ci in ${folder#$top/}"
    (cd "$folder" && npm ci --ignore-scripts --no-audit --no-fund)
    echo "$sum" > "$stamp"
  else
    echo "install-deps: npm packages present in ${folder#$top/}"
  fi
done
