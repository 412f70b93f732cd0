/*
 * Turns PDF bytes into the geometry of each page and refuses a document when two separate readings
 * of its page tree disagree. pdf_page_tree loads the bytes and passes them on to pdf_page_tree_of,
 * which walks the tree, compares the result with qpdf's page list, checks the linearization data
 * and then measures the pages. pdf_rejection_message repeats that reading and compares one page
 * with the geometry in a placement. The digest functions compare bytes with an expected hash or
 * with the record in the process-wide BulkScanRegistry; the JSON functions write out the result.
 */
#include "sign/opened_document.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <openssl/sha.h>

#include "app_dirs/digest.h"
#include "bulk/scan_registry.h"
#include "incremental/document.h"
#include "pades/docmdp.h"
#include "util/base64.h"

namespace dravik_zozo_derez::sign {

namespace json = dravik_qes_core::json;
namespace pades = dravik_qes_core::pades;

namespace {

using Leaf = std::pair<int, int>;  // object number, generation

// The root is depth 0, so a node at depth 256 is still visited and one at 257 fails the walk. This
// bounds the recursion and so the stack it uses.
constexpr int kMaxDepth = 256;
// Largest absolute MediaBox coordinate; the value itself is still accepted, while kMaxRotate below
// is already refused when reached.
constexpr double kMaxBoxValue = 1048576.0;
constexpr double kMaxRotate = 16777216.0;

// The walk of the page tree from the catalog's Pages reference, apart from the reader's own page list.
class TreeWalk {
 public:
  // 100 objects allow 216 visits. A tree that loops or shares its kids many times over runs out of
  // budget instead of growing without end. The comparison keeps the doubling from overflowing.
  explicit TreeWalk(std::size_t objects) : budget_(objects > (SIZE_MAX - 16) / 2 ? SIZE_MAX : 2 * objects + 16) {}

  // Depth first, so leaves are appended in page order. After a false result the list may be partly
  // filled and must be thrown away.
  bool walk(QPDFObjectHandle node, int depth, std::vector<Leaf>& leaves) {
    if (++visits_ > budget_ || depth > kMaxDepth) return false;
    if (!node.isDictionary()) return false;
    QPDFObjectHandle type = node.getKey("/Type");
    // An explicit Page type wins over Kids, so such a node is a leaf even when it has kids.
    const bool is_page = type.isName() && type.getName() == "/Page";
    if (!is_page && node.hasKey("/Kids")) {
      QPDFObjectHandle kids = node.getKey("/Kids");
      if (!kids.isArray()) return false;
      // The list is shared by the whole recursion, so this node's own pages are the growth from
      // here: with 3 leaves before and 5 after, Count must be 2.
      const std::size_t before = leaves.size();
      const int n = kids.getArrayNItems();
      for (int i = 0; i < n; ++i) {
        QPDFObjectHandle kid = kids.getArrayItem(i);
        // A direct kid has no object number of its own, and the later comparison with the reader's
        // list works on object numbers.
        if (!kid.isIndirect()) return false;
        if (!walk(kid, depth + 1, leaves)) return false;
      }
      if (node.hasKey("/Count")) {
        QPDFObjectHandle count = node.getKey("/Count");
        if (!count.isInteger() || count.getIntValue() < 0 ||
            static_cast<std::size_t>(count.getIntValue()) != leaves.size() - before) {
          return false;
        }
      } else if (depth == 0) {
        return false;
      }
      return true;
    }
    // A dictionary without Kids counts as a leaf even when its Type is missing or different; the
    // comparison with the reader's pages settles whether it stands.
    leaves.emplace_back(node.getObjGen().getObj(), node.getObjGen().getGen());
    return true;
  }

