// The parsed input of a revision: qpdf for structure and lookups, raw bytes for the exact form of re-written objects.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "incremental/pdf_value.h"

class QPDF;
class QPDFObjectHandle;

namespace dravik_qes_core::incremental {

// The outcome of parsing: the document, or the reader's error (also whether it failed on a password).
struct ParseFailure {
  std::string text;  // "qpdf parse: ..."
  bool password = false;
};

class PdfDocument {
 public:
  // Parses the bytes without copying them: they must outlive the document.
  static std::expected<PdfDocument, ParseFailure> parse(std::string_view bytes);
  // The same from a reader that already loaded these bytes (see load_pdf), so one load serves every check.
  static std::expected<PdfDocument, ParseFailure> parse(std::shared_ptr<QPDF> loaded, std::string_view bytes);

  PdfDocument(PdfDocument&&) noexcept;
  PdfDocument& operator=(PdfDocument&&) noexcept;
  ~PdfDocument();

  QPDF& qpdf() const;
  std::string_view bytes() const { return bytes_; }

  // The newest trailer as written (key order and string forms kept).
  const PdfDict& trailer() const { return trailer_; }
  // An indirect object as written; the reader's view when the raw text cannot be read.
  std::expected<PdfValue, std::string> object(ObjectRef ref) const;
  // An object the revision writes again, as written, only when its bytes read the same to this parser (PDF
  // white space only, a key named twice refused) and to the reader: a value re-serialised from a reading the
  // viewers do not share would show every recipient something the signer never saw.
  std::expected<PdfValue, std::string> object_as_read(ObjectRef ref) const;
  // The highest object number of the cross-reference data (0 when none).
  std::uint32_t max_object_number() const { return max_object_number_; }
  // Page number counted from 1 to the page object's reference.
  const std::map<std::uint32_t, ObjectRef>& pages() const { return pages_; }
  bool encrypted() const;

 private:
  PdfDocument() = default;
  std::string_view bytes_;
  std::shared_ptr<QPDF> qpdf_;
  PdfDict trailer_;
  std::uint32_t max_object_number_ = 0;
  std::map<std::uint32_t, ObjectRef> pages_;
  struct XrefEntry {
    int type = 0;                // 1 in the file, 2 in an object stream
    std::int64_t location = 0;   // offset, or the object stream's number
    int index = 0;               // the entry's place in its object stream
  };
  std::map<ObjectRef, XrefEntry> xref_;
};

// Loads the bytes into the reader without copying them; the bytes must outlive it. Its warnings are not
// printed but kept: a warning means the reader repaired something, which the checks before signing refuse.
std::expected<std::shared_ptr<QPDF>, ParseFailure> load_pdf(std::string_view bytes);

// The reader's object converted to the writer's model (string forms guessed).
PdfValue from_qpdf(QPDFObjectHandle handle);

}  // namespace dravik_qes_core::incremental
