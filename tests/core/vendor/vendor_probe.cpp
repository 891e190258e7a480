// Prints what the running program finds for vendor/<subfolder>/<file>: the path, or the message.
#include <cstdio>

#include "core/vendor.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto path = quorla::vendor_tool_path(argv[1], argv[2]);
  std::fputs(path ? path->c_str() : path.error().c_str(), stdout);
  return path ? 0 : 1;
}
