// The program's embedded pages: sorted by address (the store's lookup depends on it), and answering
// both at their folders of ui/ and at the site-root addresses windows and pages use.
#include <gtest/gtest.h>

#include <string>

#include "app/start/context.h"
#include "desktop/page_store.h"

namespace quorla {
namespace {

TEST(EmbeddedPages, SortedAndAnsweringAtTheOldAddresses) {
  const PageTable pages = embedded_pages();
  ASSERT_FALSE(pages.empty());
  for (std::size_t i = 1; i < pages.size(); ++i) EXPECT_LT(pages[i - 1].path, pages[i].path) << pages[i].path;

  struct Case {
    const char* address;
    const char* file;  // where it lives under ui/
  };
  const Case cases[] = {
      {"/menu.html", "/menu/menu.html"},           {"/settings.html", "/settings/settings.html"},
      {"/guide.html", "/guide/guide.html"},        {"/guide-strings.js", "/guide/guide-strings.js"},
      {"/colour.js", "/lib/colour.js"},            {"/curve.js", "/lib/curve.js"},
      {"/vesko-draw.js", "/lib/vesko-draw.js"},    {"/quor-draw.js", "/lib/quor-draw.js"},
  };
  for (const auto& c : cases) {
    const PageEntry* at_root = find_page(pages, c.address);
    const PageEntry* in_folder = find_page(pages, c.file);
    ASSERT_NE(at_root, nullptr) << c.address;
    ASSERT_NE(in_folder, nullptr) << c.file;
    EXPECT_EQ(at_root->data, in_folder->data) << c.address;  // the same bytes, embedded once
    EXPECT_EQ(at_root->content_type, in_folder->content_type) << c.address;
  }
  EXPECT_NE(find_page(pages, "/tools/kit/kit.js"), nullptr);  // other folders keep their own addresses only
  EXPECT_EQ(find_page(pages, "/kit.js"), nullptr);
  EXPECT_EQ(find_page(pages, "/site-root.txt"), nullptr);
}

}  // namespace
}  // namespace quorla
