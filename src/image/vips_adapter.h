// One adapter between the vips command lines the image code writes and the vips helper actually
// installed. Debian 12 ships vips 8.14, which lacks the "keep" option, keeps the EXIF orientation
// after autorot, and clips 16-bit samples in an 8-bit or palette PNG save; the adapter rewrites
// the arguments and names the extra steps the run must take around the command.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorla {

struct VipsVersion {
  int major = 0;
  int minor = 0;
  int micro = 0;
};

enum class VipsDialect {
  current,  // takes the command lines as written
  v8_14,    // Debian 12's vips
};

// "vips-8.14.1" (the first line of `vips --version`); nothing for any other text.
std::optional<VipsVersion> parse_vips_version(std::string_view text);
VipsDialect vips_dialect_for(const std::optional<VipsVersion>& version);

// The 16-bit input of an 8-bit PNG save is first made 8-bit by scaling, not by clipping.
struct VipsCommand {
  std::vector<std::string> args;
  // Before the run: when the input (args[1]) has 16-bit samples, hand the saver an 8-bit copy.
  bool input_to_8_bit = false;
  // Before the run: hand the saver a copy of the input that carries no metadata but its colour profile.
  bool input_keeps_only_icc = false;
  // After a successful run: the output's EXIF orientation becomes 1 (the pixels are upright).
  bool reset_output_orientation = false;
};

VipsCommand adapt_vips_command(VipsDialect dialect, std::vector<std::string> args);

// The vips arguments that turn a 16-bit picture of the given interpretation into 8 bits per sample.
std::vector<std::string> vips_to_8_bit_arguments(std::uint32_t interpretation, const std::string& in,
                                                 const std::string& out);

// The metadata fields that a keep-only-the-profile save leaves out.
bool is_non_profile_metadata_field(std::string_view name);

}  // namespace quorla
