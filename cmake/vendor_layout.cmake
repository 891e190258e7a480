# Script mode (cmake -P): makes VENDOR_DIR hold links to the helper programs and libraries.
# The folders are made 0755 whatever the umask: the program refuses a vendor folder that group
# or others may write to.
set(links
  "ffmpeg/ffmpeg=/usr/bin/ffmpeg"
  "ffmpeg/ffprobe=/usr/bin/ffprobe"
  "vips/vips=/usr/bin/vips"
  "vips/vipsheader=/usr/bin/vipsheader"
  "vips/libraw_r.so.20=${ARCH_LIB}/libraw_r.so.20"
  "qpdf/qpdf=/usr/bin/qpdf"
  "pdfium/libpdfium.so=/usr/lib/libreoffice/program/libpdfiumlo.so"
  "onnxruntime/libonnxruntime.so.1=${SOURCE_DIR}/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1"
  # The typesetting helper: our script and its engine packages (scripts/install-deps.sh installs them).
  "typst/helper.js=${SOURCE_DIR}/src/doc/typst/helper.js"
  "typst/node_modules=${SOURCE_DIR}/src/doc/typst/node_modules")
set(folder_mode DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                WORLD_READ WORLD_EXECUTE)
file(MAKE_DIRECTORY ${VENDOR_DIR})
file(CHMOD ${VENDOR_DIR} ${folder_mode})
foreach(entry ${links})
  string(REPLACE "=" ";" pair ${entry})
  list(GET pair 0 name)
  list(GET pair 1 target)
  get_filename_component(sub ${VENDOR_DIR}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${sub})
  file(CHMOD ${sub} ${folder_mode})
  if(NOT EXISTS ${target})
    message(WARNING "vendor: ${target} is missing (scripts/install-deps.sh installs it)")
  endif()
  file(CREATE_LINK ${target} ${VENDOR_DIR}/${name} SYMBOLIC)
endforeach()

# The AI models a developer put in the checkout's git-ignored models/<folder>/ (see README).
foreach(folder bgremove inpaint upscale)
  file(GLOB models ${SOURCE_DIR}/models/${folder}/*.onnx)
  if(models)
    file(MAKE_DIRECTORY ${VENDOR_DIR}/${folder})
    file(CHMOD ${VENDOR_DIR}/${folder} ${folder_mode})
  endif()
  foreach(model ${models})
    get_filename_component(name ${model} NAME)
    file(CREATE_LINK ${model} ${VENDOR_DIR}/${folder}/${name} SYMBOLIC)
  endforeach()
endforeach()
