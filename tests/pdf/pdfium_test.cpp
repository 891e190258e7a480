// The pdfium handle: a start-up failure is kept for the process, a dropped document lets the lock go,
// page counts of two files at once.
#include <gtest/gtest.h>

#include <thread>

#include "pdf/convert.h"
#include "pdf/pdf_fixtures.h"
#include "pdf/pdfium.h"

namespace quorla {
namespace {

using namespace quorla::testing;

class PdfiumHandle : public PdfTest {};

TEST_F(PdfiumHandle, ADroppedDocumentLetsTheLockGo) {
  const auto pdf = dir() / "a.pdf";
  write_pdf(pdf, numbered_pages(3));
  {
    auto doc = open_pdfium_document(pdf, std::nullopt);
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_TRUE(doc->holds_lock());
    EXPECT_EQ(doc->page_count(), 3);
  }  // dropped on an early path, lock still held
  EXPECT_TRUE(pdfium_lock().try_lock());
  pdfium_lock().unlock();
  {
    auto doc = open_pdfium_document(pdf, std::nullopt);
    ASSERT_TRUE(doc.ok());
    doc->unlock();
  }  // dropped without the lock: closed under it, then let go
  EXPECT_TRUE(pdfium_lock().try_lock());
  pdfium_lock().unlock();
  EXPECT_EQ(open_pdfium_document(dir() / "none.pdf", std::nullopt).error().substr(0, 29), "This PDF could not be opened.");
  EXPECT_TRUE(pdfium_lock().try_lock());
  pdfium_lock().unlock();
}

TEST_F(PdfiumHandle, TwoThreadsCountAtOnce) {
  write_pdf(dir() / "a.pdf", numbered_pages(4));
  write_pdf(dir() / "b.pdf", numbered_pages(7));
  std::vector<int> counts(40);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < 40; i += 2) counts[i] = count_pdf_pages(dir() / (t ? "b.pdf" : "a.pdf"), std::nullopt).value();
    });
  for (auto& th : threads) th.join();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(counts[i], i % 2 ? 7 : 4);
  EXPECT_EQ(pdfium::call_stats().most_in_flight.load() <= 1, true);
}

}  // namespace
}  // namespace quorla
