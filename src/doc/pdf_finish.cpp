// The engine's PDF made ours: Quorla as the creator in the Info dictionary and in the XMP packet,
// and no creation or modification date (the page template asks for none; any left are removed).
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "doc/typeset.h"

namespace quorla {

namespace {

// Rewrites PDFs in memory with qpdf, either stamping one typeset file or joining several into one.
// Stamping changes the Info dictionary in place and edits the XMP packet as text: a missing tag
// pair leaves the packet as it was, and an empty text removes the element with its tags. Joining
// copies pages piece by piece and then takes the document entries from the first piece. Both roads
// end in the same deterministic write and turn exceptions into a failed result.
std::string replace_element(std::string xmp, const std::string& name, const std::string& text) {
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  const std::size_t at = xmp.find(open);
  if (at == std::string::npos) return xmp;
  const std::size_t end = xmp.find(close, at);
  if (end == std::string::npos) return xmp;
  if (text.empty()) return xmp.erase(at, end + close.size() - at);
  return xmp.replace(at + open.size(), end - at - open.size(), text);
}

// The document as bytes, with an ID that depends on its content only.
std::vector<std::uint8_t> written(QPDF& q) {
  QPDFWriter writer(q);
  writer.setOutputMemory();
  writer.setDeterministicID(true);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  const auto* bytes = buffer->getBuffer();
  // The bytes are copied out because the buffer is released on return.
  return std::vector<std::uint8_t>(bytes, bytes + buffer->getSize());
}

}  // namespace

Result<std::vector<std::uint8_t>> finish_typeset_pdf(const std::vector<std::uint8_t>& pdf) {
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("typeset.pdf", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    QPDFObjectHandle trailer = q.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    // A file without an Info dictionary gets a new indirect one hung on the trailer, so the
    // entries below have a place to go.
    if (!info.isDictionary()) {
      info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
      trailer.replaceKey("/Info", info);
    }
    info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString("Quorla"));
    info.removeKey("/CreationDate");
    info.removeKey("/ModDate");
    QPDFObjectHandle metadata = q.getRoot().getKey("/Metadata");
    if (metadata.isStream()) {
      // The stream is decoded first, because the tags can only be found in plain XML, not in
      // compressed bytes.
      auto data = metadata.getStreamData(qpdf_dl_all);
      std::string xmp(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      xmp = replace_element(std::move(xmp), "xmp:CreatorTool", "Quorla");
      xmp = replace_element(std::move(xmp), "xmp:CreateDate", "");
      xmp = replace_element(std::move(xmp), "xmp:ModifyDate", "");
      // The new bytes are plain text, so filter and decode parameters become null; keeping the old
      // ones would make a reader decompress text that is not compressed.
      metadata.replaceStreamData(xmp, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    }
    return written(q);
  } catch (const std::exception& e) {
    return fail(fmt::format("The PDF could not be made.\n{}", e.what()));
  }
}

Result<std::vector<std::uint8_t>> join_typeset_pdfs(const std::vector<TypesetPiece>& parts) {
  if (parts.empty()) return fail("The PDF could not be made.\nnothing was typeset");
  try {
    // Each source lives until the joined file is written: the streams of its pages are read then.
    std::vector<std::unique_ptr<QPDF>> sources;
    QPDF joined;
    joined.emptyPDF();
    QPDFPageDocumentHelper pages(joined);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      auto& source = sources.emplace_back(std::make_unique<QPDF>());
      source->setSuppressWarnings(true);
      source->processMemoryFile("piece.pdf", reinterpret_cast<const char*>(parts[i].pdf.data()), parts[i].pdf.size());
      auto list = QPDFPageDocumentHelper(*source).getAllPages();
      // A piece of one page keeps it even when its last page is to be dropped, so it cannot vanish
      // from the joined file.
      if (parts[i].without_last_page && list.size() > 1) list.pop_back();
      for (auto& page : list) pages.addPage(page, false);
    }
    // The document's own entries (title, metadata, creator) are the first piece's.
    QPDFObjectHandle first_root = sources.front()->getRoot();
    // Copying between files needs an indirect object; the language below is a plain string and is
    // built anew instead.
    if (auto metadata = first_root.getKey("/Metadata"); metadata.isStream() && metadata.isIndirect())
      joined.getRoot().replaceKey("/Metadata", joined.copyForeignObject(metadata));
    if (auto lang = first_root.getKey("/Lang"); lang.isString())
      joined.getRoot().replaceKey("/Lang", QPDFObjectHandle::newUnicodeString(lang.getUTF8Value()));
    QPDFObjectHandle info = sources.front()->getTrailer().getKey("/Info");
    if (info.isDictionary() && info.isIndirect()) joined.getTrailer().replaceKey("/Info", joined.copyForeignObject(info));
    return written(joined);
  } catch (const std::exception& e) {
    return fail(fmt::format("The PDF could not be made.\n{}", e.what()));
  }
}

}  // namespace quorla
