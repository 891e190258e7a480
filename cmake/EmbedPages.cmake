# Writes the C++ source of one embedded page store: every file under DIR becomes an entry with its
# path (leading "/"), a content type from its extension and its bytes, pulled in by the assembler's
# .incbin. Each file's SHA-256 is written into the source too, so a changed page changes the
# source and no compiler cache hands back an object with the old bytes.
# Run as: cmake -DDIR=... -DOUT=... -DFUNCTION=... -P EmbedPages.cmake
cmake_minimum_required(VERSION 3.25)

function(content_type_of path out)
  get_filename_component(ext "${path}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(types
    .html "text/html" .htm "text/html"
    .js "text/javascript" .mjs "text/javascript"
    .css "text/css" .json "application/json" .map "application/json"
    .md "text/markdown" .txt "text/plain"
    .svg "image/svg+xml" .png "image/png" .jpg "image/jpeg" .jpeg "image/jpeg" .gif "image/gif"
    .webp "image/webp" .ico "image/x-icon" .bmp "image/bmp" .avif "image/avif"
    .wav "audio/wav" .mp3 "audio/mpeg" .ogg "audio/ogg" .oga "audio/ogg" .flac "audio/flac"
    .m4a "audio/mp4" .mp4 "video/mp4" .webm "video/webm" .mov "video/quicktime"
    .pdf "application/pdf" .wasm "application/wasm" .woff "font/woff" .woff2 "font/woff2"
    .ttf "font/ttf" .otf "font/otf" .xml "application/xml")
  list(FIND types "${ext}" at)
  if(at GREATER_EQUAL 0 AND ext)
    math(EXPR at "${at} + 1")
    list(GET types ${at} type)
  else()
    set(type "application/octet-stream")
  endif()
  if(type MATCHES "^text/")
    string(APPEND type "; charset=utf-8")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

function(cxx_string text out)  # a C++ string literal
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

if(EXISTS "${DIR}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
else()
  set(files "")
endif()
list(SORT files)

# site-root.txt names the folders whose files also answer at the site root ("/menu.html" for
# menu/menu.html), so the addresses windows and pages use stay put while the folder is sorted by
# concern. The list itself is not a page.
set(root_folders "")
if(EXISTS "${DIR}/site-root.txt")
  file(STRINGS "${DIR}/site-root.txt" lines)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line AND NOT line MATCHES "^#")
      list(APPEND root_folders "${line}")
    endif()
  endforeach()
  list(REMOVE_ITEM files "site-root.txt")
endif()

set(sym "quorla_pages_${FUNCTION}")
set(asm "")
set(decls "")
string(ASCII 1 key_end)
string(ASCII 2 semicolon)  # stands for ";" while the rows are a CMake list
set(rows "")
set(paths "")
set(index 0)
foreach(rel IN LISTS files)
  set(abs "${DIR}/${rel}")
  file(SIZE "${abs}" size)
  file(SHA256 "${abs}" sum)
  content_type_of("${rel}" type)
  cxx_string("${type}" type_lit)
  string(REPLACE "\\" "\\\\" asm_path "${abs}")
  string(REPLACE "\"" "\\\"" asm_path "${asm_path}")
  string(APPEND asm "${sym}_${index}:\\n  .incbin \\\"${asm_path}\\\"\\n  .byte 0\\n")
  string(APPEND decls "extern \"C\" const unsigned char ${sym}_${index}[];  // sha256 ${sum}\n")
  set(addresses "/${rel}")
  foreach(folder IN LISTS root_folders)
    if(rel MATCHES "^${folder}/[^/]+$")
      get_filename_component(name "${rel}" NAME)
      list(APPEND addresses "/${name}")
    endif()
  endforeach()
  foreach(address IN LISTS addresses)
    if(address IN_LIST paths)
      message(FATAL_ERROR "Two pages answer at ${address} (site-root.txt)")
    endif()
    list(APPEND paths "${address}")
    cxx_string("${address}" path_lit)
    string(REPLACE ";" "${semicolon}" row_type "${type_lit}")
    # Keyed by the address and a byte below any in a name, so the rows sort in the byte order of
    # their addresses, as find_page expects.
    list(APPEND rows "${address}${key_end}    {${path_lit}, ${row_type}, ${sym}_${index}, ${size}u},")
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()
list(SORT rows)
list(TRANSFORM rows REPLACE "^[^${key_end}]*${key_end}" "")
list(JOIN rows "\n" rows)
string(REPLACE "${semicolon}" ";" rows "${rows}")
if(rows)
  string(APPEND rows "\n")
endif()

set(text "// Generated from the page folder; do not edit.\n#include \"desktop/page_store.h\"\n\n")
if(index EQUAL 0)
  string(APPEND text "namespace quorla {\nPageTable ${FUNCTION}() { return {}; }\n}  // namespace quorla\n")
else()
  # A zero byte after each file keeps an empty file's label inside the section.
  string(APPEND text "__asm__(\"  .section .rodata.${sym},\\\"a\\\"\\n  .p2align 4\\n${asm}  .previous\\n\");\n\n")
  string(APPEND text "${decls}\nnamespace quorla {\nnamespace {\nconstexpr PageEntry kEntries[] = {\n${rows}};\n}  // namespace\n\n")
  string(APPEND text "PageTable ${FUNCTION}() { return kEntries; }\n}  // namespace quorla\n")
endif()

# Rewrite only on change, so an unchanged page folder recompiles nothing.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
