/*
 * Reads and edits a PDF's metadata, which can sit both in the Info dictionary and in an XMP
 * packet. An edit arrives as JSON, is parsed into a MetadataEdit, and is applied with libqpdf to a
 * decrypted scratch copy; the result is saved to a second scratch file and rewritten with the
 * original's encryption settings. Encryption is probed before decrypting, since the scratch copy
 * no longer carries it. Reading changes nothing: it opens the file directly and returns two groups
 * of fields as JSON.
 */
#include "pdf/meta.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <nlohmann/json.hpp>

#include "base/path_text.h"
#include "base/text.h"
#include "core/output.h"
#include "pdf/qpdf.h"
#include "pdf/strings.h"
#include "pdf/xmp.h"

namespace quorla {
namespace {

constexpr std::size_t kMaxRemoveElements = 500;
constexpr std::size_t kMaxNameBytes = 128;
// Counted in characters after control characters are dropped, not in bytes.
constexpr std::size_t kMaxSetChars = 4000;

// Pairs of Info key and displayed label. The keys also form the list of what "set" may change;
// other entries can only be removed.
constexpr std::pair<std::string_view, std::string_view> kEditable[] = {
    {"Title", "Title"},       {"Author", "Author"},          {"Subject", "Subject"},
    {"Keywords", "Keywords"}, {"Creator", "Created with"}, {"Producer", "PDF made by"}};

std::string key_of(std::string_view name) { return "/" + std::string(name); }

// libqpdf's failures as the tools' messages.
std::string meta_read_error(const std::exception& e) { return fmt::format("This PDF could not be read.\nqpdf: {}", e.what()); }
std::string save_error(const std::exception& e) { return fmt::format("Could not save the PDF.\nqpdf: {}", e.what()); }

bool blank_text(std::string_view s) { return trim_space(s).empty(); }

// Gives a null object when /Info is missing or is not a dictionary, so callers test isDictionary()
// before reading keys.
QPDFObjectHandle find_info_dictionary(QPDF& pdf) {
  auto info = pdf.getTrailer().getKey("/Info");
  return info.isDictionary() ? info : QPDFObjectHandle::newNull();
}

// The text of an Info entry when it is a string that is not blank.
std::optional<std::string> info_text_value(QPDFObjectHandle dict, std::string_view key) {
  if (!dict.isDictionary()) return std::nullopt;
  auto v = dict.getKey(key_of(key));
  if (!v.isString()) return std::nullopt;
  std::string text = decode_pdf_text(v.getStringValue());
  if (blank_text(text)) return std::nullopt;
  return text;
}

// Tries the decoded stream first and falls back to the stored bytes when its filters fail; if
// those cannot be read either, the file counts as having no packet.
std::optional<std::string> read_xmp_packet(QPDF& pdf) {
  auto root = pdf.getRoot();
  if (!root.isDictionary()) return std::nullopt;
  auto meta = root.getKey("/Metadata");
  if (!meta.isStream()) return std::nullopt;
  std::string bytes;
  try {
    auto data = meta.getStreamData(qpdf_dl_generalized);
    bytes.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  } catch (const std::exception&) {
    try {
      auto raw = meta.getRawStreamData();
      bytes.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return lossy_utf8(bytes);
}

// Applies the edit in a fixed order: full removal, single removals, new values, then the XMP
// packet. The old packet is read before anything is deleted, because rewriting it at the end needs
// its earlier content.
void apply_metadata_edit(QPDF& pdf, const MetadataEdit& edit) {
  auto trailer = pdf.getTrailer();
  auto root = pdf.getRoot();
  const bool had_packet = root.isDictionary() && root.hasKey("/Metadata");
  const auto old_packet = read_xmp_packet(pdf);

  if (edit.remove_all) {
    auto info = trailer.getKey("/Info");
    // Nulling the object as well as the trailer key keeps the old values from surviving through
    // another reference to the same object.
    if (info.isIndirect()) pdf.replaceObject(info.getObjGen(), QPDFObjectHandle::newNull());
    trailer.removeKey("/Info");
    // Pages, images and other objects can carry their own metadata, so the catalog alone is not
    // enough; for a stream the keys are in its dictionary.
    for (auto obj : pdf.getAllObjects()) {
      auto dict = obj.isStream() ? obj.getDict() : obj;
      if (!dict.isDictionary()) continue;
      dict.removeKey("/Metadata");
      dict.removeKey("/PieceInfo");
    }
  }
  if (edit.remove.empty() && edit.set.empty()) return;

  auto found = find_info_dictionary(pdf);
  // Changes go to a copy and reach the document only once the final set of keys is known. After a
  // full removal there is no dictionary to copy, so new values start from an empty one.
  auto copy = found.isDictionary() ? found.shallowCopy() : QPDFObjectHandle::newDictionary();
  bool drop_packet = false;
  for (const auto& name : edit.remove) {
    // "xmp" stands for the packet as a whole and is not looked up in the Info dictionary;
    // read_pdf_details lists the packet under the same key.
    if (name == "xmp") {
      drop_packet = true;
      if (root.isDictionary()) root.removeKey("/Metadata");
    } else {
      copy.removeKey(key_of(name));
    }
  }
  // Values are set after removals, so a key named in both lists ends up with its new text. A blank
  // text deletes the entry instead of storing an empty string.
  for (const auto& [key, text] : edit.set) {
    if (blank_text(text)) copy.removeKey(key_of(key));
    else copy.replaceKey(key_of(key), QPDFObjectHandle::newString(encode_pdf_text(text)));
  }
  const bool empty = copy.getKeys().empty();
  auto info = trailer.getKey("/Info");
  // An indirect dictionary is replaced under its own object number, so existing references see the
  // new content. If no keys are left, the object becomes null and the trailer entry goes too.
  if (info.isIndirect()) {
    if (empty) {
      pdf.replaceObject(info.getObjGen(), QPDFObjectHandle::newNull());
      trailer.removeKey("/Info");
    } else {
      pdf.replaceObject(info.getObjGen(), copy);
    }
  } else if (empty) {
    trailer.removeKey("/Info");
  } else {
    trailer.replaceKey("/Info", pdf.makeIndirectObject(copy));
  }

  // A packet is rewritten only if the file had one and the edit keeps it; none is added to a file
  // without. It takes its values from the edited copy, so Info and XMP agree.
  if (had_packet && !drop_packet && !edit.remove_all && root.isDictionary()) {
    const std::string packet =
        write_xmp_packet([&](std::string_view key) { return info_text_value(copy, key); }, old_packet);
    auto stream = pdf.newStream(packet);
    stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", stream);
  }
}

// The PDF-syntax text of an Info value that is neither a name nor a string at the top.
std::string syntax_text(QPDFObjectHandle obj, int depth = 0) {
  // Nested indirect objects are printed as references such as "5 0 R" and not followed, which
  // stops cycles; only the value at the top is expanded. The depth limit bounds direct nesting. A
  // dictionary with one entry comes out as "<< /K 1 >>".
  if (depth > 16) return "...";
  if (obj.isIndirect() && depth > 0) return fmt::format("{} {} R", obj.getObjectID(), obj.getGeneration());
  if (obj.isNull()) return "Null";
  if (obj.isBool()) return obj.getBoolValue() ? "true" : "false";
  if (obj.isInteger()) return std::to_string(obj.getIntValue());
  if (obj.isReal()) return obj.getRealValue();
  if (obj.isName()) return lossy_utf8(obj.getName());
  if (obj.isString()) return "(" + decode_pdf_text(obj.getStringValue()) + ")";
  if (obj.isArray()) {
    std::string out = "[";
    bool first = true;
    for (auto& item : obj.aitems()) {
      if (!first) out += " ";
      first = false;
      out += syntax_text(item, depth + 1);
    }
    return out + "]";
  }
  if (obj.isDictionary() || obj.isStream()) {
    auto dict = obj.isStream() ? obj.getDict() : obj;
    std::string out = "<<";
    for (auto& [k, v] : dict.ditems()) out += " " + lossy_utf8(k) + " " + syntax_text(v, depth + 1);
    return out + " >>";
  }
  return lossy_utf8(obj.unparse());
}

nlohmann::json field(std::string key, std::string label, std::string value, bool editable, bool removable) {
  return {{"key", std::move(key)}, {"label", std::move(label)}, {"value", std::move(value)},
          {"editable", editable}, {"removable", removable}};
}

// Loads the whole file; the password may be none.
void load(QPDF& pdf, const std::filesystem::path& path, const char* password) {
  pdf.setSuppressWarnings(true);
  pdf.processFile(path.c_str(), password);
}

}  // namespace

bool is_editable_info_key(std::string_view key) {
  return std::any_of(std::begin(kEditable), std::end(kEditable), [&](const auto& e) { return e.first == key; });
}

// Drops control characters except tab and newline, and stops after `limit` kept characters. The
// text is made valid UTF-8 first, because the loop trusts the lead byte for the length of each
// character.
std::string clean_setting_text(std::string_view text, std::size_t limit) {
  const std::string valid = lossy_utf8(text);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < valid.size() && chars < limit;) {
    const auto b = static_cast<unsigned char>(valid[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t c = b;
    // Only two-byte characters need decoding, as U+0080 to U+009F are encoded that way: C2 85
    // gives U+0085 and is dropped. For longer characters c stays the lead byte, E0 or above, which
    // lies outside both control ranges.
    if (n == 2) c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(valid[i + 1]) & 0x3F);
    const bool control = (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F);
    if (!control) {
      out.append(valid, i, n);
      ++chars;
    }
    i += n;
  }
  return out;
}

// The "Remove metadata" tool and null settings both mean full removal, and the tool name wins over
// whatever the settings contain. Otherwise the three keys are optional and can be combined.
Result<MetadataEdit> parse_metadata_edit(const nlohmann::json& settings, std::string_view tool) {
  MetadataEdit edit;
  if (tool == "Remove metadata" || settings.is_null()) {
    edit.remove_all = true;
    return edit;
  }
  if (!settings.is_object()) return fail("These settings could not be read.");
  // A remove_all that is not a boolean is ignored, whereas a wrong type for "remove" or "set" is
  // an error.
  if (auto it = settings.find("remove_all"); it != settings.end() && it->is_boolean()) edit.remove_all = it->get<bool>();
  if (auto it = settings.find("remove"); it != settings.end()) {
    if (!it->is_array()) return fail("These settings could not be read.\nremove is not a list");
    std::size_t seen = 0;
    for (const auto& element : *it) {
      // Elements after the first 500 are neither used nor type-checked, and names skipped for
      // their length still count towards that number.
      if (seen++ == kMaxRemoveElements) break;
      if (!element.is_string()) return fail("These settings could not be read.\nremove has a non-text key");
      const auto& name = element.get_ref<const std::string&>();
      if (name.size() >= kMaxNameBytes) continue;
      edit.remove.push_back(name);
    }
  }
  if (auto it = settings.find("set"); it != settings.end()) {
    if (!it->is_object()) return fail("These settings could not be read.\nset is not an object");
    for (const auto& [key, value] : it->items()) {  // nlohmann keeps keys in ascending byte order
      // One key outside the editable list fails the whole edit, so no part of it is applied.
      if (!is_editable_info_key(key)) return fail(fmt::format("Quorla cannot change {} in a PDF.", key));
      if (!value.is_string()) return fail("These settings could not be read.\na value is not text");
      edit.set.emplace_back(key, clean_setting_text(value.get_ref<const std::string&>(), kMaxSetChars));
    }
  }
  return edit;
}

ConverterResult edit_pdf_metadata(const std::filesystem::path& input, const PdfPassword& password,
                                  const MetadataEdit& edit, std::string_view suffix, const JobContext& job) {
  // Opening the file for its page count comes first, so a wrong password or a damaged file is
  // reported before any temporary file is made.
  if (auto opened = count_pdf_pages(input, password); !opened) return opened.take_error();
  auto probe = probe_pdf_encryption(input, password, job);
  if (!probe) return probe.take_error();
  auto keep = keep_pdf_encryption(*probe, input, job);
  if (!keep) return keep.take_error();
  auto decrypted = make_temp_path("pdf");
  if (!decrypted) return decrypted.take_error();
  auto saved = make_temp_path("pdf");
  if (!saved) return saved.take_error();
  auto out = make_temp_output_path(input, "pdf", job);
  if (!out) return out.take_error();

  Status done = [&]() -> Status {
    // The scratch copy is written without encryption, which lets libqpdf load it below with no
    // password.
    QpdfArgs decrypt = {{"--decrypt"}, {"--object-streams=disable"}};
    for (auto& a : qpdf_password_arg(password)) decrypt.push_back(a);
    decrypt.push_back({absolute_path_arg(input)});
    decrypt.push_back({absolute_path_arg(*decrypted)});
    if (auto r = run_qpdf(decrypt, job); !r) return r;
    job.report(0.3f);
    try {
      QPDF pdf;
      // The inner try separates a failure to read the copy from one while editing or writing,
      // which gets the save message.
      try {
        load(pdf, *decrypted, nullptr);
      } catch (const std::exception& e) {
        return fail(meta_read_error(e));
      }
      apply_metadata_edit(pdf, edit);
      if (is_cancelled(job)) return fail(kCancelledText);
      // Saving goes to a different file because the QPDF object still reads from the decrypted one
      // while the writer runs.
      QPDFWriter writer(pdf, saved->c_str());
      writer.write();
    } catch (const std::exception& e) {
      return fail(save_error(e));
    }
    job.report(0.6f);
    // The encryption arguments prepared before decryption are applied here, in the last step that
    // writes the PDF.
    return rewrite_pdf_with_qpdf(*saved, *out, *keep, job);
  }();
  remove_file_quietly(*decrypted);
  remove_file_quietly(*saved);
  if (!done) {
    remove_file_quietly(*out);
    return done.take_error();
  }
  return place_output_file(*out, input, suffix, "pdf", job);
}

// Collects the fields under "Document" and "File". Each carries flags for whether it can be edited
// or removed, and its key is the name that parse_metadata_edit takes in "remove" or "set".
Result<nlohmann::json> read_pdf_details(const std::filesystem::path& path, const PdfPassword& password) {
  auto pages = count_pdf_pages(path, password);
  if (!pages) return pages.take_error();
  auto loaded = std::make_unique<QPDF>();
  try {
    load(*loaded, path, password.value_or(std::string()).c_str());
  } catch (const std::exception&) {
    try {
      // The second try, without a password, starts from a new QPDF object so that nothing of the
      // failed load is carried over.
      loaded = std::make_unique<QPDF>();
      load(*loaded, path, nullptr);
    } catch (const std::exception& e) {
      return fail(meta_read_error(e));
    }
  }
  QPDF& pdf = *loaded;
  try {
    auto info = find_info_dictionary(pdf);
    auto document = nlohmann::json::array();
    // These six are listed even when absent, with an empty value, so they can be filled in; the
    // dates and other entries appear only when the file has them.
    for (auto [key, label] : kEditable) {
      auto v = info.isDictionary() ? info.getKey(key_of(key)) : QPDFObjectHandle::newNull();
      document.push_back(field(std::string(key), std::string(label), v.isString() ? decode_pdf_text(v.getStringValue()) : "",
                               true, true));
    }
    for (auto [key, label] : {std::pair{"CreationDate", "Created"}, std::pair{"ModDate", "Modified"}}) {
      auto v = info.isDictionary() ? info.getKey(key_of(key)) : QPDFObjectHandle::newNull();
      if (v.isString()) document.push_back(field(key, label, format_pdf_date(decode_pdf_text(v.getStringValue())), false, true));
    }
    if (info.isDictionary()) {
      for (auto& [raw_key, v] : info.ditems()) {
        // libqpdf's keys start with a slash, which is dropped here and put back by key_of when the
        // entry is removed: "/Company" is listed as "Company".
        std::string key = lossy_utf8(std::string_view(raw_key).substr(1));
        if (is_editable_info_key(key) || key == "CreationDate" || key == "ModDate") continue;
        std::string value = v.isName()     ? lossy_utf8(std::string_view(v.getName()).substr(1))
                            : v.isString() ? decode_pdf_text(v.getStringValue())
                                           : syntax_text(v);
        document.push_back(field(key, key, value, false, true));
      }
    }
    auto trailer = pdf.getTrailer();
    const bool encrypted = trailer.getKey("/Encrypt").isDictionary() || pdf.isEncrypted();
    auto file = nlohmann::json::array();
    file.push_back(field("pages", "Pages", std::to_string(*pages), false, false));
    file.push_back(field("version", "PDF version", pdf.getPDFVersion(), false, false));
    file.push_back(field("encrypted", "Password", encrypted ? "Yes" : "No", false, false));
    // The size is that of the text read_xmp_packet returns, after decoding and conversion to
    // UTF-8, so it can differ from the stored stream's length.
    if (auto packet = read_xmp_packet(pdf))
      file.push_back(field("xmp", "XMP metadata", fmt::format("{} bytes", packet->size()), false, true));
    return nlohmann::json{{"groups", {{{"name", "Document"}, {"fields", std::move(document)}},
                                      {{"name", "File"}, {"fields", std::move(file)}}}}};
  } catch (const std::exception& e) {
    return fail(meta_read_error(e));
  }
}

}  // namespace quorla
