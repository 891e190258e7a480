// Where the test programs find the source tree and the build folder. The paths live in one
// generated file of the build, not in every test's compile command, so that a checkout in another
// folder compiles the same test objects (and hits the compiler cache).
#pragma once

const char* quorla_test_source_dir();
const char* quorla_test_binary_dir();

#define QUORLA_SOURCE_DIR (quorla_test_source_dir())
#define QUORLA_BINARY_DIR (quorla_test_binary_dir())
