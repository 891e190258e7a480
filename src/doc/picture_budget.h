// The picture budget of the document being read on this thread: at most 1 GiB of picture bytes,
// charged at every use, and the cache of pictures already read for the document. read_document
// resets it before and after every reading; the picture loaders and the readers that decode
// inline pictures charge it. One per thread, so no lock.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/budgets.h"

namespace quorla {

struct PictureBudget {
  std::unordered_map<std::string, std::vector<std::uint8_t>> cache;  // by part name or file path
  std::uint64_t total = 0;
  bool exceeded = false;  // sticky until the next reset
};

PictureBudget& thread_picture_budget();

void reset_picture_budget();
// Accepts n more bytes when nothing was refused yet and the total stays within the limit;
// otherwise refuses, now and at every later charge.
bool check_picture_budget(std::uint64_t n);
bool picture_budget_exceeded();

}  // namespace quorla
