#!/usr/bin/env bash
# Makes the odd documents, decks and workbooks that other writers leave (tabs, overlong words, a
# deck with a background picture, damaged and headerless files, old and cut-short workbooks,
# encrypted and empty ones, a DOCX with several bodies, code spans in a superscript, a sheet too
# long for its PDF) and drops each through tools/quorla-convert, printing the result's JSON line
# and, where it tells more, one line from an independent tool.
#
# usage: tools/odd-office-files.sh [FOLDER]   (the fixtures and results go there; default: a new
#        temporary folder). Needs only what scripts/install-deps.sh installs. Drops that LibreOffice
#        may take run as the program runs them (LibreOffice first where installed); the others
#        with --no-office, so our own road answers.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
convert="$here/quorla-convert"
dir="${1:-$(mktemp -d)}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
cd "$dir"
# LibreOffice, Gnumeric and the driver keep their profiles, settings and log here, not in yours.
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_STATE_HOME="$dir/home/.local/state"
export XDG_CACHE_HOME="$dir/home/.cache"
mkdir -p "$HOME"

# ---- the fixtures ----
printf 'col1\tcol2\nalpha\tbeta\n' > tabs.txt
/usr/bin/python3 - <<'PY'
import base64, datetime, os, struct, zipfile
import docx, openpyxl, xlwt

# 1: a tab between two words of a DOCX paragraph (a table of contents line).
d = docx.Document(); d.add_paragraph('Section\tPage'); d.save('contents.docx')
# 2: a word longer than any line.
open('token.txt', 'w').write('Before ' + 'x' * 300 + ' after.\n')
# 4: an RTF fragment without its {\rtf1 header; a DOCX whose main part lost its body.
open('fragment.rtf', 'w').write('{\\fonttbl{\\f0 Times;}}\\pard Quarterly harbour figures\\par\n{\\b Second line}\\par\n')
def rewrite(source, name, change):
    with zipfile.ZipFile(source) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:
        for n, data in change(parts).items(): z.writestr(n, data)
d = docx.Document(); d.add_paragraph('First section.'); d.save('one-body.docx')
def bodies(parts, keep):
    xml = parts['word/document.xml'].decode()
    a, b = xml.index('<w:body>'), xml.index('</w:body>') + len('</w:body>')
    body = xml[a:b].replace('First section.', 'Second section, after the first.')
    parts['word/document.xml'] = (xml[:a] + xml[b:] if keep == 0 else xml[:b] + body + xml[b:]).encode()
    return parts
rewrite('one-body.docx', 'nobody.docx', lambda p: bodies(p, 0))
# 8: the same with a second body.
rewrite('one-body.docx', 'bodies.docx', lambda p: bodies(p, 2))
os.remove('one-body.docx')

# 5: a real xls (xlwt, BIFF8) with the zero bytes of its last sector taken off.
w = xlwt.Workbook(encoding='utf-8'); s = w.add_sheet('Ships')
s.write(0, 0, 'Month'); s.write(0, 1, 'Ships'); s.write(1, 0, 'March'); s.write(1, 1, 52)
w.save('book8.xls')
open('short-sector.xls', 'wb').write(open('book8.xls', 'rb').read().rstrip(b'\0'))
# 5: an Excel 4.0 worksheet (a bare BIFF4 record stream: BOF, one number, EOF).
rec = lambda t, d: struct.pack('<HH', t, len(d)) + d
open('excel4.xls', 'wb').write(rec(0x0409, struct.pack('<HHH', 0, 0x10, 0)) +
                               rec(0x0203, struct.pack('<HHHd', 0, 0, 0, 41.5)) + rec(0x000A, b''))
# 6: an xls with a FILEPASS record in its globals, in place of the CODEPAGE record (its body is no
# encryption header: a damaged workbook, not a locked one).
data = open('book8.xls', 'rb').read()
at = data.index(b'\x42\x00\x02\x00')
open('encrypted.xls', 'wb').write(data[:at] + b'\x2f\x00' + data[at + 2:])
# 6: an xlsb that is a compound file holding an EncryptedPackage stream but no EncryptionInfo.
name = 'Workbook'.encode('utf-16-le') + b'\0\0'
at = data.index(name)
entry = 'EncryptedPackage'.encode('utf-16-le') + b'\0\0'
data = data[:at] + entry + data[at + len(entry):at + 64] + struct.pack('<H', len(entry)) + data[at + 66:]
open('encrypted.xlsb', 'wb').write(data)
os.remove('book8.xls')
# 6, 7: an empty workbook; a workbook whose workbook part is missing.
openpyxl.Workbook().save('empty.xlsx')
wb = openpyxl.Workbook(); wb.active.append(['Month', 'Ships']); wb.active.append(['March', 52]); wb.save('book.xlsx')
rewrite('book.xlsx', 'no-workbook-part.xlsx', lambda p: {n: v for n, v in p.items() if n != 'xl/workbook.xml'})
os.remove('book.xlsx')
# 8: code spans inside a superscript, one of them bold.
open('sup-code.html', 'w').write('<p>Call x<sup><code>lo</code><b><code>hi</code></b></sup> first.</p>\n')
# 8: a sheet longer than its PDF prints (200,000 cells).
with open('long-sheet.csv', 'w') as f:
    f.write('Row,Value\n')
    for i in range(1, 100000): f.write(f'{i},{i * 7 % 1000}\n')
