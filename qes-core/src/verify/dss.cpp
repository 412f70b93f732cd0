/*
 * Extracts the certificates, CRLs and OCSP responses that a PDF keeps in the /DSS dictionary of
 * its catalog, and tells whether any of them decodes. dss_read opens the file with qpdf, first
 * trying a cheaper look at the catalog that can show there is no store, and then reads the three
 * arrays through dss_stream_list under count and size limits. The name scans answer from the raw
 * bytes whether a store could be present at all. Unreadable input leads to fewer or no items, not
 * to an error.
 */
#include "verify/dss.h"

#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <span>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "asn1/der_walk.h"
#include "pdf/content_scan.h"
#include "pdf/loaded_objects.h"

namespace dravik_qes_core::verify {

namespace {

// The item cut to the length its DER header states, when that is shorter.
std::string_view der_cut(std::string_view item) {
  // Drops bytes that follow the DER element, such as padding at the end of a stream: a 1500-byte
  // item whose header states 1498 is cut to 1498. If no length can be read, the item stays as it
  // is.
  const auto len = asn1::walk::der_element_len(
      std::span(reinterpret_cast<const std::uint8_t*>(item.data()), item.size()));
  if (len && *len < item.size()) return item.substr(0, static_cast<std::size_t>(*len));
  return item;
}

// The decoded object is only a proof that the item parses and is freed at once. d2i moves the
// pointer it is given, hence the local copy p.
template <class T, class F>
bool decodes(std::string_view item, T* (*d2i)(T**, const unsigned char**, long), F free_fn) {
  item = der_cut(item);
  const auto* p = reinterpret_cast<const unsigned char*>(item.data());
  T* obj = d2i(nullptr, &p, static_cast<long>(item.size()));
  if (obj == nullptr) return false;
  free_fn(obj);
  return true;
}

}  // namespace

// Collects the streams of one array in their order. An element that is no stream, is too large, is
// empty or cannot be unpacked is left out without affecting the others; limit applies to each item
// and not to their sum.
std::vector<std::string> dss_stream_list(QPDF&, QPDFObjectHandle dss, const char* key, std::size_t limit) {
  std::vector<std::string> out;
  if (!dss.hasKey(key)) return out;
  QPDFObjectHandle arr = dss.getKey(key);  // qpdf follows a reference on access
  if (!arr.isArray()) return out;
  const int n = arr.getArrayNItems();
  // The cap counts items kept, so skipped elements do not use it up.
  for (int i = 0; i < n && out.size() < kDssMaxItems; ++i) {
    QPDFObjectHandle item = arr.getArrayItem(i);
    if (!item.isStream()) continue;
    QPDFObjectHandle dict = item.getDict();
    std::vector<std::string> filters;
    bool readable = true;
    if (dict.hasKey("/Filter")) {
      QPDFObjectHandle f = dict.getKey("/Filter");
      if (f.isName()) {
        filters.push_back(f.getName());
      } else if (f.isArray()) {
        for (int k = 0; k < f.getArrayNItems(); ++k) {
          QPDFObjectHandle fk = f.getArrayItem(k);
          if (!fk.isName()) {
            readable = false;
            break;
          }
          filters.push_back(fk.getName());
        }
      } else {
        readable = false;
      }
    }
    std::string entry;
    // Caught for each item, so one damaged stream costs only itself and not the rest of the array.
    try {
      auto raw = item.getRawStreamData();
      const std::string_view bytes(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
      if (!readable || filters.empty()) {
        if (bytes.size() > limit) continue;
        entry.assign(bytes);
      } else if (filters.size() == 1 && filters[0] == "/FlateDecode" && !dict.hasKey("/DecodeParms")) {
        auto inflated = inflate_limited(bytes, limit);
        if (!inflated) continue;
        entry = std::move(*inflated);
      } else {
        continue;
      }
    } catch (const std::exception&) {
      continue;
    }
    if (!entry.empty()) out.push_back(std::move(entry));
  }
  return out;
}

// An object stream counts as well, because names inside it are usually compressed and do not show
// in the raw bytes. True therefore means a store is possible, not that there is one.
bool dss_name_may_hide(std::string_view file) {
  static constexpr std::string_view kHidden[] = {"/DSS", "/ObjStm"};
  return pdf::pdf_token_scan(file, kHidden).has_value();
}

bool dss_name_may_hide(std::string_view file, bool dss_bytes, bool objstm_bytes) {
  // Every "/" starts a name to the raw scan, so a name starting with one of the two is exactly the bytes of it.
  return dss_bytes || objstm_bytes || pdf::pdf_token_scan(file, {}).has_value();
}

namespace {

// Whether the catalog, read through the object walk's reader, has no /DSS key at all: the answer the reader's
// own lookups below would give, without the reader building the catalog its way (for a catalog packed in an
// object stream, every member of that stream).
bool names_no_store(QPDF& q, std::string_view file, QPDFObjectHandle trailer) {
  // True is returned only when the absence is certain. Every doubt gives false, which just sends
  // dss_read on to the full lookup.
  QPDFObjectHandle root = trailer.getKey("/Root");
  if (!root.isIndirect()) return false;
  pdf::ObjectReader reader(q, file);
  if (!reader.reads_bytes()) return false;
  QPDFObjectHandle catalog = reader.value(root.getObjGen());
  if (catalog.isIndirect() || !catalog.isDictionary()) return false;
  QPDFObjectHandle store = catalog.getKey("/DSS");
  // qpdf returns a null object for a missing key. A reference is not followed, so it counts as
  // doubt.
  return !store.isIndirect() && store.isNull();
}

}  // namespace

// With store_name_written true the shortcut is skipped and the catalog is read through qpdf
// directly. No store and an unreadable file both come back as empty data.
DssData dss_read(std::string_view file, bool store_name_written) {
  DssData data;
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    // qpdf works on the caller's buffer without copying it, so file must stay valid as long as q
    // is in use.
    q.processMemoryFile("dss.pdf", file.data(), file.size());
    QPDFObjectHandle trailer = q.getTrailer();
    if (!store_name_written && names_no_store(q, file, trailer)) return data;
    if (!trailer.hasKey("/Root")) return data;
    QPDFObjectHandle root = trailer.getKey("/Root");
    if (!root.isDictionary() || !root.hasKey("/DSS")) return data;
    QPDFObjectHandle dss = root.getKey("/DSS");
    if (!dss.isDictionary()) return data;
    data.certs = dss_stream_list(q, dss, "/Certs", kDssCertMax);
    data.crls = dss_stream_list(q, dss, "/CRLs", kDssRevocationMax);
    data.ocsps = dss_stream_list(q, dss, "/OCSPs", kDssRevocationMax);
  } catch (const std::exception&) {
    // Returns a fresh object, so lists filled before the exception are discarded and not passed on
    // as if complete.
    return DssData{};
  }
  return data;
}

// Stops at the first item that parses, trying certificates, then CRLs, then OCSP data. Parsing is
// the whole test: no signature or validity period is checked.
bool dss_has_decodable_item(const DssData& dss) {
  for (const std::string& c : dss.certs) {
    if (decodes<X509>(c, d2i_X509, X509_free)) return true;
  }
  for (const std::string& c : dss.crls) {
    if (decodes<X509_CRL>(c, d2i_X509_CRL, X509_CRL_free)) return true;
  }
  for (const std::string& o : dss.ocsps) {
    // An OCSP item may be a full response or just the basic response inside it, so both forms are
    // tried.
    if (decodes<OCSP_RESPONSE>(o, d2i_OCSP_RESPONSE, OCSP_RESPONSE_free)) return true;
    if (decodes<OCSP_BASICRESP>(o, d2i_OCSP_BASICRESP, OCSP_BASICRESP_free)) return true;
  }
  return false;
}

}  // namespace dravik_qes_core::verify
