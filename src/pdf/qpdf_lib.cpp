#include "pdf/qpdf_lib.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

namespace quorla {

Status encrypt_pdf_with_libqpdf(const std::filesystem::path& input, const std::filesystem::path& output,
                                const EncryptRequest& e) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(input.c_str());
    QPDFWriter writer(pdf, output.c_str());
    const auto& p = e.permissions;
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setCompressStreams(true);
    writer.setR6EncryptionParameters(e.user.c_str(), e.owner.c_str(), true, p.extract_any, p.modify_assembly,
                                     p.modify_annotations, p.modify_forms, p.modify_other,
                                     p.print_high ? qpdf_r3p_full : p.print_low ? qpdf_r3p_low : qpdf_r3p_none, true);
    writer.write();
  } catch (const std::exception& ex) {
    return fail(std::string("Could not save the PDF.\nqpdf: ") + ex.what());
  }
  return {};
}

}  // namespace quorla
