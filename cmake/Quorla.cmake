# Helpers shared by the library, test and benchmark folders. docs/layout.md says which library goes
# where and what each may include.

# Libraries and test programs are compiled in batches of files, each batch one translation unit, so
# the headers a batch shares are read and their inline code compiled once rather than once per file;
# this halves the build's time. A name of a file's own (an anonymous namespace, a using-declaration)
# therefore meets the names of the other files of its batch: keep such names distinct. A file that
# includes the X11 headers stays on its own: their macros (Bool, Status, None) and types (Window)
# would take over the names of the files after it.
option(QUORLA_UNITY "Compile libraries and test programs in batches of files" ON)
set(QUORLA_UNITY_BATCH 8 CACHE STRING "Files per batch in the batched build (0: one batch per target)")
function(quorla_batched target)
  if(NOT QUORLA_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORLA_UNITY_BATCH})
  # In a batch every file is an included one, so GCC takes a class beside the file's own anonymous
  # types for one in a header.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    get_filename_component(source ${source} ABSOLUTE)
    if(source MATCHES "\\.(cpp|c)$")
      file(STRINGS ${source} x11 REGEX "^#include [<\"](X11/|gdk/gdkx\\.h|desktop/x11_display\\.h|support/x11\\.h)")
      if(x11)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()

# quorla_library(NAME [DEPS lib...] [EXCLUDE folder...]): one static library from every .cpp under the
# current folder (a file named main.cpp is left out: programs list it themselves; so are the EXCLUDE
# folders, relative to the current one, which hold code built into a module of its own).
function(quorla_library name)
  cmake_parse_arguments(QL "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(folder ${QL_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${QL_DEPS})
  quorla_batched(${name})
endfunction()

# quorla_family(NAME [DEPS lib...]): a converter family (src/image, src/doc, ...). Families build
# on core and the shared format code of src/formats, and never on each other.
function(quorla_family name)
  cmake_parse_arguments(QF "" "" "DEPS" ${ARGN})
  quorla_library(${name} DEPS formats core ${QF_DEPS})
endfunction()

# The shared-object name of a library found at configure time, for code that opens it with dlopen on
# first use instead of linking it: quorla_soname(<source file> <define> <library file>).
function(quorla_soname source define library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE headers)
  if(NOT headers MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "no shared-object name in ${library}")
  endif()
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS ${define}="${CMAKE_MATCH_1}")
endfunction()

# The test programs' own code is compiled for debugging: a third less compile time than the build's
# optimisation, the same running time (their work is in the libraries they test, which keep theirs).
set(QUORLA_TEST_OPTIMIZE -Og CACHE STRING "Optimisation of the test programs' own code")

