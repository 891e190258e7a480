# Helpers shared by the family, test and benchmark folders.

# quorla_family(NAME [DEPS lib...]): one static library from every .cpp under src/NAME/
# (a file named main.cpp is left out: programs list it themselves).
function(quorla_family name)
  cmake_parse_arguments(QF "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${QF_DEPS})
endfunction()

# quorla_test(NAME SOURCES src... LIBS lib... [DISPLAY] [LABELS l...] [TIMEOUT s] [NO_DISCOVER])
# A GoogleTest program. Its cases become separate ctest tests, except for DISPLAY programs,
# which run whole under their own virtual X server (xvfb-run -a), one server per program.
function(quorla_test name)
  cmake_parse_arguments(QT "DISPLAY;NO_DISCOVER" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${QT_SOURCES})
  target_link_libraries(${name} PRIVATE ${QT_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    QUORLA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUORLA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT QT_TIMEOUT)
    set(QT_TIMEOUT 300)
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

# quorla_page_store(TARGET DIR dir FUNCTION name): a static library holding every file under DIR
# as an embedded page store, given by `quorla::PageTable quorla::NAME()` (platform/page_store.h).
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
