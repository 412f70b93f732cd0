// The rule for what may follow a signature, tried over every object the signed revision shows: for each of several
// signed documents, an update that redefines one such object, plainly or dressed up as something a rule clears
// (file structure, the information dictionary, the metadata stream, a trailer entry, a direct copy of the catalog),
// with and without a store, always changes the signature's state; a store alone and a proper co-signature do not.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "support/pades_fixtures.h"
#include "support/temp_dir.h"
#include "verify/hybrid_revision.h"
#include "verify/pdf_signatures.h"
#include "verify/peer_signed_files.h"
#include "verify/signed_pdf_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace pf = dravik_test::peer_files;
using RS = v::RevisionState;

// A signer whose work folder is a new folder under `dir`.
std::filesystem::path folder(const std::filesystem::path& dir, const char* name) {
  std::filesystem::create_directories(dir / name);
  return dir / name;
}

std::unique_ptr<QPDF> open(const std::string& bytes) {
  auto q = std::make_unique<QPDF>();
  q->setSuppressWarnings(true);
  q->processMemoryFile("base.pdf", bytes.data(), bytes.size());
  return q;
}

// An object's text as a redefinition writes it: a stream's dictionary, then its raw data.
std::string body_of(QPDFObjectHandle h, const std::string& dict_extra = "", const std::string& data_extra = "") {
  if (h.isStream()) {
    QPDFObjectHandle dict = h.getDict().shallowCopy();
    dict.removeKey("/Length");
    auto raw = h.getRawStreamData();
    std::string data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    data += data_extra;
    std::string d = dict.unparse();
    d.insert(d.size() - 2, " /Length " + std::to_string(data.size()) + dict_extra + " ");
    return d + "\nstream\n" + data + "\nendstream";
  }
  std::string text = h.shallowCopy().unparse();
  if (h.isDictionary() && !dict_extra.empty()) text.insert(text.size() - 2, dict_extra + " ");
  return text;
}

// A different value for the object: a key more, a few more bytes of content, an item more, another number. A
// signature dictionary loses its value, so that its redefinition is no second signature over the same bytes.
std::string changed_body(QPDFObjectHandle h) {
  if (h.isStream()) return body_of(h, "", "\n0 0 m\n");
  if (h.isDictionary()) {
    if (h.hasKey("/ByteRange")) return "<< /Type /Sig /Filter /Adobe.PPKLite /Name (Baskasi) >>";
    return body_of(h, " /DravikChanged true");
  }
  if (h.isArray()) {
    std::string text = h.unparse();
    return text.substr(0, text.size() - 1) + " 0 ]";
  }
  return h.isInteger() && h.getIntValue() == 7 ? "8" : "7";
}