 private:
  std::size_t budget_;
  std::size_t visits_ = 0;
};

bool is_space(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
// What ends a name in the raw scan for Linearized: NUL is not among them, so a NUL stays inside the name.
bool ends_scanned_name(unsigned char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool is_delimiter(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// A comment ends before its CR or LF, which the next round then takes as white space. On return
// pos is at a token or at the end of the bytes.
void skip_space_and_comments(std::string_view b, std::size_t& pos) {
  while (pos < b.size()) {
    const auto c = static_cast<unsigned char>(b[pos]);
    if (is_space(c)) {
      ++pos;
    } else if (c == '%') {
      while (pos < b.size() && b[pos] != '\n' && b[pos] != '\r') ++pos;
    } else {
      return;
    }
  }
}

// A run of 0-9, "+", "-", "." read as a whole number from 0 to 4294967295.
std::optional<std::uint64_t> read_whole(std::string_view b, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < b.size() && (std::isdigit(static_cast<unsigned char>(b[pos])) || b[pos] == '+' || b[pos] == '-' ||
                            b[pos] == '.')) {
    ++pos;
  }
  if (pos == start) return std::nullopt;
  // The copy gives strtod the terminating NUL that a string_view lacks. "12.0" reads as 12, "1.5"
  // and "-1" are refused, and so is "1-2", where strtod stops early. pos has moved past the run
  // even when nothing is returned.
  const std::string text(b.substr(start, pos - start));
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 0 || v > 4294967295.0 || v != std::floor(v)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(v);
}

// A missing key arrives as a null object and gives false.
bool positive_number(QPDFObjectHandle h) {
  if (h.isInteger()) return h.getIntValue() > 0;
  if (h.isReal()) return h.getNumericValue() > 0;
  return false;
}

// Strict about the type: a real such as 5.0 gives none, which makes a linearization parameter
// invalid.
std::optional<long long> integer(QPDFObjectHandle h) {
  if (!h.isInteger()) return std::nullopt;
  return h.getIntValue();
}

// The name token Linearized anywhere in the bytes, however its characters are escaped.
bool has_linearized_name(std::string_view b) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] != '/') continue;
    std::size_t end = i + 1;
    while (end < b.size() && !ends_scanned_name(static_cast<unsigned char>(b[end])) &&
           !is_delimiter(static_cast<unsigned char>(b[end]))) {
      ++end;
    }
    const std::size_t len = end - i - 1;
    // Ten characters take 10 bytes when plain and 30 when each is written as # and two hex digits,
    // so other lengths cannot match.
    if (len < 10 || len > 30) continue;
    std::string decoded;
    for (std::size_t k = i + 1; k < end; ++k) {
      // "#4cinearized" decodes to Linearized. A # without two hex digits inside the name is kept
      // as it stands.
      if (b[k] == '#' && k + 2 < end && std::isxdigit(static_cast<unsigned char>(b[k + 1])) &&
          std::isxdigit(static_cast<unsigned char>(b[k + 2]))) {
        decoded.push_back(static_cast<char>(std::stoi(std::string(b.substr(k + 1, 2)), nullptr, 16)));
        k += 2;
      } else {
        decoded.push_back(b[k]);
      }
    }
    if (decoded == "Linearized") return true;
  }
  return false;
}

// Whether the linearization parameters, when the file declares them, agree with the pages.
bool linearization_ok(QPDF& q, std::string_view b, const std::vector<QPDFObjectHandle>& pages) {
  if (b.size() < 5) return true;
  // The last start tried is 1019, so the marker must end within the first 1024 bytes. The size
  // test above keeps the subtraction from wrapping.
  const std::size_t limit = std::min<std::size_t>(b.size(), 1024) - 5;
  std::optional<std::size_t> header;
  for (std::size_t i = 0; i <= limit; ++i) {
    if (b.compare(i, 5, "%PDF-") == 0) {
      header = i;
      break;
    }
  }
  if (!header) return true;
  // The scan starts on the marker itself: its % makes the header line read as a comment, so
  // skipping lands on the first token after it.
  std::size_t pos = *header;
  skip_space_and_comments(b, pos);
  const std::size_t object_at = pos;
  bool found = false;
  QPDFObjectHandle first;
  if (auto num = read_whole(b, pos); num && *num < 4294967296ull) {
    skip_space_and_comments(b, pos);
    if (auto gen = read_whole(b, pos); gen && *gen < 65536) {
      skip_space_and_comments(b, pos);
      if (b.compare(pos, 3, "obj") == 0) {
        const auto xref = q.getXRefTable();
        auto it = xref.find(QPDFObjGen(static_cast<int>(*num), static_cast<int>(*gen)));
        // Type 1 is an object stored directly at a file offset; one inside an object stream has no
        // offset to compare.
        if (it != xref.end() && it->second.getType() == 1) {
          const auto offset = it->second.getOffset();
          // Offsets may count from the start of the file or from the header. With the header at 20
          // and the object at 35, both 35 and 15 match.
          if (offset == static_cast<qpdf_offset_t>(object_at) ||
              offset == static_cast<qpdf_offset_t>(object_at - *header)) {
            try {
              first = q.getObjectByID(static_cast<int>(*num), static_cast<int>(*gen));
              found = true;
            } catch (const std::exception&) {
              found = false;
            }
          }
        }
      }
    }
  }
  // Without a first object confirmed by the cross-reference table the parameters cannot be
  // checked, so the name appearing anywhere in the bytes is enough to refuse.
  if (!found) return !has_linearized_name(b);
  if (!first.isDictionary() || !positive_number(first.getKey("/Linearized"))) return true;
  const auto L = integer(first.getKey("/L"));
  const auto O = integer(first.getKey("/O"));
  const auto E = integer(first.getKey("/E"));
  const auto N = integer(first.getKey("/N"));
  const auto T = integer(first.getKey("/T"));
  QPDFObjectHandle H = first.getKey("/H");
  // An absent P means page index 0; a P that is present but not an integer becomes none and
  // invalidates the parameters.
  std::optional<long long> P = 0;
  if (first.hasKey("/P")) P = integer(first.getKey("/P"));
  // L must equal the length counted from the header. A file declared as 5000 bytes that has since
  // grown to 6200 by an appended update therefore fails here and is treated as not linearized.
  bool params = L && *L >= 1 && static_cast<std::size_t>(*L) == b.size() - *header && O && *O >= 1 &&
                *O <= 4294967295ll && E && *E > 0 && N && *N > 0 && T && *T > 0 && P && *P >= 0 && H.isArray() &&
                (H.getArrayNItems() == 2 || H.getArrayNItems() == 4);
  if (params) {
    for (int i = 0; i < H.getArrayNItems(); ++i) {
      auto h = integer(H.getArrayItem(i));
      if (!h || *h < 1) params = false;
    }
  }
  if (!params) return true;  // not linearized after all
  // P is checked against the page count before it is used as an index. Page P must then be object
  // O with generation 0.
  if (static_cast<long long>(pages.size()) != *N || *P >= static_cast<long long>(pages.size())) return false;
  const QPDFObjGen og = pages[static_cast<std::size_t>(*P)].getObjGen();
  return og.getObj() == *O && og.getGen() == 0;
}

