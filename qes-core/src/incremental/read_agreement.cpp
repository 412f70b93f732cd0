#include "incremental/read_agreement.h"

#include <charconv>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "incremental/raw_parse.h"
#include "incremental/reading_match.h"
#include "incremental/revision.h"
#include "incremental/xref.h"
#include "incremental/xref_stream_entries.h"
#include "pdf/char_class.h"
#include "pdf/lexer.h"
#include "pdf/xref_reader.h"

namespace dravik_qes_core::incremental {

namespace {

// How far from the end qpdf looks for "startxref".
constexpr std::size_t kQpdfStartxrefWindow = 1054;
// No file has more revisions than this; a longer chain is taken for a hostile one.
constexpr std::size_t kMaxSections = 4096;
// How far into the file the viewer looks for the end of the linearization dictionary's object.
constexpr std::size_t kViewerEndobjWindow = 1024;

// White space as qpdf's tokenizer reads it (the lexer's own classes).
bool qpdf_space(std::uint8_t c) { return pdf::is_pdf_space(c); }
bool qpdf_regular(std::uint8_t c) { return !qpdf_space(c) && !pdf::is_pdf_delimiter(c); }
std::uint8_t at(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

// What a look over the tokens of an object or section found: the first token outside strings and comments
// that holds a VT, and where a "stream" keyword that ended the look ends.
struct TokenLook {
  std::optional<std::size_t> vt;
  std::optional<std::size_t> stream_keyword_end;
};

// Where a byte that only some readers take for white space stands in the bytes between two tokens (comments
// skipped: a comment ends at the end of its line for every reader).
std::optional<std::size_t> disputed_space_in_gap(std::string_view text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] == '%') {
      while (i < to && text[i] != '\n' && text[i] != '\r') ++i;
    } else if (pdf::is_pdf_disputed_space(at(text, i))) {
      return i;
    }
  }
  return std::nullopt;
}

// The tokens from `from` up to one of the stop words (or the end of the text). Text our lexer cannot read
// stops the look without an answer: the objects the revision writes again are read whole and compared on
// their own.
TokenLook look_at_tokens(std::string_view text, std::size_t from, std::initializer_list<std::string_view> stops) {
  pdf::Lexer lex(text, from);
  while (true) {
    const std::size_t gap = lex.pos();
    auto t = lex.next();
    if (!t) return {};
    if (auto vt = disputed_space_in_gap(text, gap, t->offset)) return {*vt, std::nullopt};
    if (t->kind == pdf::TokenKind::End) return {};
    if (t->kind == pdf::TokenKind::LiteralString || t->kind == pdf::TokenKind::HexString) continue;
    if (t->kind == pdf::TokenKind::Keyword) {
      for (auto s : stops) {
        if (t->raw != s) continue;
        if (s == "stream") return {std::nullopt, t->offset + t->raw.size()};
        return {};
      }
    }
  }
}

// Whether a stream's data, from its keyword's end, runs for its /Length and then meets "endstream": where it
// does not, readers recover the data each their own way.
bool stream_length_lands(const PdfDocument& doc, std::size_t offset, std::size_t keyword_end) {
  std::string_view bytes = doc.bytes();
  auto obj = parse_indirect_object_at(as_bytes(bytes), offset);
  if (!obj) return true;
  const auto* stream = obj->second.get_if<PdfStream>();
  if (stream == nullptr) return true;
  const PdfValue* length = stream->dict.get("Length");
  if (length == nullptr) return false;
  PdfValue value = *length;
  if (const auto* r = value.get_if<ObjectRef>()) {
    auto target = doc.object(*r);
    if (!target) return false;
    value = std::move(*target);
  }
  const auto* n = value.get_if<std::int64_t>();
  if (n == nullptr || *n < 0) return false;
  std::size_t data = keyword_end;
  if (data < bytes.size() && bytes[data] == '\r') ++data;
  if (data < bytes.size() && bytes[data] == '\n') ++data;
  if (static_cast<std::uint64_t>(*n) > bytes.size() - data) return false;
  std::size_t end = data + static_cast<std::size_t>(*n);
  while (end < bytes.size() && pdf::is_pdf_space(at(bytes, end))) ++end;
  return bytes.substr(end, 9) == "endstream";
}

struct Section {
  std::uint64_t offset = 0;
  bool table = false;
  PdfDict trailer;
};