// The same different value dressed as a cross-reference stream or an object stream.
std::string structural_body(QPDFObjectHandle h) {
  if (h.isStream()) return body_of(h, " /Type /ObjStm /N 0 /First 0", "\n0 0 m\n");
  std::string data = changed_body(h);
  return "<< /Type /XRef /Size 1 /W [1 1 1] /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// One incremental update: objects (number → generation, text), entries the catalog gains (in its own object, or
// in a direct catalog the trailer holds), entries the trailer gains.
struct Update {
  std::map<int, std::pair<int, std::string>> objects;
  std::string catalog_extra;
  bool direct_catalog = false;
  std::string trailer_extra;
  std::string info;  // the trailer's /Info instead of the base's
};

std::string apply(const std::string& base, Update u) {
  auto q = open(base);
  QPDFObjectHandle trailer = q->getTrailer();
  QPDFObjectHandle root = trailer.getKey("/Root");
  int size = trailer.getKey("/Size").getIntValueAsInt();
  for (const auto& [n, body] : u.objects) size = std::max(size, n + 1);
  const QPDFObjGen root_og = root.getObjGen();
  std::string root_text = root.unparse();
  if (!u.catalog_extra.empty() || u.direct_catalog) {
    const auto own = u.objects.find(root_og.getObj());
    std::string catalog = own != u.objects.end() ? own->second.second : body_of(root);
    if (catalog.size() >= 2 && catalog.ends_with(">>")) catalog.insert(catalog.size() - 2, u.catalog_extra + " ");
    if (u.direct_catalog) {
      root_text = catalog;
    } else {
      u.objects[root_og.getObj()] = {root_og.getGen(), catalog};
    }
  }
  std::string out = base;
  if (out.back() != '\n') out += '\n';
  std::map<int, std::pair<int, std::size_t>> offsets;
  for (const auto& [n, body] : u.objects) {
    offsets[n] = {body.first, out.size()};
    out += std::to_string(n) + " " + std::to_string(body.first) + " obj\n" + body.second + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 1\n0000000000 65535 f \n";
  for (const auto& [n, at] : offsets) {
    char line[40];
    std::snprintf(line, sizeof line, "%010zu %05d n \n", at.second, at.first);
    out += std::to_string(n) + " 1\n" + line;
  }
  out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + root_text;
  if (!u.info.empty()) {
    out += " /Info " + u.info;
  } else if (trailer.hasKey("/Info")) {
    out += " /Info " + trailer.getKey("/Info").unparse();
  }
  if (trailer.hasKey("/ID")) out += " /ID " + trailer.getKey("/ID").unparse();
  const std::size_t prev = std::stoul(base.substr(base.rfind("startxref") + 9));
  out += " /Prev " + std::to_string(prev) + u.trailer_extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Every object the signed revision shows: reached from its catalog and trailer, but for what only the store, the
// information dictionary or the metadata stream reach (a rule lets those change).
std::vector<QPDFObjGen> shown_objects(QPDF& q) {
  std::set<QPDFObjGen> seen;
  std::vector<QPDFObjectHandle> stack;
  QPDFObjectHandle trailer = q.getTrailer();
  QPDFObjectHandle root = trailer.getKey("/Root");
  stack.push_back(root);
  for (const auto& k : trailer.getKeys()) {
    if (k != "/Root" && k != "/Info") stack.push_back(trailer.getKey(k));
  }
  std::vector<QPDFObjGen> out;
  bool at_root = true;
  while (!stack.empty()) {
    QPDFObjectHandle h = stack.back();
    stack.pop_back();
    if (h.isIndirect()) {
      if (!seen.insert(h.getObjGen()).second) continue;
      out.push_back(h.getObjGen());
    }
    QPDFObjectHandle dict = h.isStream() ? h.getDict() : h;
    if (dict.isDictionary()) {
      for (const auto& k : dict.getKeys()) {
        if (at_root && (k == "/DSS" || k == "/Metadata")) continue;
        stack.push_back(dict.getKey(k));
      }
    } else if (h.isArray()) {
      for (auto& item : h.getArrayAsVector()) stack.push_back(item);
    }
    at_root = false;
  }
  return out;
}

// A store of the builder's certificate and OCSP answer, as new objects from `first` on, and the catalog's entry.
struct Store {
  std::map<int, std::pair<int, std::string>> objects;
  std::string catalog_entry;
};
Store store_from(const t::SignedPdf& certs, int first) {
  Store s;
  s.objects[first + 1] = {0, t::stream_object("", t::read_file(certs.path("s.der")))};
  s.objects[first + 2] = {0, t::stream_object("", t::read_file(certs.path("resp.der")))};
  s.objects[first] = {0, "<< /Certs [" + std::to_string(first + 1) + " 0 R] /OCSPs [" + std::to_string(first + 2) +
                             " 0 R] >>"};
  s.catalog_entry = " /DSS " + std::to_string(first) + " 0 R";
  return s;
}

RS last_state(const std::string& file) {
  const auto scan = v::pdf_collect_signatures(file);
  EXPECT_EQ(scan.error, v::SignatureScanError::None);
  return scan.entries.empty() ? RS::AtEnd : scan.entries.back().revision_state;
}

struct Base {
  std::string what;
  std::string bytes;
};

std::vector<Base> signed_bases(const std::filesystem::path& dir, const t::SignedPdf& certs) {
  std::vector<Base> out;
  const pf::EngineSigner engine;
  out.push_back({"our own signing", engine.sign(t::one_page_pdf(), 0.1)});
  const pf::PeerSigner peer(dir / "pdfsig");
  EXPECT_TRUE(peer.ok);
  out.push_back({"pdfsig -add-signature", peer.pdfsig_sign(t::one_page_pdf(), "Imza1").value_or("")});
  {
    // Object streams and a cross-reference stream, as qpdf writes them, signed by pdfsig.
    const auto in = t::put_file(dir, "plain.pdf", t::one_page_pdf());
    const auto packed = dir / "packed.pdf";
    EXPECT_EQ(t::run_with_deadline({"qpdf", "--object-streams=generate", in.string(), packed.string()}).exit_code, 0);
    out.push_back({"object streams", peer.pdfsig_sign(t::read_file(packed), "Imza1").value_or("")});
  }
  {
    t::SignedPdf p(folder(dir, "hybrid"));
    p.numbers_taken_below(5);
    t::append_hybrid(p, {}, {{2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                             {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>"}});
    EXPECT_TRUE(p.sign());
    out.push_back({"a hybrid file", p.bytes()});
  }
  for (const char* level : {"2", "3"}) {
    // Certified for form filling, and for annotations too.
    t::SignedPdf p(folder(dir, (std::string("certified-") + level).c_str()));
    const std::string perms = " /Perms << /DocMDP " + std::to_string(p.next_object()) + " 0 R >>";
    EXPECT_TRUE(p.sign(false,
                       std::string(" /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type "
                                   "/TransformParams /P ") +
                           level + " /V /1.2 >> >>]",
                       perms));
    out.push_back({std::string("a document certified at level ") + level, p.bytes()});
  }
  (void)certs;
  return out;
}

TEST(LaterRevisionRule, EveryShownObjectRedefinedIsAChange) {
  t::TempDir dir;
  t::SignedPdf certs(folder(dir.path(), "certs"));
  ASSERT_TRUE(certs.ok());
  const pf::EngineSigner cosigner;
  for (const Base& base : signed_bases(dir.path(), certs)) {
    ASSERT_FALSE(base.bytes.empty()) << base.what;
    ASSERT_EQ(last_state(base.bytes), RS::AtEnd) << base.what;
    auto q = open(base.bytes);
    const int size = q->getTrailer().getKey("/Size").getIntValueAsInt();
    const Store store = store_from(certs, size + 10);
    // What stays as it is: a store alone, and a co-signature of our own.
    {
      Update only_store;
      only_store.objects = store.objects;
      only_store.catalog_extra = store.catalog_entry;
      EXPECT_EQ(last_state(apply(base.bytes, only_store)), RS::ValidationData) << base.what << ": a store alone";
      const auto scan = v::pdf_collect_signatures(cosigner.sign(base.bytes, 0.5));
      ASSERT_EQ(scan.entries.size(), 2u) << base.what;
      EXPECT_EQ(scan.entries[0].revision_state, RS::Covered) << base.what << ": a co-signature";
    }
    const std::vector<QPDFObjGen> shown = shown_objects(*q);
    ASSERT_GE(shown.size(), 5u) << base.what;
    struct Trick {
      const char* what;
      std::function<void(Update&, QPDFObjectHandle, int)> dress;
    };
    const std::vector<Trick> tricks = {
        {"plainly", [](Update&, QPDFObjectHandle, int) {}},
        {"as file structure",
         [](Update& u, QPDFObjectHandle h, int n) { u.objects[n].second = structural_body(h); }},
        {"under another generation",
         [](Update& u, QPDFObjectHandle h, int n) { u.objects[n].first = h.getGeneration() + 1; }},
        {"named by /Info", [](Update& u, QPDFObjectHandle h, int n) { u.info = std::to_string(n) + " " + std::to_string(h.getGeneration()) + " R"; }},
        {"named by /Metadata",
         [](Update& u, QPDFObjectHandle h, int n) {
           u.catalog_extra += " /Metadata " + std::to_string(n) + " " + std::to_string(h.getGeneration()) + " R";
         }},
        {"named by a trailer entry",
         [](Update& u, QPDFObjectHandle h, int n) {
           u.trailer_extra += " /DravikEntry " + std::to_string(n) + " " + std::to_string(h.getGeneration()) + " R";
         }},
        {"beside a direct catalog with one key more",
         [](Update& u, QPDFObjectHandle, int) {
           u.direct_catalog = true;
           u.catalog_extra += " /PageMode /UseOutlines";
         }},
    };
    int rows = 0;
    for (const QPDFObjGen& og : shown) {
      QPDFObjectHandle h = q->getObjectByObjGen(og);
      for (const Trick& trick : tricks) {
        for (bool with_store : {false, true}) {
          Update u;
          u.objects[og.getObj()] = {og.getGen(), changed_body(h)};
          trick.dress(u, h, og.getObj());
          if (with_store) {
            u.objects.insert(store.objects.begin(), store.objects.end());
            u.catalog_extra += store.catalog_entry;
          }
          ++rows;
          EXPECT_EQ(last_state(apply(base.bytes, u)), RS::Changed)
              << base.what << ": object " << og.getObj() << " " << og.getGen() << " redefined " << trick.what
              << (with_store ? ", with a store" : "") << " (" << h.unparse() << ")";
        }
      }
    }
    EXPECT_GE(rows, 70) << base.what;
  }
}

// The tricks alone, with no shown object redefined: a trailer entry more, a direct catalog with a key more or the
// same catalog under another number with a key more, change what a reader is given.
TEST(LaterRevisionRule, TrailerAndCatalogAreComparedByValue) {
  t::TempDir dir;
  t::SignedPdf certs(folder(dir.path(), "certs"));
  ASSERT_TRUE(certs.ok());
  for (const Base& base : signed_bases(dir.path(), certs)) {
    auto q = open(base.bytes);
    const int size = q->getTrailer().getKey("/Size").getIntValueAsInt();
    const std::string catalog = body_of(q->getTrailer().getKey("/Root"));
    std::string with_action = catalog;
    with_action.insert(with_action.size() - 2, " /OpenAction << /S /JavaScript /JS (app.alert(1)) >> ");
    const Store store = store_from(certs, size + 10);
    auto with_store = [&](Update u) {
      u.objects.insert(store.objects.begin(), store.objects.end());
      u.catalog_extra += store.catalog_entry;
      return u;
    };
    struct Case {
      const char* what;
      Update u;
      RS state;
    };
    Update direct_same;
    direct_same.direct_catalog = true;
    Update direct_more = direct_same;
    direct_more.catalog_extra = " /OpenAction << /S /JavaScript /JS (app.alert(1)) >>";
    Update trailer_more;
    trailer_more.trailer_extra = " /DravikEntry (ek)";
    Update info_new;
    info_new.objects[size + 2] = {0, "<< /Producer (Baska) /ModDate (D:20260305140709+03'00') >>"};
    info_new.info = std::to_string(size + 2) + " 0 R";
    Update info_onto_page = info_new;
    info_onto_page.objects[size + 2].second = "<< /Producer (Baska) /Annot " + QPDFObjectHandle(q->getAllPages().at(0)).unparse() + " >>";
    const std::vector<Case> cases = {
        {"a direct copy of the catalog", with_store(direct_same), RS::ValidationData},
        {"a direct catalog with an action more", with_store(direct_more), RS::Changed},
        {"a trailer entry more", with_store(trailer_more), RS::Changed},
        {"a new information dictionary", with_store(info_new), RS::ValidationData},
        {"a new information dictionary naming the page", with_store(info_onto_page), RS::Changed},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(last_state(apply(base.bytes, c.u)), c.state) << base.what << ": " << c.what;
    }
    // The catalog under another number, named by /Root: the same catalog is still only a store more; with an
    // action more it is a change.
    const std::string old_root = q->getTrailer().getKey("/Root").unparse();
    for (const auto& [text, state] : {std::pair{catalog, RS::ValidationData}, std::pair{with_action, RS::Changed}}) {
      Update renumbered;
      renumbered.objects[size + 1] = {0, text};
      renumbered.objects[size + 1].second.insert(text.size() - 2, store.catalog_entry + " ");
      renumbered.objects.insert(store.objects.begin(), store.objects.end());
      std::string renamed = apply(base.bytes, renumbered);
      const std::size_t at = renamed.rfind("/Root " + old_root);
      ASSERT_NE(at, std::string::npos) << base.what;
      renamed.replace(at, 6 + old_root.size(), "/Root " + std::to_string(size + 1) + " 0 R");
      EXPECT_EQ(last_state(renamed), state) << base.what << ": the catalog under another number " << text;
    }
  }
}

}  // namespace
