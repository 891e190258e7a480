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

set(sym "quorla_pages_${FUNCTION}")
set(asm "")
set(decls "")
set(rows "")
set(index 0)
foreach(rel IN LISTS files)
  set(abs "${DIR}/${rel}")
  file(SIZE "${abs}" size)
  file(SHA256 "${abs}" sum)
  content_type_of("${rel}" type)
  cxx_string("/${rel}" path_lit)
  cxx_string("${type}" type_lit)
  string(REPLACE "\\" "\\\\" asm_path "${abs}")
  string(REPLACE "\"" "\\\"" asm_path "${asm_path}")
  string(APPEND asm "${sym}_${index}:\\n  .incbin \\\"${asm_path}\\\"\\n  .byte 0\\n")
  string(APPEND decls "extern \"C\" const unsigned char ${sym}_${index}[];  // sha256 ${sum}\n")
  string(APPEND rows "    {${path_lit}, ${type_lit}, ${sym}_${index}, ${size}u},\n")
  math(EXPR index "${index} + 1")
endforeach()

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