// The cross-reference sections from startxref along /Prev, or why the chain is not one readers share.
std::expected<std::vector<Section>, std::string> section_chain(std::string_view bytes, std::uint64_t start) {
  std::vector<Section> out;
  std::set<std::uint64_t> seen;
  std::uint64_t offset = start;
  while (out.size() < kMaxSections) {
    if (offset >= bytes.size()) return std::unexpected(fmt::format("a section at {} is beyond the file", offset));
    if (!seen.insert(offset).second) return std::unexpected(fmt::format("the /Prev chain loops at {}", offset));
    // Readers differ on whether a comment may stand where a section should begin.
    std::size_t begin = static_cast<std::size_t>(offset);
    while (begin < bytes.size() && pdf::is_pdf_space(at(bytes, begin))) ++begin;
    if (begin < bytes.size() && bytes[begin] == '%') {
      return std::unexpected(fmt::format("a comment stands where the section at {} begins", offset));
    }
    auto trailer = parse_trailer_at(as_bytes(bytes), offset, DuplicateKeys::Refuse);
    if (!trailer) return std::unexpected(fmt::format("the section at {}: {}", offset, trailer.error()));
    Section s{offset, prev_section_is_table(bytes, offset), std::move(*trailer)};
    for (std::string_view key : {"Prev", "XRefStm"}) {
      if (!s.trailer.contains(key)) continue;
      auto v = s.trailer.integer(key);
      if (!v || *v < 0 || static_cast<std::uint64_t>(*v) >= bytes.size()) {
        return std::unexpected(fmt::format("the section at {} has /{} outside the file", offset, key));
      }
    }
    auto prev = s.trailer.integer("Prev");
    out.push_back(std::move(s));
    if (!prev) return out;
    offset = static_cast<std::uint64_t>(*prev);
  }
  return std::unexpected("the /Prev chain is too long");
}

// A hybrid section's table and its cross-reference stream must not name two copies of one object: the
// viewers and the reader take them in different orders.
std::optional<std::string> hybrid_disagrees(const PdfDocument& doc, const std::vector<Section>& chain) {
  for (const auto& s : chain) {
    if (!s.table || !s.trailer.contains("XRefStm")) continue;
    const auto stm = static_cast<std::size_t>(*s.trailer.integer("XRefStm"));
    auto table = pdf::read_xref_table(doc.bytes(), static_cast<std::size_t>(s.offset));
    if (!table) return fmt::format("the hybrid table at {} cannot be read: {}", s.offset, table.error());
    auto entries = xref_stream_entries(doc.bytes(), stm);
    if (!entries) return fmt::format("the hybrid section's stream at {} cannot be read: {}", stm, entries.error());
    std::map<std::uint32_t, pdf::XrefEntry> rows;
    for (const auto& e : table->entries) rows.emplace(e.num, e);
    for (const auto& e : *entries) {
      auto it = rows.find(e.num);
      if (it == rows.end() || it->second.type != pdf::XrefEntry::Type::InFile || e.num == 0) continue;
      if (e.type != it->second.type || e.where != it->second.where || e.which != it->second.which) {
        return fmt::format("object {}: the hybrid file's table and stream name two copies", e.num);
      }
    }
  }
  return std::nullopt;
}

// The classic tables' rows, newest first, must be what the reader took: a hybrid file whose stream the
// reader preferred to a table row, or any other row it did not take, shows viewers another object.
std::optional<std::string> tables_disagree(const PdfDocument& doc, const std::vector<Section>& chain) {
  std::map<std::uint32_t, pdf::XrefEntry> rows;
  for (const auto& s : chain) {
    if (!s.table) break;
    auto table = pdf::read_xref_table(doc.bytes(), static_cast<std::size_t>(s.offset));
    if (!table) break;
    for (const auto& e : table->entries) rows.emplace(e.num, e);
    // Past a hybrid section the stream's entries come before older tables for every reader.
    if (s.trailer.contains("XRefStm")) break;
  }
  const auto reader = doc.qpdf().getXRefTable();
  for (const auto& [num, e] : rows) {
    if (num == 0 || e.type != pdf::XrefEntry::Type::InFile) continue;
    auto it = reader.find(QPDFObjGen(static_cast<int>(num), static_cast<int>(e.which)));
    if (it == reader.end() || it->second.getType() != 1 ||
        static_cast<std::uint64_t>(it->second.getOffset()) != e.where) {
      return fmt::format("object {} {}: the table's row is not the copy the reader uses", num, e.which);
    }
  }
  return std::nullopt;
}

