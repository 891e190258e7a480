// The image queries and Make PDF as the developer driver runs them: `--query KIND [--params FILE]`
// prints {"ok":...} and exits 0 or 1; the editor folder is the parameter file's folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "image/image_test_util.h"
#include "support/driver.h"
#include "support/test_env.h"

namespace quorla {
namespace {

using namespace quorla::testing;
using nlohmann::json;

// One run through the driver covers a probe, a proxy, a refused query and a PDF. All four use the
// same two 640 x 480 pictures, a.jpg tagged orientation 6 and b.png untagged, so the fixtures must
// exist before the first call.
TEST(ImageQueryDriver, QueriesAndMakePdfThroughTheDriver) {
  TestHome home;
  const fs::path dir = home.root() / "photos", editor = home.root() / "editor";
  fs::create_directories(dir);
  fs::create_directories(editor);
  make_fixture("vips black %t/b.v 640 480 --bands 3 && vips jpegsave %t/b.v %d/a.jpg && "
               "exiftool -q -overwrite_original -Orientation#=6 %d/a.jpg && vips pngsave %t/b.v %d/b.png",
               dir, home.tmp());

  // Orientation 6 is a quarter turn, so the 640 x 480 coded pixels are reported as 480 x 640.
  auto probe = run_driver(home, "--query probe " + q(dir / "a.jpg"));
  EXPECT_EQ(probe.code, 0) << probe.err;
  EXPECT_EQ(json::parse(probe.out),
            json::parse(R"({"ok":true,"answer":{"width":480,"height":640,"orientation":6,"format":"JPG","has_alpha":false,)"
                        R"("bytes":)" + std::to_string(fs::file_size(dir / "a.jpg")) + "}}"));

  // Index 1 picks b.png, counting from zero. Its long side scaled to 100 gives width 100, where an
  // upright 480 x 640 picture would give 75.
  write_text(editor / "p.json", R"({"max":100,"index":1})");
  auto proxy = run_driver(home, "--query proxy --params " + q(editor / "p.json") + " " + q(dir / "a.jpg") + " " + q(dir / "b.png"));
  EXPECT_EQ(proxy.code, 0) << proxy.err;
  const json answer = json::parse(proxy.out)["answer"];
  EXPECT_TRUE(answer["file"].get<std::string>().starts_with("proxy-1-")) << proxy.out;
  // The answer holds a bare file name, resolved against the folder of p.json.
  EXPECT_EQ(vips_field(editor / answer["file"].get<std::string>(), "width"), "100");

  auto unknown = run_driver(home, "--query pages " + q(dir / "b.png"));
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(json::parse(unknown.out), json::parse(R"({"ok":false,"message":"Unknown query pages."})"));

  // The PDF takes the first input's name and folder, and each picture becomes one page.
  auto made = run_driver(home, "--section tools 'Make PDF' " + q(dir / "a.jpg") + " " + q(dir / "b.png"));
  EXPECT_EQ(made.code, 0) << made.out << made.err;
  ASSERT_TRUE(fs::exists(dir / "a.pdf")) << made.out;
  EXPECT_EQ(shell("qpdf --check " + q(dir / "a.pdf")).status, 0);
  EXPECT_NE(shell("pdfinfo " + q(dir / "a.pdf"), true).out.find("Pages:           2"), std::string::npos);
}

}  // namespace
}  // namespace quorla