// A page attribute from the page or, when absent, its ancestors; a Parent loop ends the lookup without a value.
std::optional<QPDFObjectHandle> inherited(QPDFObjectHandle page, const char* key) {
  // The page itself is entered first, so a Parent that leads back to it also ends the lookup.
  std::set<QPDFObjGen> seen;
  QPDFObjectHandle node = page;
  if (node.isIndirect()) seen.insert(node.getObjGen());
  // Direct parents have no object number to remember in seen, so the step limit is what bounds a
  // chain of them.
  for (int guard = 0; guard < 100000; ++guard) {
    if (!node.isDictionary()) return std::nullopt;
    if (node.hasKey(key)) return node.getKey(key);
    if (!node.hasKey("/Parent")) return std::nullopt;
    QPDFObjectHandle parent = node.getKey("/Parent");
    if (parent.isIndirect()) {
      if (!seen.insert(parent.getObjGen()).second) return std::nullopt;
    } else if (!parent.isDictionary()) {
      return std::nullopt;
    }
    node = parent;
  }
  return std::nullopt;
}

std::optional<double> number(QPDFObjectHandle h) {
  if (h.isInteger()) return static_cast<double>(h.getIntValue());
  if (h.isReal()) return h.getNumericValue();
  return std::nullopt;
}

// Four numbers of a box array, or none.
std::optional<std::array<double, 4>> four_numbers(std::optional<QPDFObjectHandle> h) {
  if (!h || !h->isArray() || h->getArrayNItems() != 4) return std::nullopt;
  std::array<double, 4> out{};
  for (int i = 0; i < 4; ++i) {
    auto n = number(h->getArrayItem(i));
    if (!n) return std::nullopt;
    out[static_cast<std::size_t>(i)] = *n;
  }
  return out;
}

// Two corners of a rectangle. An intersection of boxes that do not overlap gives a side of zero or
// less, which geometry tests before using it.
struct Box {
  double x0, y0, x1, y1;
};

// A box may name any two opposite corners: 612 792 0 0 becomes 0 0 612 792.
Box normalised(const std::array<double, 4>& a) {
  return Box{std::min(a[0], a[2]), std::min(a[1], a[3]), std::max(a[0], a[2]), std::max(a[1], a[3])};
}