PY

# 5: an Excel 95 workbook (BIFF7), written by Gnumeric.
/usr/bin/python3 -c "
import xlwt; w = xlwt.Workbook(); s = w.add_sheet('Harbour')
s.write(0, 0, 'Ship'); s.write(0, 1, 'Tons'); s.write(1, 0, 'Mary Rose'); s.write(1, 1, 1250.5); w.save('source95.xls')"
ssconvert --export-type=Gnumeric_Excel:excel_biff7 source95.xls excel95.xls >/dev/null 2>&1
rm -f source95.xls

# 3: a deck of eight slides sharing one background picture on their master (LibreOffice from a
# flat presentation holding a JPEG).
ffmpeg -loglevel error -y -f lavfi -i testsrc2=s=1600x900 -frames:v 1 -q:v 3 harbour.jpg
/usr/bin/python3 - <<'PY'
import base64
img = base64.b64encode(open('harbour.jpg', 'rb').read()).decode()
frame = '<draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>Harbour slide {}</text:p></draw:text-box></draw:frame>'
pages = ''.join(f'<draw:page draw:name="p{i}" draw:master-page-name="Default">{frame.format(i)}</draw:page>' for i in range(1, 9))
open('background.fodp', 'w').write(f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:styles><draw:fill-image draw:name="harbour"><office:binary-data>{img}</office:binary-data></draw:fill-image></office:styles>
 <office:automatic-styles>
  <style:style style:name="dp1" style:family="drawing-page"><style:drawing-page-properties draw:background-size="full" draw:fill="bitmap" draw:fill-image-name="harbour" style:repeat="stretch"/></style:style>
  <style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm"/></style:page-layout>
 </office:automatic-styles>
 <office:master-styles><style:master-page style:name="Default" style:page-layout-name="pm1" draw:style-name="dp1"/></office:master-styles>
 <office:body><office:presentation>{pages}</office:presentation></office:body>
</office:document>''')
PY
soffice -env:UserInstallation="file://$HOME/lo-profile" --headless --convert-to pptx background.fodp >/dev/null 2>&1
rm -f background.fodp harbour.jpg

# ---- the drops ----
# drop ITEM [--no-office] LABEL FILE: prints the item, the drop, the seconds it took and its JSON.
drop() {
  local item=$1
  shift
  local start end
  start=$(date +%s.%N)
  local json
  json=$("$convert" "$@" 2>/dev/null || true)
  end=$(date +%s.%N)
  printf '\n== %s: %s (%s s)\n%s\n' "$item" "$*" "$(awk "BEGIN { printf \"%.1f\", $end - $start }")" "$json"
}
# The text pdftotext finds in a PDF, on one line.
pdf_text() { printf '   pdftotext: %s\n' "$(pdftotext -layout "$1" - 2>/dev/null | tr -s ' \n' ' ' | cut -c1-160)"; }

drop "1 tabs in our own PDFs" --no-office PDF tabs.txt && pdf_text tabs.pdf
drop "1 tabs in our own PDFs" --no-office PDF contents.docx && pdf_text contents.pdf
drop "2 a word longer than the line" --no-office PDF token.txt &&
  printf '   letters on the page: %s of 300\n' "$(pdftotext token.pdf - 2>/dev/null | tr -cd 'x' | wc -c)"
drop "3 a deck with a background picture" --no-office PDF background.pptx &&
  printf '   deck %s bytes, PDF %s bytes, pictures stored: %s\n' "$(stat -c %s background.pptx)" \
    "$(stat -c %s background.pdf)" "$(pdfimages -list background.pdf 2>/dev/null | tail -n +3 | awk '{print $11}' | sort -u | wc -l)"
drop "4 an RTF fragment without {\\rtf1" PDF fragment.rtf
drop "4 a DOCX without a body" PDF nobody.docx
drop "5 an XLS whose last sector is short" CSV short-sector.xls
drop "5 an Excel 95 (BIFF7) workbook" CSV excel95.xls
drop "5 an Excel 4.0 (BIFF4) worksheet" CSV excel4.xls
for file in encrypted.xls encrypted.xlsb empty.xlsx; do
  drop "6 one workbook, two roads" CSV "$file"
  drop "6 one workbook, two roads" PDF "$file"
done
drop "7 a workbook our reader refuses, answered at once" PDF no-workbook-part.xlsx
drop "8 a DOCX with several bodies" --no-office TXT bodies.docx && printf '   text: %s\n' "$(tr -s '\r\n' ' ' < bodies.txt)"
drop "8 code spans in a superscript" --no-office MD sup-code.html && printf '   markdown: %s\n' "$(cat sup-code.md)"
drop "8 a sheet cut to fit its PDF" --no-office PDF long-sheet.csv
printf '\nfixtures and results: %s\n' "$dir"
