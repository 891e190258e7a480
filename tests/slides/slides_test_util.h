// Helpers of the slides tests: XML snippets parsed on the spot.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "slides/xml.h"

namespace quorla::testing {

// A parsed snippet that keeps its document alive; root() is its root element.
struct Snippet {
  explicit Snippet(const std::string& xml) {
    auto parsed = parse_xml_text(xml);
    EXPECT_TRUE(parsed.ok()) << xml << ": " << (parsed.ok() ? "" : parsed.error());
    if (parsed.ok()) document = std::move(*parsed);
  }
  XmlElement root() const { return document ? xml_root_element(*document) : XmlElement(); }
  XmlDocument document;
};

}  // namespace quorla::testing