// Returning none refuses the whole document, not just this page. Smaller defects fall back to
// defaults instead.
std::optional<OpenedPage> geometry(QPDFObjectHandle page) {
  // US Letter in points; it stays when the MediaBox is missing, is not four numbers or has no
  // area.
  Box box{0, 0, 612, 792};
  if (auto media = four_numbers(inherited(page, "/MediaBox"))) {
    for (double v : *media) {
      if (!std::isfinite(v) || std::fabs(v) > kMaxBoxValue) return std::nullopt;
    }
    const Box m = normalised(*media);
    if (m.x1 - m.x0 > 0 && m.y1 - m.y0 > 0) box = m;
  }
  if (auto crop = four_numbers(inherited(page, "/CropBox"))) {
    const Box c = normalised(*crop);
    // The crop box is cut to the media box: 0 0 612 792 with a crop of 100 100 700 700 leaves 100
    // 100 612 700. A crop without overlap is ignored.
    const Box i{std::max(box.x0, c.x0), std::max(box.y0, c.y0), std::min(box.x1, c.x1), std::min(box.y1, c.y1)};
    if (i.x1 - i.x0 > 0 && i.y1 - i.y0 > 0) box = i;
  }
  double rotate_value = 0;
  if (auto r = inherited(page, "/Rotate")) {
    if (auto v = number(*r)) {
      if (!std::isfinite(*v) || std::fabs(*v) >= kMaxRotate) return std::nullopt;
      // A real that makes a quarter or half turn, such as 90.0, refuses the document, while the
      // integer 90 is accepted. 360.0 passes because it turns nothing.
      if (r->isReal() && std::fmod(*v, 90.0) == 0 && std::fmod(*v, 360.0) != 0) return std::nullopt;
      rotate_value = *v;
    }
  }
  double unit = 1;
  // Read from the page alone, without asking its ancestors; zero, negative or non-numeric values
  // leave the unit at 1.
  if (auto u = number(page.getKey("/UserUnit")); u && std::isfinite(*u) && *u > 0) unit = *u;
  OpenedPage p;
  p.wm = box.x1 - box.x0;
  p.hm = box.y1 - box.y0;
  p.llx = box.x0;
  p.lly = box.y0;
  if (std::isfinite(rotate_value) && std::fmod(rotate_value, 90.0) == 0) {
    const long long r = static_cast<long long>(rotate_value);
    // The remainder keeps the sign in C++, so 360 is added before the second one: -90 becomes 270
    // and 450 becomes 90. An angle that is no multiple of 90 leaves rotate at 0.
    p.rotate = static_cast<std::uint32_t>(((r % 360) + 360) % 360);
  }
  const bool swap = p.rotate == 90 || p.rotate == 270;
  // A 612 by 792 page turned by 90 with a unit of 2 is displayed as 1584 by 1224, while wm and hm
  // stay 612 and 792.
  p.base_width = (swap ? p.hm : p.wm) * unit;
  p.base_height = (swap ? p.wm : p.hm) * unit;
  p.obj_num = static_cast<std::uint32_t>(page.getObjGen().getObj());
  p.obj_gen = static_cast<std::uint16_t>(page.getObjGen().getGen());
  return p;
}

// JSON cannot write NaN or infinity, and a huge UserUnit can push the displayed size past the
// range of a double.
json::Value finite_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }

}  // namespace

// The loaded document lives only for this call; the returned pages hold plain numbers and do not
// refer to it.
std::expected<std::vector<OpenedPage>, std::string> pdf_page_tree(std::string_view bytes) {
  auto loaded = dravik_qes_core::incremental::load_pdf(bytes);
  if (!loaded) return std::unexpected(std::string(kPdfOpenFailedText));
  return pdf_page_tree_of(**loaded, bytes);
}

std::expected<std::vector<OpenedPage>, std::string> pdf_page_tree_of(QPDF& q, std::string_view bytes) {
  const auto refuse = [] { return std::unexpected(std::string(kPdfOpenFailedText)); };
  try {
    // The walk runs before the reader lists its pages: the reader repairs the
    // tree in memory while it lists them (a direct kid becomes an object).
    std::optional<std::vector<Leaf>> walked;
    QPDFObjectHandle root = q.getTrailer().getKey("/Root");
    if (root.isDictionary()) {
      QPDFObjectHandle pages_ref = root.getKey("/Pages");
      if (pages_ref.isIndirect()) {
        std::vector<Leaf> leaves;
        TreeWalk walk(static_cast<std::size_t>(q.getObjectCount()));
        // Kept only on success. A failed walk, or a Pages entry that is not a reference, leaves
        // walked empty and leads to the refusal below.
        if (walk.walk(pages_ref, 0, leaves)) walked = std::move(leaves);
      }
    }
    const std::vector<QPDFObjectHandle> pages = q.getAllPages();
    // Tested before the walk's result, so a document without pages gets its own text even when the
    // walk failed too.
    if (pages.empty()) return std::unexpected(std::string(kPdfNoPagesText));
    if (!walked || walked->size() != pages.size()) return refuse();
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const QPDFObjGen og = pages[i].getObjGen();
      // Position counts as well as membership: the same pages in another order are refused, since
      // a page index would then mean different pages to the two readings.
      if ((*walked)[i] != Leaf{og.getObj(), og.getGen()}) return refuse();
    }
    if (!linearization_ok(q, bytes, pages)) return refuse();
    std::vector<OpenedPage> out;
    out.reserve(pages.size());
    for (const auto& page : pages) {
      auto g = geometry(page);
      if (!g) return refuse();
      out.push_back(*g);
    }
    return out;
  } catch (const std::exception&) {
    return refuse();
  }
}