// A linearization dictionary in force (its /L is the file's length) makes viewers read the first page's
// table right after it, the page count from /N and the first page from /O; the revision makes /L stale and
// every viewer goes by startxref. Both readings must be one.
std::optional<std::string> linearization_disagrees(const PdfDocument& doc, std::uint64_t startxref) {
  std::string_view bytes = doc.bytes();
  pdf::Lexer lex(bytes, 0);
  auto first = lex.next();
  if (!first || first->kind != pdf::TokenKind::Integer) return std::nullopt;
  auto obj = parse_indirect_object_at(as_bytes(bytes), first->offset);
  if (!obj) return std::nullopt;
  const auto* dict = obj->second.get_if<PdfDict>();
  if (dict == nullptr) return std::nullopt;
  const PdfValue* marker = dict->get("Linearized");
  if (marker == nullptr) return std::nullopt;
  auto length = dict->integer("L");
  if (!length || static_cast<std::uint64_t>(*length) != bytes.size()) return std::nullopt;
  std::size_t end = bytes.substr(0, kViewerEndobjWindow).find("endobj");
  if (end == std::string_view::npos) return "the linearization dictionary's object does not end where viewers look";
  end += 6;
  while (end < bytes.size() && (bytes[end] == ' ' || bytes[end] == '\t' || bytes[end] == '\r' || bytes[end] == '\n')) {
    ++end;
  }
  if (end != startxref) return "the first page's cross-reference table is not the table at startxref";
  const auto& pages = doc.pages();
  auto first_page = dict->integer("O");
  if (pages.empty() || !first_page || *first_page != static_cast<std::int64_t>(pages.begin()->second.num)) {
    return "the linearization's first page is not the page tree's first page";
  }
  auto count = dict->integer("N");
  if (!count || *count != static_cast<std::int64_t>(pages.size())) {
    return "the linearization's page count is not the page tree's";
  }
  return std::nullopt;
}

// Every object's bytes outside strings and stream data, every object stream's text and every table section:
// no VT, and no object stream that lists one number twice.
std::optional<std::string> objects_disagree(const PdfDocument& doc, const std::vector<Section>& chain) {
  std::string_view bytes = doc.bytes();
  std::set<int> streams;
  for (const auto& [og, entry] : doc.qpdf().getXRefTable()) {
    if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
    if (entry.getType() != 1 || entry.getOffset() < 0) continue;
    const auto offset = static_cast<std::size_t>(entry.getOffset());
    if (offset >= bytes.size()) continue;
    TokenLook look = look_at_tokens(bytes, offset, {"endobj", "stream"});
    if (look.vt) return fmt::format("a VT byte at {} (object {})", *look.vt, og.getObj());
    if (look.stream_keyword_end && !stream_length_lands(doc, offset, *look.stream_keyword_end)) {
      return fmt::format("the length of stream {} does not end at its endstream", og.getObj());
    }
  }
  for (const auto& s : chain) {
    if (auto vt = look_at_tokens(bytes, static_cast<std::size_t>(s.offset), {"startxref", "stream"}).vt) {
      return fmt::format("a VT byte at {} (cross-reference section)", *vt);
    }
  }
  for (int num : streams) {
    QPDFObjectHandle stream = doc.qpdf().getObjectByID(num, 0);
    if (!stream.isStream()) return fmt::format("object stream {} is not a stream", num);
    QPDFObjectHandle d = stream.getDict();
    if (!d.getKey("/N").isInteger() || !d.getKey("/First").isInteger() || d.getKey("/N").getIntValue() < 0 ||
        d.getKey("/First").getIntValue() < 0) {
      return fmt::format("object stream {} has no count or start", num);
    }
    auto data = stream.getStreamData(qpdf_dl_generalized);
    std::string_view text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    auto index = pdf::read_object_stream_index(text, static_cast<std::size_t>(d.getKey("/N").getIntValue()),
                                               static_cast<std::size_t>(d.getKey("/First").getIntValue()));
    if (!index) return fmt::format("object stream {}: {}", num, index.error());
    std::set<std::uint32_t> listed;
    for (const auto& [n, where] : *index) {
      if (!listed.insert(n).second) return fmt::format("object stream {} lists object {} twice", num, n);
    }
    if (auto vt = look_at_tokens(text, 0, {}).vt) {
      return fmt::format("a VT byte at {} of object stream {}", *vt, num);
    }
  }
  return std::nullopt;
}

