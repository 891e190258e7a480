// The two archive jobs: conversion of any readable archive to ZIP, TAR or GZIP (tar.gz), and the
// "Extract" tool, which unpacks into a new folder (or, for a single gzip file, one file) beside the
// archive. Both read through the walk under an unpacking guard, write into scratch first and place
// the result under a free name only when it is complete; the source is never changed.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/job_context.h"

namespace quorla {

ConverterResult archive_convert(const std::filesystem::path& archive, std::string_view target, const JobContext& job);
ConverterResult archive_extract(const std::filesystem::path& archive, const JobContext& job);

}  // namespace quorla
