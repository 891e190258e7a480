// Fuzz target of the readers behind what drawing a PDF page spends: any bytes as the data of a mesh
// shading (its layout taken from the first bytes), as the head of a picture's data (a JPEG 2000
// codestream or JP2 file, a JPEG) or as a calculator function's program, fed in two pieces. Nothing
// may crash or loop, and no count or work may come out negative or not a number; a program's steps
// are the same whole or in pieces, and never past what its dearest word costs for each byte.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pdf/picture_decode.h"
#include "pdf/shading_budget.h"

using namespace quorla;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t* body = data + 4;
  const std::size_t length = size - 4;
  if (data[0] < 128) {
    static const int kCoordinates[] = {1, 2, 4, 8, 12, 16, 24, 32};
    static const int kComponents[] = {1, 2, 4, 8, 12, 16};
    static const int kFlags[] = {2, 4, 8};
    MeshLayout layout;
    layout.type = 4 + data[0] % 4;
    layout.bits_per_coordinate = kCoordinates[data[1] % 8];
    layout.bits_per_component = kComponents[data[1] / 8 % 6];
    layout.bits_per_flag = kFlags[data[2] % 3];
    layout.components = 1 + data[2] / 3 % 4;
    layout.vertices_per_row = 2 + data[3] % 8;
    layout.decode = {0, 612, 0, 792};
    for (int i = 0; i < layout.components; ++i) layout.decode.insert(layout.decode.end(), {0.0, 1.0});
    const MeshSummary mesh = summarize_mesh(body, length, layout);
    if (!(mesh.triangles >= 0) || !(mesh.triangle_area >= 0)) std::abort();
    std::vector<MeshBin> drawn;
    add_mesh_bins(drawn, mesh.patches, 3, 17.36);
    for (const auto& bin : drawn)
      if (!(bin.count > 0) || !(bin.area >= 0) || !(bin.spread >= 0)) std::abort();
    if (!(mesh_patch_work(drawn) >= 0) || !(mesh_triangle_work(mesh.triangles, mesh.triangle_area) >= 0)) std::abort();
  } else if (data[0] >= 224) {
    const std::size_t cut = length == 0 ? 0 : data[1] % length;
    CalculatorSteps steps;
    steps.feed(body, cut);
    steps.feed(body + cut, length - cut);
    CalculatorSteps whole;
    whole.feed(body, length);
    if (!(steps.steps() >= 0) || steps.steps() > 13.0 * static_cast<double>(length) || steps.bytes() != length ||
        steps.steps() != whole.steps())
      std::abort();
  } else {
    static const char* kFilters[] = {"/JPXDecode", "/DCTDecode", "/JBIG2Decode", "/LZWDecode", "/FlateDecode", ""};
    PictureData picture;
    picture.filter = kFilters[data[0] % 6];
    picture.width = std::uint64_t{data[1]} << (data[3] % 32);
    picture.height = std::uint64_t{data[2]} << (data[3] / 8 % 32);
    picture.components = data[3] % 5;
    picture.head = body;
    picture.head_size = length;
    picture_decode_bytes(picture);
  }
  return 0;
}