// A value the revision writes again, through its references, each object as read (see object_as_read).
std::expected<PdfValue, std::string> follow_as_read(const PdfDocument& doc, const PdfValue& value) {
  PdfValue current = value;
  for (int hops = 0; hops <= kMaxReferenceHops; ++hops) {
    const auto* r = current.get_if<ObjectRef>();
    if (r == nullptr) return current;
    auto next = doc.object_as_read(*r);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
  return std::unexpected("a reference chain too deep");
}

// The objects the revision copies and writes again: the catalog, its form and /Dests, the form's /Fields,
// the page and its /Annots.
std::optional<std::string> rewritten_disagree(const PdfDocument& doc, std::optional<ObjectRef> page) {
  const PdfValue* root = doc.trailer().get("Root");
  if (root == nullptr || !root->is<ObjectRef>()) return "the trailer names no catalog";
  auto catalog = follow_as_read(doc, *root);
  if (!catalog) return "catalog: " + catalog.error();
  if (const auto* cat = catalog->get_if<PdfDict>()) {
    for (std::string_view key : {"AcroForm", "Dests"}) {
      const PdfValue* v = cat->get(key);
      if (v == nullptr) continue;
      auto resolved = follow_as_read(doc, *v);
      if (!resolved) return std::string(key) + ": " + resolved.error();
      if (key == "AcroForm" && resolved->is<PdfDict>()) {
        if (const PdfValue* fields = resolved->get_if<PdfDict>()->get("Fields")) {
          if (auto f = follow_as_read(doc, *fields); !f) return "Fields: " + f.error();
        }
      }
    }
  }
  if (!page) return std::nullopt;
  auto page_v = follow_as_read(doc, PdfValue(*page));
  if (!page_v) return "page: " + page_v.error();
  if (const auto* p = page_v->get_if<PdfDict>()) {
    if (const PdfValue* annots = p->get("Annots")) {
      if (auto a = follow_as_read(doc, *annots); !a) return "Annots: " + a.error();
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> qpdf_startxref(std::string_view bytes) {
  const std::size_t from = bytes.size() > kQpdfStartxrefWindow ? bytes.size() - kQpdfStartxrefWindow : 0;
  std::size_t before = std::string_view::npos;
  while (true) {
    const std::size_t keyword = bytes.rfind("startxref", before);
    if (keyword == std::string_view::npos || keyword < from) return std::nullopt;
    std::size_t i = keyword + 9;
    if (i >= bytes.size() || !qpdf_regular(at(bytes, i))) {
      while (i < bytes.size()) {
        if (qpdf_space(at(bytes, i))) {
          ++i;
        } else if (bytes[i] == '%') {
          while (i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r') ++i;
        } else {
          break;
        }
      }
      std::size_t end = i;
      while (end < bytes.size() && qpdf_regular(at(bytes, end))) ++end;
      std::string_view token = bytes.substr(i, end - i);
      std::string_view digits = token;
      if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
      bool integer = !digits.empty();
      for (char c : digits) integer = integer && c >= '0' && c <= '9';
      if (integer) {
        std::int64_t value = 0;
        const char* b = token.data() + (token[0] == '+' ? 1 : 0);
        auto r = std::from_chars(b, token.data() + token.size(), value);
        if (r.ec != std::errc()) return std::nullopt;
        return value;
      }
    }
    if (keyword == 0) return std::nullopt;
    before = keyword - 1;
  }
}

std::optional<std::string> read_disagreement(const PdfDocument& doc, std::optional<ObjectRef> page) {
  std::string_view bytes = doc.bytes();
  try {
    auto ours = find_startxref(bytes);
    if (!ours) return "startxref is not digits after white space";
    auto theirs = qpdf_startxref(bytes);
    if (!theirs || *theirs < 0 || static_cast<std::uint64_t>(*theirs) != *ours) {
      return "the reader starts from another startxref";
    }
    auto chain = section_chain(bytes, *ours);
    if (!chain) return chain.error();
    auto raw_trailer = chain->front().trailer;
    if (auto d = reading_difference(PdfValue(raw_trailer), doc.qpdf().getTrailer(), doc.qpdf())) {
      return "the trailer reads otherwise to the reader: " + *d;
    }
    if (auto d = tables_disagree(doc, *chain)) return d;
    if (auto d = hybrid_disagrees(doc, *chain)) return d;
    if (auto d = linearization_disagrees(doc, *ours)) return d;
    if (auto d = objects_disagree(doc, *chain)) return d;
    if (auto d = rewritten_disagree(doc, page)) return d;
  } catch (const std::exception& e) {
    return std::string("the reader failed: ") + e.what();
  }
  if (doc.qpdf().anyWarnings()) {
    for (const auto& w : doc.qpdf().getWarnings()) {
      // A /Size above the highest number is common and changes no object any reader shows.
      if (std::string_view(w.getMessageDetail()).starts_with("reported number of objects")) continue;
      return "the reader repaired the file: " + std::string(w.what());
    }
  }
  return std::nullopt;
}

}  // namespace dravik_qes_core::incremental