json::Value opened_page_json(const OpenedPage& p) {
  json::Value o = json::Value::object();
  o["wm"] = finite_or_null(p.wm);
  o["hm"] = finite_or_null(p.hm);
  o["rotate"] = p.rotate;
  o["llx"] = finite_or_null(p.llx);
  o["lly"] = finite_or_null(p.lly);
  o["base_width"] = finite_or_null(p.base_width);
  o["base_height"] = finite_or_null(p.base_height);
  o["obj_num"] = p.obj_num;
  o["obj_gen"] = p.obj_gen;
  return o;
}

json::Value open_pdf_view_json(const OpenPdfView& view) {
  json::Value o = json::Value::object();
  o["path"] = view.path;
  o["bytes_base64"] = view.bytes_base64;
  o["pages"] = json::Value::array();
  for (const auto& p : view.pages) o["pages"].push_back(opened_page_json(p));
  if (view.signing_blocked) {
    json::Value r = json::Value::object();
    r["code"] = view.signing_blocked->code;
    r["message"] = view.signing_blocked->message;
    o["signing_blocked"] = std::move(r);
  }
  return o;
}

std::optional<std::string> document_changed_check(std::string_view bytes, const std::optional<std::string>& expected) {
  if (!expected) return std::nullopt;
  const std::string actual = dravik_qes_core::app_dirs::sha256_hex(bytes);
  std::string_view want = *expected;
  while (!want.empty() && std::isspace(static_cast<unsigned char>(want.front()))) want.remove_prefix(1);
  while (!want.empty() && std::isspace(static_cast<unsigned char>(want.back()))) want.remove_suffix(1);
  // A different length, as with an expected digest of nothing but spaces, skips the loop and
  // reports a change.
  bool same = want.size() == actual.size();
  for (std::size_t i = 0; same && i < want.size(); ++i) {
    // Letter case is folded on the expected side alone, which relies on sha256_hex writing
    // lower-case digits.
    same = std::tolower(static_cast<unsigned char>(want[i])) == actual[i];
  }
  if (same) return std::nullopt;
  return std::string(kDocumentChangedText);
}

std::optional<std::pair<std::array<std::uint8_t, 32>, bool>> opened_document_digest(std::string_view path) {
  auto record = bulk::BulkScanRegistry::global().find(path);
  if (!record) return std::nullopt;
  return std::make_pair(record->sha256, record->signable);
}

bool matches_opened_document(std::string_view path, std::string_view bytes) {
  // The record is copied out under the lock; the bytes are hashed after it is released.
  auto record = opened_document_digest(path);
  if (!record || !record->second) return false;
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest == record->first;
}

std::optional<DocumentRefusal> pdf_rejection_message(std::string_view bytes, const pades::PlacementInput& placement) {
  // Runs first so that a refusal with its own code is reported before the page reading can reduce
  // it to BOZUK_PDF.
  if (auto refusal = pades::read_docmdp(bytes)) {
    return DocumentRefusal{std::string(pades::docmdp_refusal_code(*refusal)),
                           std::string(pades::docmdp_refusal_text(*refusal))};
  }
  auto pages = pdf_page_tree(bytes);
  if (!pages) return DocumentRefusal{"BOZUK_PDF", pages.error()};
  const auto mismatch = [] { return DocumentRefusal{"PAGE_GEOMETRY_MISMATCH", std::string(kDocumentChangedText)}; };
  // The placement's page counts from zero, so a document of three pages accepts 0 to 2. This must
  // come before the indexing below.
  if (placement.page >= pages->size()) return mismatch();
  const OpenedPage& p = (*pages)[static_cast<std::size_t>(placement.page)];
  const auto& g = placement.geom;
  // A NaN on either side makes the comparison false and so counts as a mismatch.
  const auto close = [](double a, double b) { return std::fabs(a - b) <= 0.000001; };
  if (!close(p.wm, g.wm) || !close(p.hm, g.hm) || !close(p.llx, g.llx) || !close(p.lly, g.lly) ||
      g.rotate % 360 != p.rotate) {
    return mismatch();
  }
  return std::nullopt;
}

}  // namespace dravik_zozo_derez::sign
