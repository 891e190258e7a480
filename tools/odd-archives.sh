#!/usr/bin/env bash
# Makes the odd archives other programs write and runs each through tools/quorla-convert as a drop
# on Extract and on a conversion, printing every result as the menu's JSON line:
#   sparse files in each tar form GNU tar writes (old GNU, pax 0.0, 0.1 and 1.0): 3 MiB each, whole;
#   a zip whose every entry is left out: Extract's answer for conversions too;
#   a zip folder marked only by its MS-DOS attribute, with a file inside it;
#   zips behind a program (offsets from the zip, and adjusted by `zip -A`);
#   tars that end without their end blocks, or in the last entry's padding;
#   an old tar whose folder is a file-type entry named with a slash and holding data, its sizes
#   written after spaces or NULs; a zip entry of 47 bytes with the MS-DOS folder bit;
#   a tar.gz cut short, and archives without entries.
#
#   tools/odd-archives.sh [FOLDER]   (the fixtures go to FOLDER, else a fresh temp folder)
# QUORLA_BUILD_DIR points at another build folder than ./build, as for quorla-convert.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="${1:-$(mktemp -d /tmp/odd-archives.XXXXXX)}"
mkdir -p "$work"
cd "$work"
# A home of its own: the runs count nothing in the user's settings.
export HOME="$work/.home" XDG_CONFIG_HOME="$work/.home/.config" XDG_DATA_HOME="$work/.home/.local/share"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

drop() {  # LABEL FILE [--section tools]
  local label=$1 file=$2
  shift 2
  printf '%-8s %-22s ' "$label" "$file"
  "$here/quorla-convert" "$@" "$label" "$file" 2>/dev/null || true
}

# Sparse files: data at the start, in the middle and at the end, holes between.
truncate -s 3M disk.img
printf boot | dd of=disk.img conv=notrunc status=none
printf data | dd of=disk.img bs=1 seek=2000000 conv=notrunc status=none
printf end | dd of=disk.img bs=1 seek=3145725 conv=notrunc status=none
tar --sparse --format=gnu -cf sparse-gnu.tar disk.img
for v in 0.0 0.1 1.0; do tar --sparse --format=pax --sparse-version=$v -cf "sparse-pax$v.tar" disk.img; done

/usr/bin/python3 - <<'PY'
import zipfile
with zipfile.ZipFile('all-left-out.zip', 'w') as z:
    z.writestr('../outside.txt', 'no')
    link = zipfile.ZipInfo('link'); link.create_system = 3; link.external_attr = 0o120777 << 16
    z.writestr(link, '/etc/passwd')
with zipfile.ZipFile('dos-folder.zip', 'w') as z:
    folder = zipfile.ZipInfo('def'); folder.external_attr = 0x10
    z.writestr(folder, '')
    z.writestr('def/foo', 'foo')
PY

/usr/bin/python3 - <<'PY'
import tarfile, io, zipfile
def patch(data, at, field_at, value):
    b = bytearray(data[at:at + 512]); b[field_at:field_at + len(value)] = value
    b[257:265] = bytes(8)  # no magic: the oldest form
    b[148:156] = b' ' * 8; b[148:156] = b'%06o\0 ' % sum(b)
    data[at:at + 512] = b
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode='w', format=tarfile.USTAR_FORMAT) as t:
    d = tarfile.TarInfo('old/'); d.type = tarfile.REGTYPE; d.size = 3; t.addfile(d, io.BytesIO(b'xyz'))
    f = tarfile.TarInfo('old/next.txt'); f.size = 5; t.addfile(f, io.BytesIO(b'hello'))
    g = tarfile.TarInfo('padded.txt'); g.size = 14; t.addfile(g, io.BytesIO(b'fourteen bytes'))
data = bytearray(buf.getvalue())
patch(data, 0, 0, b'old/'); patch(data, 1024, 0, b'old/next.txt'); patch(data, 2048, 124, b'         16 ')
open('old-style.tar', 'wb').write(bytes(data))
patch(data, 2048, 124, b'\0\0\0\0\0\0\0\0016\0')
open('nul-led-size.tar', 'wb').write(bytes(data))
with zipfile.ZipFile('dos-bit-file.zip', 'w') as z:
    i = zipfile.ZipInfo('report'); i.create_system = 0; i.external_attr = 0x10
    z.writestr(i, b'forty-seven bytes of a file with a folder bit.\n')
with zipfile.ZipFile('empty.zip', 'w'):
    pass
PY
tar -cf empty.tar --files-from /dev/null

mkdir -p src/docs
echo "read me" > src/docs/readme.txt
head -c 70000 /dev/urandom > src/data.bin
(cd src && zip -q -r ../inner.zip docs data.bin)
{ head -c 20000 /bin/true; cat inner.zip; } > self-extracting.zip
cp self-extracting.zip self-extracting-adjusted.zip
zip -q -A self-extracting-adjusted.zip
rm inner.zip

tar -cf whole.tar -C src docs/readme.txt data.bin
end=$(( $(stat -c %s whole.tar) ))
data_end=$((512 + 512 + 512 + 70144))  # readme's header and block, data.bin's header and blocks
head -c $data_end whole.tar > no-end-blocks.tar
head -c $((data_end - 70144 + 70000)) whole.tar > no-padding.tar
rm whole.tar
echo "(tars cut from $end bytes to $data_end and $((data_end - 144)))"

for f in sparse-gnu.tar sparse-pax0.0.tar sparse-pax0.1.tar sparse-pax1.0.tar; do
  drop Extract "$f" --section tools
  drop ZIP "$f"
done
for f in */disk.img; do cmp -s disk.img "$f" && echo "$f: the same bytes as disk.img" || echo "$f: DIFFERS"; done
for label in ZIP TAR GZIP; do drop "$label" all-left-out.zip; done
drop Extract all-left-out.zip --section tools
drop Extract dos-folder.zip --section tools
drop TAR dos-folder.zip
for f in self-extracting.zip self-extracting-adjusted.zip; do
  drop Extract "$f" --section tools
  drop TAR "$f"
done
for f in no-end-blocks.tar no-padding.tar; do
  drop Extract "$f" --section tools
  drop ZIP "$f"
done
head -c 100000 /dev/urandom > src/noise.bin
tar -czf whole.tar.gz -C src docs/readme.txt noise.bin
head -c $(( $(stat -c %s whole.tar.gz) / 2 )) whole.tar.gz > cut.tar.gz
rm whole.tar.gz
for f in old-style.tar nul-led-size.tar dos-bit-file.zip cut.tar.gz empty.tar empty.zip; do
  drop Extract "$f" --section tools
  for label in ZIP TAR; do drop "$label" "$f"; done
done
echo "fixtures and results in $work"