# The precompiled header every test program uses: built once, by this small library. Its flags match
# the test programs' own: the same definitions, and -pthread everywhere (the GTK and GIO flags of
# some test programs bring it, and a header compiled without its _REENTRANT would not be used).
function(quorla_test_pch)
  if(TARGET quorla_test_pch)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/quorla_test_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The test programs' precompiled header is compiled here.\n")
  add_library(quorla_test_pch STATIC ${source})
  target_link_libraries(quorla_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json fmt::fmt)
  target_include_directories(quorla_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(quorla_test_pch PRIVATE -pthread ${QUORLA_TEST_OPTIMIZE})
  target_precompile_headers(quorla_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
                            <fmt/format.h> ${CMAKE_SOURCE_DIR}/tests/support/test_dirs.h)
  # The two folders are compiled into this one small file only: every other test object stays the
  # same in any checkout.
  set(dirs ${CMAKE_BINARY_DIR}/quorla_test_dirs.cpp)
  file(CONFIGURE OUTPUT ${dirs} CONTENT
    "const char* quorla_test_source_dir() { return \"${CMAKE_SOURCE_DIR}\"; }\nconst char* quorla_test_binary_dir() { return \"${CMAKE_BINARY_DIR}\"; }\n")
  add_library(quorla_test_dirs STATIC ${dirs})
endfunction()

# quorla_test(NAME SOURCES src... LIBS lib... [DISPLAY] [LABELS l...] [TIMEOUT s] [NO_DISCOVER])
# A GoogleTest program. Its cases become separate ctest tests (each runs in a process of its own),
# except for DISPLAY programs, which run whole under their own virtual X server (tests/with-display.sh).
function(quorla_test name)
  cmake_parse_arguments(QT "DISPLAY;NO_DISCOVER" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  quorla_test_pch()
  add_executable(${name} ${QT_SOURCES})
  target_link_libraries(${name} PRIVATE ${QT_LIBS} quorla_test_dirs GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  # GoogleTest, json and fmt are compiled once for all test programs, not once per test file.
  target_compile_options(${name} PRIVATE -pthread ${QUORLA_TEST_OPTIMIZE})
  target_precompile_headers(${name} REUSE_FROM quorla_test_pch)
  quorla_batched(${name})
  if(NOT QT_TIMEOUT)
    set(QT_TIMEOUT 300)
  endif()
  # A sanitized build runs a test many times slower (the families that draw text unwind every
  # allocation in full: a test of 4 s took 3 minutes, one of 29 s nearly 4, at a load of 30), so its
  # limits are four times as long.
  if(QUORLA_SANITIZE)
    math(EXPR QT_TIMEOUT "${QT_TIMEOUT} * 4")
  endif()
  set(labels ${QT_LABELS})
  if(QT_DISPLAY)
    list(APPEND labels display)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/with-display.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${QT_TIMEOUT} LABELS "${labels}")
  elseif(QT_NO_DISCOVER)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${QT_TIMEOUT} LABELS "${labels}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${QT_TIMEOUT} LABELS "${labels}")
  endif()
endfunction()

# quorla_library_tests(LIB [LIBS lib...] [DISPLAY_LIBS lib...] [TIMEOUT s] [DISPLAY_TIMEOUT s])
# Called once in tests/LIB/CMakeLists.txt. Every *_test.cpp below that folder goes into one program,
# test_LIB, linked with LIB (and LIBS); adding a test file needs no list edited. Each
# *_display_test.cpp is a program of its own, test_LIB_<stem>, run whole under a virtual X server,
# with DISPLAY_LIBS as well. Both get the label LIB.
function(quorla_library_tests lib)
  cmake_parse_arguments(QLT "" "TIMEOUT;DISPLAY_TIMEOUT" "LIBS;DISPLAY_LIBS" ${ARGN})
  if(NOT QLT_TIMEOUT)
    set(QLT_TIMEOUT 300)
  endif()
  if(NOT QLT_DISPLAY_TIMEOUT)
    set(QLT_DISPLAY_TIMEOUT 300)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(SORT sources)
  set(plain ${sources})
  list(FILTER plain EXCLUDE REGEX "_display_test\\.cpp$")
  set(display ${sources})
  list(FILTER display INCLUDE REGEX "_display_test\\.cpp$")
  if(plain)
    quorla_test(test_${lib} SOURCES ${plain} LIBS ${lib} ${QLT_LIBS} LABELS ${lib} TIMEOUT ${QLT_TIMEOUT})
  endif()
  foreach(source ${display})
    get_filename_component(stem ${source} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    quorla_test(test_${lib}_${stem} SOURCES ${source} LIBS ${lib} ${QLT_LIBS} ${QLT_DISPLAY_LIBS}
      DISPLAY LABELS ${lib} TIMEOUT ${QLT_DISPLAY_TIMEOUT})
  endforeach()
endfunction()

# quorla_page_store(TARGET DIR dir FUNCTION name): a static library holding every file under DIR
# as an embedded page store, given by `quorla::PageTable quorla::NAME()` (desktop/page_store.h).
# The list of files is checked again at every build, so added or removed pages are picked up.
set(QUORLA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
function(quorla_page_store target)
  cmake_parse_arguments(PS "" "DIR;FUNCTION" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${PS_DIR}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIR=${PS_DIR} -DOUT=${out} -DFUNCTION=${PS_FUNCTION}
            -P ${QUORLA_CMAKE_DIR}/EmbedPages.cmake
    DEPENDS ${files} ${QUORLA_CMAKE_DIR}/EmbedPages.cmake
    COMMENT "Embedding the pages of ${PS_DIR}" VERBATIM)
  add_library(${target} STATIC ${out})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  # .incbin pulls the files in behind the compiler's back: name them as the object's inputs too.
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()
