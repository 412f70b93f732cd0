#include "incremental/revision.h"

#include <charconv>
#include <limits>

#include <set>

#include <fmt/format.h>
#include <openssl/sha.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "incremental/object_text.h"
#include "incremental/xref.h"
#include "util/byte_search.h"

namespace dravik_qes_core::incremental {

namespace {
// Decimal digit runs compared as whole numbers (leading zeros dropped).
bool decimal_less(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}
std::string decimal_increment(std::string digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

constexpr std::string_view kTitlePrefix = "Dravik_Signature_";
// How deep a field's /Kids are followed; deeper trees are not written by any form tool.
constexpr int kMaxFieldDepth = 32;

// Raises `largest` to the whole number of the digit run at the start of `digits`, if that is larger.
void raise_largest(std::string& largest, std::string_view digits) {
  std::size_t end = 0;
  while (end < digits.size() && digits[end] >= '0' && digits[end] <= '9') ++end;
  std::string_view run = digits.substr(0, end);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  if (run.empty()) return;
  if (largest.empty() || decimal_less(largest, run)) largest = std::string(run);
}

void collect_titles(QPDFObjectHandle field, int depth, std::set<QPDFObjGen>& seen, std::vector<std::string>& out) {
  if (depth > kMaxFieldDepth || !field.isDictionary()) return;
  if (field.isIndirect() && !seen.insert(field.getObjGen()).second) return;
  QPDFObjectHandle t = field.getKey("/T");
  if (t.isString()) out.push_back(t.getUTF8Value());
  QPDFObjectHandle kids = field.getKey("/Kids");
  if (kids.isArray()) {
    for (auto& kid : kids.getArrayAsVector()) collect_titles(kid, depth + 1, seen, out);
  }
}
}  // namespace

std::vector<std::string> field_titles(const PdfDocument& doc) {
  std::vector<std::string> out;
  try {
    QPDFObjectHandle fields = doc.qpdf().getRoot().getKey("/AcroForm").getKey("/Fields");
    if (!fields.isArray()) return out;
    std::set<QPDFObjGen> seen;
    for (auto& f : fields.getArrayAsVector()) collect_titles(f, 0, seen, out);
  } catch (const std::exception&) {
    // A field tree the reader cannot follow adds no titles; the byte scan still counts.
  }
  return out;
}

std::string signature_field_title(std::string_view input) { return signature_field_title(input, {}); }

std::string signature_field_title(std::string_view input, const std::vector<std::string>& titles) {
  static constexpr std::string_view kNeedle = "/T(Dravik_Signature_";
  // A plain byte search over the whole file, strings and streams included, not lexer tokens: a title seen
  // anywhere can only raise the next number, never let it meet one in use.
  // Numbers are compared as decimal text of any length, so the next title is
  // always above every one in use: no counter can wrap onto an existing name.
  std::string largest;
  std::size_t pos = 0;
  while ((pos = util::find_bytes(input, kNeedle, pos)) != std::string_view::npos) {
    pos += kNeedle.size();
    raise_largest(largest, input.substr(pos));
  }
  // Titles spelled otherwise (a space before the string, hex, escapes, inside an object stream) are only
  // seen decoded, in the parsed field tree.
  for (const auto& t : titles) {
    if (std::string_view(t).starts_with(kTitlePrefix)) raise_largest(largest, std::string_view(t).substr(kTitlePrefix.size()));
  }
  return "Dravik_Signature_" + (largest.empty() ? std::string("1") : decimal_increment(largest));
}

std::expected<std::uint32_t, std::string> next_object_number(const PdfDocument& doc) {
  static const std::string kError = "trailer /Size out of range";
  std::uint64_t highest = doc.max_object_number();
  if (highest >= 4294967295ull) return std::unexpected(kError);
  std::uint64_t next = highest + 1;
  if (const PdfValue* size = doc.trailer().get("Size")) {
    const auto* n = size->get_if<std::int64_t>();
    if (n == nullptr || *n < 1 || *n > kMaxFirstObjectNumber) return std::unexpected(kError);
    if (static_cast<std::uint64_t>(*n) > next) next = static_cast<std::uint64_t>(*n);
  }
  if (next > kMaxFirstObjectNumber) return std::unexpected(kError);
  return static_cast<std::uint32_t>(next);
}

std::string trailer_id_text(const PdfDocument& doc, const std::array<std::uint8_t, 32>& input_sha256) {
  if (const PdfValue* id = doc.trailer().get("ID")) return pdf_object_text(*id);
  std::string h;
  for (std::size_t i = 0; i < 16; ++i) h += fmt::format("{:02X}", input_sha256[i]);
  return fmt::format("[<{}><{}>]", h, h);
}

std::optional<std::string> trailer_info_text(const PdfDocument& doc) {
  const PdfValue* info = doc.trailer().get("Info");
  if (info == nullptr) return std::nullopt;
  const auto* r = info->get_if<ObjectRef>();
  if (r == nullptr) return std::nullopt;
  return fmt::format("{} {} R", r->num, r->gen);
}

std::expected<void, std::string> reserve_object_numbers(std::uint32_t first, std::uint32_t count) {
  if (static_cast<std::uint64_t>(first) + count > kObjectNumberLimit) {
    return std::unexpected("too many objects for one revision");
  }
  return {};
}

std::expected<ObjectRef, std::string> page_object_ref(const PdfDocument& doc, std::uint64_t index) {
  const auto& pages = doc.pages();
  if (index < 4294967295ull) {
    auto it = pages.find(static_cast<std::uint32_t>(index + 1));
    if (it != pages.end()) return it->second;
  }
  return std::unexpected(fmt::format("page {} not in document ({} pages)", index + 1, pages.size()));
}

std::expected<ObjectRef, std::string> page_required(const std::optional<ObjectRef>& page) {
  if (!page) return std::unexpected("no page found");
  return *page;
}

std::expected<PdfValue, std::string> follow_references(const PdfDocument& doc, const PdfValue& value,
                                                       std::string_view key) {
  PdfValue current = value;
  for (int hops = 0;; ++hops) {
    const auto* r = current.get_if<ObjectRef>();
    if (r == nullptr) return current;
    if (hops >= kMaxReferenceHops) return std::unexpected(fmt::format("/{} reference chain too deep", key));
    auto next = doc.object(*r);
    if (!next) return std::unexpected(fmt::format("/{} reference {} {} R: {}", key, r->num, r->gen, next.error()));
    current = std::move(*next);
  }
}

std::expected<SelfCheckBaseline, std::string> revision_baseline_facts(std::string_view input,
                                                                      const PdfDocument& doc) {
  SelfCheckBaseline b;
  auto startxref = find_startxref(input);
  if (!startxref) return std::unexpected("previous startxref not found");
  auto next = next_object_number(doc);
  if (!next) return std::unexpected(next.error());
  const PdfValue* root = doc.trailer().get("Root");
  const ObjectRef* root_ref = root ? root->get_if<ObjectRef>() : nullptr;
  if (root_ref == nullptr) return std::unexpected("trailer /Root missing");
  b.prev_startxref = *startxref;
  b.min_size = *next;
  b.root = *root_ref;
  b.input_len = input.size();
  auto catalog = doc.object(*root_ref);
  if (catalog) {
    if (const auto* cat = catalog->get_if<PdfDict>()) {
      const PdfValue* af = cat->get("AcroForm");
      if (af != nullptr) {
        if (const auto* af_ref = af->get_if<ObjectRef>()) b.acroform = *af_ref;
      }
    }
  }
  // Fields: /Root, /AcroForm, /Fields each followed through up to 7 references.
  auto catalog_v = follow_references(doc, *root, "Root");
  if (catalog_v) {
    if (const auto* cat = catalog_v->get_if<PdfDict>()) {
      if (const PdfValue* af = cat->get("AcroForm")) {
        auto af_v = follow_references(doc, *af, "AcroForm");
        if (af_v) {
          if (const auto* afd = af_v->get_if<PdfDict>()) {
            if (const PdfValue* fields = afd->get("Fields")) {
              auto fields_v = follow_references(doc, *fields, "Fields");
              if (fields_v) {
                if (const auto* arr = fields_v->get_if<PdfArray>()) {
                  for (const auto& item : arr->items) {
                    if (const auto* r = item.get_if<ObjectRef>()) b.input_fields.push_back(*r);
                  }
                }
              }
            }
          }
        }
      }
    }
  }
  return b;
}

std::expected<SelfCheckBaseline, std::string> revision_baseline(std::string_view input, const PdfDocument& doc) {
  auto b = revision_baseline_facts(input, doc);
  if (!b) return b;
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), b->input_sha256.data());
  return b;
}

}  // namespace dravik_qes_core::incremental
