#include "verify_child/scan.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "incremental/document.h"
#include "pades/docmdp.h"
#include "sign/opened_document.h"
#include "util/utf16.h"
#include "util/utf8.h"
#include "verify/pdf_signatures.h"

namespace dravik_zozo_derez::verify_child {

namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<std::string> scan_title_text(std::string_view raw) {
  std::u32string text;
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFE && static_cast<unsigned char>(raw[1]) == 0xFF) {
    text = dravik_qes_core::util::utf16_decode_lossy(raw.substr(2), false);
  } else {
    text.reserve(raw.size());
    for (char c : raw) text.push_back(static_cast<unsigned char>(c));
  }
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_unicode_space(text[first])) ++first;
  while (last > first && is_unicode_space(text[last - 1])) --last;
  if (first == last) return std::nullopt;
  std::u32string_view kept(text.data() + first, std::min(last - first, kScanTitleMaxChars));
  return dravik_qes_core::util::utf8_encode(kept);
}

namespace {

std::optional<std::string> title_of(QPDF& document) {
  try {
    QPDFObjectHandle info = document.getTrailer().getKey("/Info");
    // getKey resolves an indirect reference; one that points nowhere reads as null.
    if (!info.isDictionary()) return std::nullopt;
    QPDFObjectHandle title = info.getKey("/Title");
    // The title is the string that stands in the dictionary; a reference to one elsewhere is not followed,
    // although getKey would resolve it.
    if (title.isIndirect() || !title.isString()) return std::nullopt;
    return scan_title_text(title.getStringValue());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> scan_pdf_title(std::string_view pdf) {
  auto loaded = dravik_qes_core::incremental::load_pdf(pdf);
  if (!loaded) return std::nullopt;
  return title_of(**loaded);
}

ScanFacts scan_document(std::string_view pdf) {
  ScanFacts facts;
  // One load of the object reader serves every fact. The page list comes last, since listing the pages may
  // repair the page tree in memory; the title and the permissions read the document as loaded.
  auto loaded = dravik_qes_core::incremental::load_pdf(pdf);
  if (!loaded) return facts;  // the page list needs the same load
  QPDF& document = **loaded;
  // The desktop program decides on an encrypted document itself.
  const bool encrypted = dravik_qes_core::pades::scan_encrypt_docmdp(pdf);
  std::optional<std::string> title;
  std::optional<std::string> blocked;
  std::shared_ptr<QPDF> fresh = *loaded;
  if (!encrypted) {
    const std::size_t warnings = document.numWarnings();
    title = title_of(document);
    if (auto refusal = dravik_qes_core::pades::read_docmdp(loaded, pdf)) {
      blocked = std::string(dravik_qes_core::pades::docmdp_refusal_code(*refusal));
    }
    // A reader warning means those reads met damage, and the reader may have rebuilt its view of the file
    // (its cross-reference data) on the way: the page list then gets a load of its own, as if first.
    if (document.numWarnings() != warnings) {
      auto again = dravik_qes_core::incremental::load_pdf(pdf);
      if (!again) return facts;
      fresh = std::move(*again);
    }
  }
  auto pages = sign::pdf_page_tree_of(*fresh, pdf);
  if (!pages) return facts;
  facts.pages = pages->size();
  facts.title = std::move(title);
  facts.signing_blocked = std::move(blocked);
  // Only for the list's hint that signing adds a further signature; the signatures are not checked here. An
  // encrypted document tells nothing more, as for its title.
  if (!encrypted) {
    std::uint64_t signatures = 0;
    for (const auto& entry : dravik_qes_core::verify::pdf_list_signatures(pdf).entries) {
      if (!entry.is_document_timestamp) ++signatures;
    }
    facts.signatures = signatures;
  }
  return facts;
}

}  // namespace dravik_zozo_derez::verify_child
