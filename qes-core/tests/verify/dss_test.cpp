// Reading the document security store: its three lists, filters, limits and damaged files.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "support/pades_fixtures.h"
#include "support/temp_dir.h"
#include "verify/dss.h"
#include "verify/signed_pdf_builder.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;

std::string zlib_pack(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(size);
  return out;
}

// A document whose catalog holds `dss` (direct or a reference) and the given objects from number 5 on.
std::string with_store(const std::string& dss, const std::vector<std::string>& objects) {
  std::vector<std::string> all = {"<< /Type /Catalog /Pages 2 0 R /DSS " + dss + " >>",
                                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>", "null"};
  all.insert(all.end(), objects.begin(), objects.end());
  return t::build_pdf(all);
}

std::string refs(int from, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += std::to_string(from + i) + " 0 R ";
  return out;
}

TEST(DssRead, ListsAndTheirRules) {
  const std::string cert = "sertifika-DER";
  const std::string ocsp = "ocsp-DER";
  const std::string crl = "crl-DER";
  // Objects 5.. : cert, flate OCSP, flate OCSP with parameters, hex+flate OCSP, empty OCSP, CRL; 11: the store.
  const std::vector<std::string> objects = {
      t::stream_object("", cert),
      t::stream_object(" /Filter /FlateDecode", zlib_pack(ocsp)),
      t::stream_object(" /Filter /FlateDecode /DecodeParms << /Predictor 1 >>", zlib_pack("parametreli")),
      t::stream_object(" /Filter [/ASCIIHexDecode /FlateDecode]", "00>"),
      t::stream_object("", ""),
      t::stream_object(" /Filter [/FlateDecode]", zlib_pack(crl)),
      "<< /Certs [5 0 R 99 0 R 4 0 R] /OCSPs [6 0 R 7 0 R 8 0 R 9 0 R] /CRLs [10 0 R] >>",
  };
  const auto indirect = v::dss_read(with_store("11 0 R", objects));
  EXPECT_EQ(indirect.certs, std::vector<std::string>{cert});
  EXPECT_EQ(indirect.ocsps, std::vector<std::string>{ocsp});
  EXPECT_EQ(indirect.crls, std::vector<std::string>{crl});
  const auto direct = v::dss_read(with_store(objects.back(), objects));
  EXPECT_EQ(direct.certs, indirect.certs);
  EXPECT_EQ(direct.ocsps, indirect.ocsps);
  EXPECT_EQ(direct.crls, indirect.crls);

  EXPECT_TRUE(v::dss_read(t::one_page_pdf()).certs.empty());
  EXPECT_TRUE(v::dss_read(with_store("5 0 R", {"[1 2]"})).certs.empty());
  const auto damaged = v::dss_read("%PDF-1.7\nnot a pdf at all");
  EXPECT_TRUE(damaged.certs.empty() && damaged.crls.empty() && damaged.ocsps.empty());
}

TEST(DssRead, LimitsPerListAndPerItem) {
  std::vector<std::string> objects;
  for (int i = 0; i < 300; ++i) objects.push_back(t::stream_object("", "c" + std::to_string(i)));
  const std::string five_mib(5 * 1024 * 1024, 'x');
  objects.push_back(t::stream_object(" /Filter /FlateDecode", zlib_pack(five_mib)));  // 305
  objects.push_back("<< /Certs [305 0 R " + refs(5, 300) + "] /CRLs [305 0 R] >>");
  const auto store = v::dss_read(with_store("306 0 R", objects));
  ASSERT_EQ(store.certs.size(), 256u);
  EXPECT_EQ(store.certs.front(), "c0");  // the 5 MiB certificate was skipped, not counted
  EXPECT_EQ(store.certs.back(), "c255");
  ASSERT_EQ(store.crls.size(), 1u);
  EXPECT_EQ(store.crls.front().size(), five_mib.size());

  EXPECT_EQ(v::inflate_limited(zlib_pack("abc"), 3), std::optional<std::string>("abc"));
  EXPECT_FALSE(v::inflate_limited(zlib_pack("abcd"), 3));
  EXPECT_FALSE(v::inflate_limited("bozuk", 100));
}

TEST(DssRead, ItemsEqualTheDerPutIn) {
  t::TempDir dir;
  t::SignedPdf pdf(dir.path());
  ASSERT_TRUE(pdf.ok());
  ASSERT_TRUE(pdf.sign());
  const std::string cert = t::read_file(pdf.path("s.der"));
  const std::string ca = t::read_file(pdf.path("ca.pem"));
  const std::string resp = t::read_file(pdf.path("resp.der"));
  pdf.add_dss({cert}, {resp});
  const auto store = v::dss_read(pdf.bytes());
  EXPECT_EQ(store.certs, std::vector<std::string>{cert});
  EXPECT_EQ(store.ocsps, std::vector<std::string>{resp});
  EXPECT_TRUE(v::dss_has_decodable_item(store));
  // Trailing bytes after an item's own DER length do not stop it from decoding.
  EXPECT_TRUE(v::dss_has_decodable_item(v::DssData{.certs = {}, .crls = {}, .ocsps = {resp + "fazla"}}));
  EXPECT_FALSE(v::dss_has_decodable_item(v::DssData{.certs = {"x"}, .crls = {ca}, .ocsps = {"y"}}));
}

// The parse of the whole file is skipped only where no store can be: every file whose store the reader finds
// shows "/DSS" as written or a name that may hide it, whether escaped or packed in a compressed object stream.
TEST(DssRead, AStoreTheReaderFindsIsNeverSkipped) {
  t::TempDir dir;
  const std::vector<std::string> objects = {t::stream_object("", "sertifika-DER"), "<< /Certs [5 0 R] >>"};
  const std::string plain = with_store("6 0 R", objects);
  std::vector<std::string> all = {"<< /Type /Catalog /Pages 2 0 R /D#53S 6 0 R >>",
                                  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>", "null"};
  all.insert(all.end(), objects.begin(), objects.end());
  const std::string escaped = t::build_pdf(all);
  const auto in = t::put_file(dir.path(), "plain.pdf", plain);
  const auto out = dir.path() / "packed.pdf";
  const auto r = t::run_with_deadline(
      {"qpdf", "--object-streams=generate", "--compress-streams=y", in.string(), out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string packed = t::read_file(out);
  struct Case {
    const char* name;
    std::string pdf;
  };
  const Case cases[] = {{"as written", plain}, {"name escaped", escaped}, {"catalog packed by qpdf", packed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(v::dss_read(c.pdf).certs, std::vector<std::string>{"sertifika-DER"});
    EXPECT_TRUE(c.pdf.find("/DSS") != std::string::npos || v::dss_name_may_hide(c.pdf));
  }
  // The form for a file already searched for the two names answers as the whole scan does.
  for (const std::string& bytes : {plain, escaped, packed, std::string("/D#53S 6 0 R"), std::string("(/D#53S)"),
                                   std::string("/DS /Type /ObjectStream"), std::string("/ADSS (a#b)"), t::one_page_pdf()}) {
    SCOPED_TRACE(bytes.substr(0, 40));
    EXPECT_EQ(v::dss_name_may_hide(bytes, bytes.find("/DSS") != std::string::npos,
                                   bytes.find("/ObjStm") != std::string::npos),
              v::dss_name_may_hide(bytes));
  }
  EXPECT_EQ(packed.find("/DSS"), std::string::npos);  // the case that needs the second look
  EXPECT_TRUE(v::dss_name_may_hide("/D#53S 6 0 R"));
  EXPECT_TRUE(v::dss_name_may_hide("/Type /Obj#53tm"));
  EXPECT_FALSE(v::dss_name_may_hide(t::one_page_pdf()));
  EXPECT_FALSE(v::dss_name_may_hide("/DS /Type /ObjectStream"));
}

// A catalog packed in a compressed object stream is read alone to see that it names no store; one that names
// a store, even an empty one, is read the reader's way.
TEST(DssRead, APackedCatalogWithoutAStoreReadsEmpty) {
  t::TempDir dir;
  auto pack = [&](const std::string& name, const std::string& pdf) {
    const auto in = t::put_file(dir.path(), name + ".pdf", pdf);
    const auto out = dir.path() / (name + "-packed.pdf");
    const auto r = t::run_with_deadline(
        {"qpdf", "--object-streams=generate", "--compress-streams=y", in.string(), out.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return t::read_file(out);
  };
  const std::string bare = pack("bare", t::one_page_pdf());
  const std::string null_store = pack("null", with_store("6 0 R", {t::stream_object("", "x"), "null"}));
  const std::string store = pack("store", with_store("6 0 R", {t::stream_object("", "sertifika-DER"), "<< /Certs [5 0 R] >>"}));
  ASSERT_NE(bare.find("/ObjStm"), std::string::npos);
  EXPECT_TRUE(v::dss_read(bare).certs.empty());
  EXPECT_TRUE(v::dss_read(null_store).certs.empty());
  EXPECT_EQ(v::dss_read(store).certs, std::vector<std::string>{"sertifika-DER"});
}

}  // namespace
