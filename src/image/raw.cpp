// Camera RAW through LibRaw. The library is found beside the vips program and opened with dlopen, so
// a missing or broken copy gives a message instead of keeping the program from starting; its
// reentrant build lets job workers decode on their own handles at the same time.
#include "image/raw.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <dlfcn.h>
#include <fmt/format.h>
#include <libraw/libraw.h>

#include "base/path_text.h"
#include "core/vendor.h"

namespace quorla {

// Reads camera files through a table of LibRaw function pointers that is filled once per process
// and shared by each handle. open_raw_file pairs that table with a new library handle;
// read_raw_output_size then asks such a handle for the output size, while decode_raw_file opens
// its own and takes it through unpacking, settings, processing and the copy into a PixelImage.
// That order matters, since each library step works on the state the one before left in the
// handle. A non-zero library code ends the work and becomes the error text.
struct LibRawApi {
  decltype(&::libraw_init) init;
  decltype(&::libraw_open_file) open_file;
  decltype(&::libraw_unpack) unpack;
  decltype(&::libraw_adjust_sizes_info_only) adjust_sizes_info_only;
  decltype(&::libraw_get_iwidth) get_iwidth;
  decltype(&::libraw_get_iheight) get_iheight;
  decltype(&::libraw_get_cam_mul) get_cam_mul;
  decltype(&::libraw_set_user_mul) set_user_mul;
  decltype(&::libraw_set_output_color) set_output_color;
  decltype(&::libraw_set_output_bps) set_output_bps;
  decltype(&::libraw_set_gamma) set_gamma;
  decltype(&::libraw_dcraw_process) dcraw_process;
  decltype(&::libraw_dcraw_make_mem_image) dcraw_make_mem_image;
  decltype(&::libraw_dcraw_clear_mem) dcraw_clear_mem;
  decltype(&::libraw_close) close;
  decltype(&::libraw_strerror) strerror;
};

namespace {

constexpr const char* kMissing = "Quorla's RAW reader is missing. Reinstall Quorla.";
constexpr const char* kLibraryName = "libraw_r.so.20";
constexpr int kOutOfMemory = -100007;  // LIBRAW_UNSUFFICIENT_MEMORY

// The first name not found stays in `missing` and turns the calls after it into no-ops, so the
// error names the first gap. dlsym checks no signature: the cast relies on the slot's type, taken
// from LibRaw's header.
template <class Fn>
bool resolve(void* library, const char* name, Fn& slot, std::string& missing) {
  if (!missing.empty()) return false;
  slot = reinterpret_cast<Fn>(::dlsym(library, name));
  if (!slot) missing = name;
  return slot != nullptr;
}

Result<LibRawApi> load_once() {
  auto vips = vips_path();
  if (!vips) return vips.take_error();
  const auto library_path = vips->parent_path() / kLibraryName;
  std::error_code ec;
  // Tested before dlopen so that an absent file gets its own detail line; with `ec`, a failed
  // lookup counts as absent instead of throwing.
  if (!std::filesystem::is_regular_file(library_path, ec))
    return fail(fmt::format("{}\nnot found: {}", kMissing, path_text(library_path)));
  // Never unloaded: the table stays valid for the life of the process.
  void* library = ::dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW binds the library's own undefined functions during dlopen, so an unmet dependency
  // shows up here and not at a first call in mid-decode.
  if (!library) {
    const char* why = ::dlerror();
    return fail(fmt::format("{}\ncould not load {}: {}", kMissing, path_text(library_path), why ? why : "unknown error"));
  }
  // Slots start null. A member added to LibRawApi needs its own resolve line below, or its first
  // call goes through a null pointer.
  LibRawApi api{};
  std::string missing;
  resolve(library, "libraw_init", api.init, missing);
  resolve(library, "libraw_open_file", api.open_file, missing);
  resolve(library, "libraw_unpack", api.unpack, missing);
  resolve(library, "libraw_adjust_sizes_info_only", api.adjust_sizes_info_only, missing);
  resolve(library, "libraw_get_iwidth", api.get_iwidth, missing);
  resolve(library, "libraw_get_iheight", api.get_iheight, missing);
  resolve(library, "libraw_get_cam_mul", api.get_cam_mul, missing);
  resolve(library, "libraw_set_user_mul", api.set_user_mul, missing);
  resolve(library, "libraw_set_output_color", api.set_output_color, missing);
  resolve(library, "libraw_set_output_bps", api.set_output_bps, missing);
  resolve(library, "libraw_set_gamma", api.set_gamma, missing);
  resolve(library, "libraw_dcraw_process", api.dcraw_process, missing);
  resolve(library, "libraw_dcraw_make_mem_image", api.dcraw_make_mem_image, missing);
  resolve(library, "libraw_dcraw_clear_mem", api.dcraw_clear_mem, missing);
  resolve(library, "libraw_close", api.close, missing);
  resolve(library, "libraw_strerror", api.strerror, missing);
  if (!missing.empty()) return fail(fmt::format("{}\nno {}", kMissing, missing));
  return api;
}

// RawHandle keeps a void pointer, so raw.h does not have to include LibRaw's header.
libraw_data_t* raw_data(const RawHandle& handle) { return static_cast<libraw_data_t*>(handle.data()); }

std::string libraw_error_text(const LibRawApi& api, int code) {
  const char* text = api.strerror(code);
  return fmt::format("LibRaw: {} ({})", text ? text : "", code);
}

}  // namespace

// A moved-from handle holds null, so the library's handle is closed once, by its last owner.
RawHandle::~RawHandle() {
  if (data_) api_->close(static_cast<libraw_data_t*>(data_));
}

// The local static is initialised once even when several threads arrive together, and the pointer
// handed out stays good because it points into that static.
Result<const LibRawApi*> load_libraw() {
  static const Result<LibRawApi> loaded = load_once();
  if (!loaded) return loaded.take_error();
  return &loaded.value();
}

std::optional<std::string> format_libraw_error(int code) {
  if (code == 0) return std::nullopt;
  auto api = load_libraw();
  // Without the library there is no text to look up, so only the number is reported.
  if (!api) return fmt::format("LibRaw: unknown error ({})", code);
  return libraw_error_text(**api, code);
}

Result<RawHandle> open_raw_file(const std::filesystem::path& path) {
  auto api = load_libraw();
  if (!api) return api.take_error();
  libraw_data_t* data = (*api)->init(0);
  if (!data) return fail("This image is too large for the memory available.");
  // Takes ownership before the file is opened, so the failure return below also closes the
  // library's handle.
  RawHandle handle(*api, data);
  // The library takes the path's bytes as they are, which is what the file system holds.
  if (int code = (*api)->open_file(data, path.c_str()); code != 0) return fail(libraw_error_text(**api, code));
  return handle;
}

// Needs an opened file. The call rewrites size fields inside the handle, so decode on a fresh one,
// as decode_raw_file does.
Result<std::pair<std::uint32_t, std::uint32_t>> read_raw_output_size(RawHandle& handle) {
  const LibRawApi& api = handle.api();
  if (int code = api.adjust_sizes_info_only(raw_data(handle)); code != 0) return fail(libraw_error_text(api, code));
  // Clamped before the cast, because -1 would otherwise become 4294967295.
  return std::pair<std::uint32_t, std::uint32_t>(std::uint32_t(std::max(0, api.get_iwidth(raw_data(handle)))),
                                                 std::uint32_t(std::max(0, api.get_iheight(raw_data(handle)))));
}

Result<PixelImage> decode_raw_file(const std::filesystem::path& path) {
  auto opened = open_raw_file(path);
  if (!opened) return opened.take_error();
  RawHandle& handle = *opened;
  const LibRawApi& api = handle.api();
  libraw_data_t* data = raw_data(handle);

  if (int code = api.unpack(data); code != 0) return fail(libraw_error_text(api, code));
  float mul[4];
  for (int i = 0; i < 4; ++i) mul[i] = api.get_cam_mul(data, i);
  // Without three positive camera multipliers nothing is set, and LibRaw picks the balance itself.
  if (mul[0] > 0 && mul[1] > 0 && mul[2] > 0) {
    for (int i = 0; i < 3; ++i) api.set_user_mul(data, i, mul[i]);
    // The fourth value is for the second green; when it is absent the first green serves, so 2.0,
    // 1.0, 1.5, 0 is set as 2.0, 1.0, 1.5, 1.0.
    api.set_user_mul(data, 3, mul[3] > 0 ? mul[3] : mul[1]);
  }
  // Colour space 1 is sRGB. These settings must be in place before the library processes and
  // exports the picture.
  api.set_output_color(data, 1);
  api.set_output_bps(data, 16);
  // The sRGB curve: slot 0 takes the inverse power, 1/2.4, and slot 1 the slope of the linear part
  // near black.
  api.set_gamma(data, 0, 0.41666666f);
  api.set_gamma(data, 1, 12.92f);
  if (int code = api.dcraw_process(data); code != 0) return fail(libraw_error_text(api, code));

  int code = 0;
  libraw_processed_image_t* image = api.dcraw_make_mem_image(data, &code);
  // A null image with code 0 would read as success, so it is reported as lack of memory.
  if (!image) return fail(libraw_error_text(api, code != 0 ? code : kOutOfMemory));
  // Frees the library's image on each way out, including the refusal below.
  struct Release {
    const LibRawApi& api;
    libraw_processed_image_t* image;
    ~Release() { api.dcraw_clear_mem(image); }
  } release{api, image};

  // Two bytes a sample: 6000 x 4000 in 3 colours needs 144,000,000. The first cast keeps the
  // product in 64 bits, as the largest sizes exceed 32.
  const std::uint64_t needed = std::uint64_t(image->width) * 2 * image->height * image->colors;
  // Comes before the copy, so that memcpy never reads past the library's buffer.
  if (image->bits != 16 || image->type != LIBRAW_IMAGE_BITMAP || (image->colors != 1 && image->colors != 3) ||
      image->data_size < needed)
    return fail(fmt::format("LibRaw: unexpected image ({} x {}, {} colours, {} bits)", image->width, image->height,
                            image->colors, image->bits));
  PixelImage pixels = new_pixel_image(image->width, image->height, image->colors, true);
  // LibRaw's samples are in the machine's order, which is the little-endian order of a pixel image here.
  static_assert(std::endian::native == std::endian::little);
  // One copy is enough only while both sides hold interleaved samples in rows without padding.
  std::memcpy(pixels.pixels.data(), image->data, needed);
  return pixels;
}

}  // namespace quorla
