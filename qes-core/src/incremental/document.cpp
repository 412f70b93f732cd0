/*
 * Opens a PDF with qpdf and serves its objects as the program's own values. Parsing records the
 * cross-reference entries, the page references and the trailer, and later lookups use those
 * entries to read an object from the raw bytes or from its object stream. The ordinary lookup
 * falls back to qpdf's reading when that fails, while the strict one refuses and also demands that
 * both readings agree. The input bytes must outlive the document, because qpdf and the lookups
 * keep reading from them.
 */
#include "incremental/document.h"

#include <charconv>
#include <cstdlib>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "incremental/raw_parse.h"
#include "incremental/reading_match.h"
#include "incremental/xref.h"

namespace dravik_qes_core::incremental {

namespace {

constexpr int kMaxConvertDepth = 64;

PdfValue convert(QPDFObjectHandle h, int depth, bool top) {
  // Nested indirect values become references, which also stops cycles. The top handle is exempt:
  // otherwise converting an object fetched by its number would give back only its own reference.
  if (!top && h.isIndirect()) {
    auto og = h.getObjGen();
    return ObjectRef{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint16_t>(og.getGen())};
  }
  // Depth counts direct nesting from 0 at the top, so a value at depth 64 is still converted and
  // one at 65 becomes null.
  if (depth > kMaxConvertDepth) return PdfNull{};
  if (h.isBool()) return h.getBoolValue();
  if (h.isInteger()) return static_cast<std::int64_t>(h.getIntValue());
  if (h.isReal()) return PdfReal{std::strtof(h.getRealValue().c_str(), nullptr)};
  if (h.isName()) {
    std::string n = h.getName();
    // qpdf keeps the leading slash in names, so "/Root" is stored as "Root".
    return PdfName{n.empty() ? n : n.substr(1)};
  }
  if (h.isString()) {
    std::string s = h.getStringValue();
    bool hex = false;
    for (unsigned char c : s) {
      // One byte outside printable ASCII, such as a line feed (10), marks the whole string for hex
      // form.
      if (c < 32 || c > 126) hex = true;
    }
    return PdfString{std::move(s), hex};
  }
  if (h.isArray()) {
    PdfArray a;
    for (auto& item : h.getArrayAsVector()) a.items.push_back(convert(item, depth + 1, false));
    return a;
  }
  if (h.isDictionary() || h.isStream()) {
    QPDFObjectHandle d = h.isStream() ? h.getDict() : h;
    PdfDict dict;
    // A key that is only a slash becomes the empty name, the kind that dict_drop_empty_keys
    // removes.
    for (const auto& key : d.getKeys()) dict.set(key.substr(1), convert(d.getKey(key), depth + 1, false));
    // Only the dictionary of a stream is carried over; its data is not.
    if (h.isStream()) return PdfStream{std::move(dict)};
    return dict;
  }
  return PdfNull{};
}

// The value of object `num` at entry `index` of the object stream `stream_num`: the entry the cross-reference
// data names, never another entry that lists the same number.
std::optional<PdfValue> object_from_stream(QPDF& q, std::uint32_t num, int stream_num, int index,
                                           DuplicateKeys duplicates) {
  QPDFObjectHandle stream = q.getObjectByID(stream_num, 0);
  if (!stream.isStream()) return std::nullopt;
  QPDFObjectHandle d = stream.getDict();
  if (!d.getKey("/N").isInteger() || !d.getKey("/First").isInteger()) return std::nullopt;
  long long n = d.getKey("/N").getIntValue();
  long long first = d.getKey("/First").getIntValue();
  if (index < 0 || index >= n || first < 0) return std::nullopt;
  std::shared_ptr<Buffer> data;
  try {
    // Filters that cannot be decoded make qpdf throw, which here means only that this route gives
    // no value.
    data = stream.getStreamData(qpdf_dl_generalized);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  ByteView bytes(data->getBuffer(), data->getSize());
  std::size_t pos = 0;
  // The header is a run of number and offset pairs, and each read moves the position forward. For
  // index 2 the first two pairs are checked only for being integers, and the third is the one
  // used.
  for (long long i = 0; i <= index; ++i) {
    auto objnum = parse_value_at(bytes, pos);
    auto offset = parse_value_at(bytes, pos);
    if (!objnum || !offset || !objnum->is<std::int64_t>() || !offset->is<std::int64_t>()) return std::nullopt;
    if (i < index) continue;
    // The entry must list the wanted number; if it does not, the caller decides whether to fall
    // back or to fail.
    if (*objnum->get_if<std::int64_t>() != static_cast<std::int64_t>(num)) return std::nullopt;
    // Offsets count from /First, so /First 20 with offset 5 puts the value at byte 25 of the
    // decoded data.
    long long at = first + *offset->get_if<std::int64_t>();
    if (at < 0 || static_cast<std::size_t>(at) >= bytes.size()) return std::nullopt;
    std::size_t p = static_cast<std::size_t>(at);
    auto v = parse_value_at(bytes, p, duplicates);
    if (!v) return std::nullopt;
    return std::move(*v);
  }
  return std::nullopt;
}

}  // namespace

PdfValue from_qpdf(QPDFObjectHandle handle) { return convert(handle, 0, true); }

PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

QPDF& PdfDocument::qpdf() const { return *qpdf_; }

bool PdfDocument::encrypted() const { return qpdf_->isEncrypted(); }

std::expected<std::shared_ptr<QPDF>, ParseFailure> load_pdf(std::string_view bytes) {
  try {
    auto q = std::make_shared<QPDF>();
    q->setSuppressWarnings(true);
    // qpdf reads from this buffer without copying it, so the caller must keep the bytes alive as
    // long as the returned object.
    q->processMemoryFile("input.pdf", bytes.data(), bytes.size());
    return q;
  } catch (const QPDFExc& e) {
    return std::unexpected(ParseFailure{std::string("qpdf parse: ") + e.what(), e.getErrorCode() == qpdf_e_password});
  } catch (const std::exception& e) {
    return std::unexpected(ParseFailure{std::string("qpdf parse: ") + e.what(), false});
  }
}

std::expected<PdfDocument, ParseFailure> PdfDocument::parse(std::string_view bytes) {
  auto loaded = load_pdf(bytes);
  if (!loaded) return std::unexpected(loaded.error());
  return parse(std::move(*loaded), bytes);
}

// The loaded object must come from these same bytes, because its cross-reference offsets are later
// applied to them directly.
std::expected<PdfDocument, ParseFailure> PdfDocument::parse(std::shared_ptr<QPDF> loaded, std::string_view bytes) {
  PdfDocument doc;
  doc.bytes_ = bytes;
  try {
    doc.qpdf_ = std::move(loaded);
    std::uint32_t max_num = 0;
    for (const auto& [og, entry] : doc.qpdf_->getXRefTable()) {
      // Type 0 entries are free, so they neither enter the table nor raise the highest object
      // number.
      if (entry.getType() == 0 || og.getObj() <= 0) continue;
      if (static_cast<std::uint64_t>(og.getObj()) > max_num) max_num = static_cast<std::uint32_t>(og.getObj());
      ObjectRef ref{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint16_t>(og.getGen())};
      // The location means a byte offset for type 1 and an object stream number for type 2. An
      // object at index 3 of stream 12 is stored with location 12 and index 3.
      doc.xref_[ref] = XrefEntry{entry.getType(),
                                 entry.getType() == 1 ? static_cast<std::int64_t>(entry.getOffset())
                                                      : static_cast<std::int64_t>(entry.getObjStreamNumber()),
                                 entry.getType() == 2 ? entry.getObjStreamIndex() : 0};
    }
    doc.max_object_number_ = max_num;
    std::uint32_t page_no = 1;
    for (auto& page : doc.qpdf_->getAllPages()) {
      auto og = page.getObjGen();
      doc.pages_[page_no++] =
          ObjectRef{static_cast<std::uint32_t>(og.getObj()), static_cast<std::uint16_t>(og.getGen())};
    }
    // The trailer as written in the newest section; the reader's merged view when that cannot be read.
    auto startxref = find_startxref(bytes);
    std::expected<PdfDict, std::string> raw =
        startxref ? parse_trailer_at(as_bytes(bytes), *startxref) : std::unexpected(std::string("no startxref"));
    // A section whose trailer parses but has no /Root is treated like an unreadable one, and the
    // merged view takes over.
    if (raw && raw->contains("Root")) {
      doc.trailer_ = std::move(*raw);
    } else {
      PdfValue t = from_qpdf(doc.qpdf_->getTrailer());
      if (auto* d = t.get_if<PdfDict>()) doc.trailer_ = std::move(*d);
    }
  } catch (const QPDFExc& e) {
    return std::unexpected(ParseFailure{std::string("qpdf parse: ") + e.what(), e.getErrorCode() == qpdf_e_password});
  } catch (const std::exception& e) {
    return std::unexpected(ParseFailure{std::string("qpdf parse: ") + e.what(), false});
  }
  return doc;
}

std::expected<PdfValue, std::string> PdfDocument::object(ObjectRef ref) const {
  try {
    auto it = xref_.find(ref);
    if (it != xref_.end()) {
      if (it->second.type == 1) {
        if (it->second.location >= 0) {
          auto parsed = parse_indirect_object_at(as_bytes(bytes_), static_cast<std::size_t>(it->second.location));
          // The header found at the offset must carry the same number and generation; otherwise
          // the entry points elsewhere and qpdf's reading is used below.
          if (parsed && parsed->first == ref) return std::move(parsed->second);
        }
      } else if (it->second.type == 2 && ref.gen == 0) {
        if (auto v = object_from_stream(*qpdf_, ref.num, static_cast<int>(it->second.location), it->second.index,
                                        DuplicateKeys::LastWins)) {
          return std::move(*v);
        }
      }
    }
    QPDFObjectHandle h = qpdf_->getObjectByID(static_cast<int>(ref.num), ref.gen);
    // qpdf answers null for an unknown object, so null is an error only when the table has no
    // entry either; a listed object that is null is returned as null.
    if (h.isNull() && it == xref_.end()) {
      return std::unexpected("object " + std::to_string(ref.num) + " " + std::to_string(ref.gen) + " not found");
    }
    return from_qpdf(h);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<PdfValue, std::string> PdfDocument::object_as_read(ObjectRef ref) const {
  const std::string name = std::to_string(ref.num) + " " + std::to_string(ref.gen);
  try {
    auto it = xref_.find(ref);
    if (it == xref_.end()) return std::unexpected("object " + name + " is not in the cross-reference data");
    std::optional<PdfValue> ours;
    // This default stays for a failed object stream read and for a header that names another
    // object; only a parse error at a byte offset replaces it.
    std::string why = "its bytes cannot be read";
    if (it->second.type == 1 && it->second.location >= 0) {
      auto parsed = parse_indirect_object_at(as_bytes(bytes_), static_cast<std::size_t>(it->second.location),
                                             DuplicateKeys::Refuse);
      if (parsed && parsed->first == ref) ours = std::move(parsed->second);
      if (!parsed) why = parsed.error();
    } else if (it->second.type == 2 && ref.gen == 0) {
      ours = object_from_stream(*qpdf_, ref.num, static_cast<int>(it->second.location), it->second.index,
                                DuplicateKeys::Refuse);
    }
    if (!ours) return std::unexpected("object " + name + ": " + why);
    QPDFObjectHandle theirs = qpdf_->getObjectByID(static_cast<int>(ref.num), ref.gen);
    // A value is returned only if qpdf sees the same object, so callers never act on a reading
    // that the two parsers do not share.
    if (auto differ = reading_difference(*ours, theirs, *qpdf_)) {
      return std::unexpected("object " + name + " reads otherwise to the reader: " + *differ);
    }
    return std::move(*ours);
  } catch (const std::exception& e) {
    return std::unexpected("object " + name + ": " + e.what());
  }
}

}  // namespace dravik_qes_core::incremental
