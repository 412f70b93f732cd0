// Timestamp tokens judged against `openssl ts -verify`, genTime and accuracy reading, the reported-timestamp
// choice and the final timestamp notes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn1/der.h"
#include "verify/timestamp_eval.h"
#include "verify/tst_info.h"
#include "verify/tsa_token_builder.h"
#include "x509/sig_alg.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace der = dravik_qes_core::asn1::der;
namespace t = dravik_test;
using Bytes = std::vector<std::uint8_t>;
using S = v::TimestampStatus;
using dravik_qes_core::x509::DigestAlgId;
using dravik_qes_core::x509::compute_digest;

const Bytes kData = {'i', 'm', 'z', 'a', 'l', 'i', ' ', 'v', 'e', 'r', 'i'};

TEST(TimestampGenTime, ParsesCalendarAndOffsets) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // Noon on a leap day is the reference: 12:00 at +0300 is 09:00 UTC, so three hours come off, and
  // 12:00 at -0130 is 13:30 UTC, so 90 minutes are added.
  const std::int64_t noon_leap = t::utc(2024, 2, 29, 12, 0, 0);
  // nullopt means the text is refused. Minutes and seconds are required, the zone may be missing,
  // fractions are dropped rather than rounded (.987 still gives noon), and a second Z does no
  // harm. Times before 1970 come back negative.
  const Case cases[] = {
      {"20240229120000Z", noon_leap},
      {"20230229120000Z", std::nullopt},
      {"19000229000000Z", std::nullopt},  // divisible by 100, not by 400
      {"20000229000000Z", t::utc(2000, 2, 29)},
      {"20240101240000Z", std::nullopt},
      {"20240101235960Z", std::nullopt},
      {"20241301000000Z", std::nullopt},
      {"20240100000000Z", std::nullopt},
      {"20240229120000.987Z", noon_leap},
      {"20240229120000", noon_leap},
      {"20240229120000ZZ", noon_leap},
      // A local time with its offset lies that far from UTC.
      {"20240229120000+0300", noon_leap - 3 * 3600},
      {"20240229120000.5+0300", noon_leap - 3 * 3600},
      {"20240229120000-0130", noon_leap + 90 * 60},
      {"20240229120000+03", noon_leap - 3 * 3600},
      {"2024022912Z", std::nullopt},
      {"", std::nullopt},
      {"19690101000000Z", t::utc(1969, 1, 1)},
      {"99991231235959Z", std::int64_t{253402300799}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(v::timestamp_gentime_check(c.text), c.want);
  }
}

// Encodes the parts in the order given, without sorting, so a row can put them in the wrong order
// on purpose.
Bytes accuracy(std::vector<Bytes> parts) { return der::sequence(parts); }

TEST(TimestampAccuracy, ReadsSecondsAndFractions) {
  struct Case {
    const char* name;
    std::optional<Bytes> after;
    std::optional<std::int64_t> want;
  };
  // A BOOLEAN TRUE, which follows accuracy in a TSTInfo. Standing where accuracy would be, it must
  // read as accuracy absent (0), not as malformed (nullopt).
  const Bytes ordering = der::tlv(0x01, Bytes{0xff});
  // Fractions round up to whole seconds: 0x01f4 is 500 ms, so 1.5 s gives 2, and 20 microseconds
  // give 1. Milliseconds must lie in 1 to 999, so 0 and 0x03e8 (1000) are refused, as are a second
  // count of -1 (content 0xff) and micros placed before millis.
  const Case cases[] = {
      {"none", std::nullopt, 0},
      {"1 s 500 ms", accuracy({der::integer_from_content({1}), der::tlv(0x80, Bytes{0x01, 0xf4})}), 2},
      {"3 s", accuracy({der::integer_from_content({3})}), 3},
      {"20 micros", accuracy({der::tlv(0x81, Bytes{20})}), 1},
      {"millis 0", accuracy({der::tlv(0x80, Bytes{0})}), std::nullopt},
      {"millis 1000", accuracy({der::tlv(0x80, Bytes{0x03, 0xe8})}), std::nullopt},
      {"negative seconds", accuracy({der::integer_from_content({0xff})}), std::nullopt},
      {"micros before millis", accuracy({der::tlv(0x81, Bytes{1}), der::tlv(0x80, Bytes{1})}), std::nullopt},
      {"ordering flag next", ordering, 0},
  };
  t::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t::TstSpec spec;
    spec.hashed = Bytes(32, 1);
    spec.after_gen_time = c.after;
    // Read from the token as it travels: a ContentInfo holding the TSTInfo.
    const Bytes tst = t::tst_info_der(spec);
    // A SignedData put together by hand with empty SETs for the digest algorithms and the signer
    // infos. Nothing is signed, so both readers below must work from the structure alone.
    const Bytes token = der::sequence(
        {der::oid("1.2.840.113549.1.7.2"),
         der::tlv(0xA0, der::sequence({der::integer_from_content({3}), der::tlv(0x31, Bytes{}),
                                       der::sequence({der::oid("1.2.840.113549.1.9.16.1.4"),
                                                      der::tlv(0xA0, der::octet_string(tst))}),
                                       der::tlv(0x31, Bytes{})}))});
    EXPECT_EQ(v::tst_accuracy_seconds(token), c.want);
    // Checked on each row, those with refused accuracy included: a malformed accuracy must not
    // cost the genTime. The expected noon is the default of TstSpec.
    EXPECT_EQ(v::timestamp_gentime_of(token), t::utc(2025, 6, 1, 12));
  }
}

// Members are initialised in declaration order: dir has to exist before pki and data are made in
// it, and as the first member it is destroyed last.
struct Fixture {
  t::TempDir dir;
  t::TsaPki pki = t::make_tsa_pki(dir.path(), "a");
  std::filesystem::path data = dir / "data.bin";
  Fixture() { t::write_bytes(data, kData); }
};

// Each row's expected status is checked on the evaluator and again through a digest the caller
// computed. Trusted must come out exactly where openssl accepts the same token, data and root.
TEST(TimestampEvaluation, TrustedExactlyWhenOpensslAccepts) {
  Fixture f;
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // The false argument gives an authority without the timeStamping key usage. Its own root is the
  // anchor in its row, so only the missing usage can keep that token from Trusted.
  const t::TsaPki no_usage = t::make_tsa_pki(f.dir.path(), "noeku", false);
  const t::TsaPki other = t::make_tsa_pki(f.dir.path(), "other");
  t::write_bytes(f.dir / "other.bin", Bytes{'b', 'a', 's', 'k', 'a'});
  // anchor is the PKI whose root is trusted, signer the one that made the token; they differ only
  // in the foreign-root row. Both point at locals of this test, which outlive the rows.
  struct Case {
    const char* name;
    Bytes token;
    std::filesystem::path data;
    const t::TsaPki* anchor;
    S want;
    const t::TsaPki* signer;
  };
  auto custom = [&](const t::TsaPki& pki) {
    t::TstSpec spec;
    spec.hashed = compute_digest(DigestAlgId::Sha256, kData);
    return t::sign_tst(f.dir.path(), pki, t::tst_info_der(spec));
  };
  const Bytes real = t::openssl_ts_token(f.dir.path(), f.pki, f.data);
  ASSERT_FALSE(real.empty());
  Bytes broken = custom(f.pki);
  {
    // A serial byte of the TSTInfo changed: its message-digest attribute no longer matches.
    t::TstSpec spec;
    spec.hashed = compute_digest(DigestAlgId::Sha256, kData);
    const Bytes tst = t::tst_info_der(spec);
    // Finds the signed TSTInfo inside the token by encoding the same spec again; this works
    // because equal specs encode to equal bytes and custom() used the same values.
    auto at = std::search(broken.begin(), broken.end(), tst.begin(), tst.end());
    ASSERT_NE(at, broken.end());
    // The serial encodes as 02 01 2a. Flipping the lowest bit of the third byte makes 2a into 2b
    // and leaves tag and length alone, so the token still parses and only its digest is wrong.
    const Bytes serial = der::integer_from_content({0x2a});
    auto s = std::search(at, at + static_cast<long>(tst.size()), serial.begin(), serial.end());
    s[2] ^= 0x01;
  }
  std::vector<Case> cases = {
      {"openssl ts token", real, f.data, &f.pki, S::Trusted, &f.pki},
      {"openssl ts token, other data", real, f.dir / "other.bin", &f.pki, S::NotBinding, &f.pki},
      {"openssl ts token, foreign root", real, f.data, &other, S::IntegrityValidUntrustedAuthority, &f.pki},
      {"crafted token", custom(f.pki), f.data, &f.pki, S::Trusted, &f.pki},
      {"no timeStamping usage", custom(no_usage), f.data, &no_usage, S::IntegrityValidUntrustedAuthority, &no_usage},
      {"TSTInfo changed after signing", broken, f.data, &f.pki, S::Broken, &f.pki},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.token.empty());
    const Bytes covered = t::read_bytes(c.data);
    const v::ImprintFlags flags = v::timestamp_imprint_alg(c.token, covered);
    const auto ev = v::evaluate_timestamp_token(c.token, flags, {c.anchor->root.der}, {}, now);
    EXPECT_EQ(ev.info.status, c.want);
    EXPECT_EQ(ev.info.status == S::Trusted, t::openssl_ts_verifies(f.dir.path(), c.token, c.data, c.anchor->root_pem));
    // An anchor is reported only with Trusted, while the policy and the genTime are filled in for
    // each row, the broken token included.
    EXPECT_EQ(ev.info.anchor.has_value(), c.want == S::Trusted);
    if (ev.info.anchor) {
      EXPECT_EQ(ev.info.anchor->sha256, dravik_qes_core::trust::anchor_ref_of_der(c.anchor->root.der).sha256);
    }
    EXPECT_EQ(ev.info.policy_oid, "1.2.3.4.1");
    EXPECT_TRUE(ev.info.poe_unix.has_value());
    if (c.want != S::Broken) {
      EXPECT_EQ(ev.tsa_cn, c.signer->tsa.subject.back().second);
      EXPECT_EQ(ev.tsa_issuer_cn, c.signer->root.subject.back().second);
    } else {
      EXPECT_FALSE(ev.tsa_cn);
    }
    // The same through a digest made by the caller.
    const auto by_value =
        v::timestamp_binds_value(c.token, compute_digest(DigestAlgId::Sha256, covered), {c.anchor->root.der}, {}, now);
    EXPECT_EQ(by_value.info.status, c.want);
    // This call gets no covered data, so it cannot notice a token made for other data: NotBinding
    // counts as a pass here.
    EXPECT_EQ(v::evaluate_signature_timestamp(c.token, {c.anchor->root.der}, {}, now),
              c.want == S::Trusted || c.want == S::NotBinding);
  }
}

TEST(TimestampEvaluation, ImprintAlgorithmAndAuthorityValidity) {
  Fixture f;
  const std::int64_t now = t::utc(2026, 1, 1);
  struct Case {
    const char* name;
    std::string imprint_oid;
    std::string gen_time;
    std::int64_t tsa_not_after;
    S want;
    std::optional<std::int64_t> poe;
  };
  const std::int64_t gen = t::utc(2025, 6, 1, 12);
  // The authority's certificate is judged at genTime and not at now (2026): expiry on 2025-07-01
  // still gives Trusted for June, while a genTime in 2035 fails against a notAfter in 2030. In the
  // offset row 01:30 +0300 is 22:30 UTC on the day before, half an hour inside the validity.
  // Without a readable genTime, now is used and no proof time is reported.
  const Case cases[] = {
      {"SHA-1 imprint", "1.3.14.3.2.26", "20250601120000Z", t::utc(2030, 1, 1), S::Unverifiable, gen},
      {"SHA-512 imprint", "2.16.840.1.101.3.4.2.3", "20250601120000Z", t::utc(2030, 1, 1), S::Trusted, gen},
      {"expired before genTime", "2.16.840.1.101.3.4.2.1", "20250601120000Z", t::utc(2025, 1, 1), S::IntegrityValidUntrustedAuthority, gen},
      {"expired after genTime, before now", "2.16.840.1.101.3.4.2.1", "20250601120000Z", t::utc(2025, 7, 1), S::Trusted, gen},
      // Read without its offset this genTime would lie after the authority's notAfter.
      {"offset genTime inside validity only as UTC", "2.16.840.1.101.3.4.2.1", "20250601013000+0300",
       t::utc(2025, 5, 31, 23, 0, 0), S::Trusted, t::utc(2025, 5, 31, 22, 30, 0)},
      {"unparsable genTime: the chain at now", "2.16.840.1.101.3.4.2.1", "2025060112Z", t::utc(2030, 1, 1), S::Trusted, std::nullopt},
      {"far future genTime is the chain time", "2.16.840.1.101.3.4.2.1", "20350101000000Z", t::utc(2030, 1, 1),
       S::IntegrityValidUntrustedAuthority, t::utc(2035, 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const t::TsaPki pki = t::make_tsa_pki(f.dir.path(), "v", true, t::utc(2021, 1, 1), c.tsa_not_after);
    t::TstSpec spec;
    spec.imprint_oid = c.imprint_oid;
    spec.gen_time = c.gen_time;
    const DigestAlgId alg = dravik_qes_core::x509::digest_alg_of_oid(c.imprint_oid);
    // SHA-1 maps to None here, so no digest can be computed; 20 filler bytes keep the length of a
    // SHA-1 imprint.
    spec.hashed = alg == DigestAlgId::None ? Bytes(20, 7) : compute_digest(alg, kData);
    const Bytes token = t::sign_tst(f.dir.path(), pki, t::tst_info_der(spec));
    ASSERT_FALSE(token.empty());
    const v::ImprintFlags flags = v::timestamp_imprint_alg(token, kData);
    // An unsupported algorithm reports binds as false too, yet the status is Unverifiable, not
    // NotBinding: whether the data matches was never established.
    EXPECT_EQ(flags.algorithm_supported, alg != DigestAlgId::None);
    EXPECT_EQ(flags.binds, alg != DigestAlgId::None);
    EXPECT_EQ(v::timestamp_hash_alg(token), alg);
    const auto ev = v::evaluate_timestamp_token(token, flags, {pki.root.der}, {}, now);
    EXPECT_EQ(ev.info.status, c.want);
    // The proof time is filled from genTime even where the status is not Trusted, so a caller has
    // to look at the status as well. gen_time keeps the token's own text, offset included.
    EXPECT_EQ(ev.info.poe_unix, c.poe);
    EXPECT_EQ(ev.info.gen_time, c.gen_time);
  }
}

TEST(TimestampEvaluation, CoveredBytesInTwoRanges) {
  Fixture f;
  const Bytes token = t::openssl_ts_token(f.dir.path(), f.pki, f.data);
  ASSERT_FALSE(token.empty());
  const std::span<const std::uint8_t> whole(kData);
  // cut runs from 0 to 11 inclusive, so either part may be empty. The digest must run over the
  // parts in order as if they were one block.
  for (std::size_t cut = 0; cut <= kData.size(); ++cut) {
    const std::span<const std::uint8_t> parts[] = {whole.first(cut), whole.subspan(cut)};
    const auto flags = v::timestamp_imprint_alg(token, v::CoveredParts(parts));
    EXPECT_TRUE(flags.binds) << cut;
  }
  const Bytes shorter(kData.begin(), kData.end() - 1);
  EXPECT_FALSE(v::timestamp_imprint_alg(token, shorter).binds);
  // Not a token at all.
  const auto junk = v::evaluate_timestamp_token(kData, v::timestamp_imprint_alg(kData, kData), {f.pki.root.der}, {}, 0);
  EXPECT_EQ(junk.info.status, S::Unverifiable);
  EXPECT_TRUE(junk.info.gen_time.empty());
  EXPECT_TRUE(junk.info.policy_oid.empty());
  EXPECT_FALSE(junk.info.poe_unix);
}

v::TimestampInfo ts(S status, bool gen = true, bool confirmed = false) {
  v::TimestampInfo i;
  i.status = status;
  if (gen) i.poe_unix = 1;
  i.tsa_revocation_confirmed = confirmed;
  return i;
}

TEST(TimestampSelection, ChoosesTheReportedToken) {
  struct Case {
    const char* name;
    std::vector<v::TimestampInfo> list;
    std::optional<std::size_t> want;
  };
  // want is an index into list. Broken outranks even Trusted, Trusted outranks an untrusted
  // authority though it lacks a genTime, and among equals the last wins. Where the chosen token is
  // not the last one, rank alone decided.
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"trusted without genTime, then untrusted authority",
       {ts(S::Trusted, false), ts(S::IntegrityValidUntrustedAuthority)}, 0},
      {"broken wins", {ts(S::NotBinding), ts(S::Broken), ts(S::Trusted)}, 1},
      {"equal ranks: the last", {ts(S::NotBinding), ts(S::NotBinding)}, 1},
      {"confirmed before merely trusted", {ts(S::Trusted), ts(S::Trusted, true, true)}, 1},
      {"trusted with genTime", {ts(S::AuthorityRevoked), ts(S::Trusted)}, 1},
      {"revoked authority over unverifiable", {ts(S::AuthorityRevoked), ts(S::Unverifiable)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(v::select_reported_timestamp(c.list), c.want);
  }
}

TEST(TimestampTokens, EverySignatureTimestampValueInOrder) {
  Fixture f;
  const Bytes a = t::openssl_ts_token(f.dir.path(), f.pki, f.data);
  t::write_bytes(f.dir / "second.bin", Bytes{'2'});
  const Bytes b = t::openssl_ts_token(f.dir.path(), f.pki, f.dir / "second.bin");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  const t::OpensslPki pki = t::openssl_pki(f.dir.path(), "s", "ec:P-256");
  const Bytes cms = t::openssl_cms_sign(f.dir.path(), pki, f.data, {});
  ASSERT_FALSE(cms.empty());
  EXPECT_TRUE(v::signer_timestamp_tokens(cms, 0).empty());
  // Two signature-timestamp attributes of one value each, in this order, then one of two values.
  auto attr = [](const std::vector<Bytes>& values) {
    // The values are joined as given instead of in DER's sorted SET order, so the reader is held
    // to the order in which they stand.
    Bytes set;
    for (const auto& val : values) set.insert(set.end(), val.begin(), val.end());
    return der::sequence({der::oid("1.2.840.113549.1.9.16.2.14"), der::tlv(0x31, set)});
  };
  const Bytes two = t::cms_with_unsigned_attrs(cms, {attr({b}), attr({a})});
  EXPECT_EQ(v::signer_timestamp_tokens(two, 0), (std::vector<Bytes>{b, a}));
  const Bytes values = t::cms_with_unsigned_attrs(cms, {attr({a, b})});
  EXPECT_EQ(v::signer_timestamp_tokens(values, 0), (std::vector<Bytes>{a, b}));
  EXPECT_TRUE(v::signer_timestamp_tokens(cms, 1).empty());
  EXPECT_TRUE(v::signer_timestamp_tokens(kData, 0).empty());
}

TEST(TimestampOutcome, NotesAndAssurance) {
  // in is filled by position: verdict, sub-indication, note, revocation status, then the flags in
  // the order in which the rows below first set them. reported is empty when there is no
  // timestamp, and poe is handed over separately from it.
  struct Case {
    const char* name;
    v::TimestampOutcomeInput in;
    std::optional<S> reported;
    bool poe;
    v::VerdictTr verdict;
    v::SubIndication sub;
    v::Assurance assurance;
    std::optional<std::string> note;
  };
  using V = v::VerdictTr;
  using A = v::Assurance;
  using R = v::RevocationStatus;
  const std::string untrusted = "Zaman damgası geçerli ancak zaman damgası hizmet sağlayıcısı güvenilen listede değil";
  // A broken timestamp turns a valid verdict into Dogrulanamadi with NoPoe even where poe is true,
  // but leaves an earlier failure as it was. Added text depends on the note before it: a space
  // follows a full stop, a semicolon follows other text, while the sentence on intermediates
  // replaces the full stop, so "Tamam." becomes "Tamam;". RevokedAfterPoe reaches Full only with a
  // proof of existence.
  const Case cases[] = {
      {"good, trusted", {V::Gecerli, v::SubIndication::None, std::nullopt, R::Good}, S::Trusted, true, V::Gecerli,
       v::SubIndication::None, A::Full, std::nullopt},
      {"untrusted authority after a note", {V::Gecerli, v::SubIndication::None, "İmza geçerli.", R::NotChecked},
       S::IntegrityValidUntrustedAuthority, false, V::Gecerli, v::SubIndication::None, A::RevocationUnchecked,
       "İmza geçerli. " + untrusted},
      {"broken turns valid into unverifiable", {V::Gecerli, v::SubIndication::None, "x", R::Good}, S::Broken, true,
       V::Dogrulanamadi, v::SubIndication::NoPoe, A::NotPassing,
       "x; Zaman damgası geçersiz olduğu için dikkate alınmadı; imzalama zamanı doğrulanamıyor"},
      {"broken keeps a failure", {V::Gecersiz, v::SubIndication::HashFailure, std::nullopt, R::Good}, S::Broken, true,
       V::Gecersiz, v::SubIndication::HashFailure, A::NotPassing,
       "Zaman damgası geçersiz olduğu için dikkate alınmadı; imzalama zamanı doğrulanamıyor"},
      {"revoked after proof", {V::Gecerli, v::SubIndication::None, std::nullopt, R::RevokedAfterPoe}, S::Trusted, true,
       V::Gecerli, v::SubIndication::None, A::Full, std::nullopt},
      {"revoked after, no proof", {V::Gecerli, v::SubIndication::None, std::nullopt, R::RevokedAfterPoe}, std::nullopt,
       false, V::Gecerli, v::SubIndication::None, A::RevocationUnchecked, std::nullopt},
      {"suspended after signing", {V::Gecerli, v::SubIndication::None, std::nullopt, R::OnHold, true}, std::nullopt,
       false, V::Gecerli, v::SubIndication::None, A::RevocationUnchecked, "Sertifika imzadan sonra askıya alınmış."},
      {"limited", {V::Gecerli, v::SubIndication::None, std::nullopt, R::Good, false, true}, S::Trusted, true,
       V::Gecerli, v::SubIndication::None, A::RevocationUnchecked, std::nullopt},
      {"intermediates unchecked", {V::Gecerli, v::SubIndication::None, "Tamam.", R::Good, false, false, true},
       S::Trusted, true, V::Gecerli, v::SubIndication::None, A::RevocationUnchecked,
       "Tamam; sertifika zincirindeki ara sertifikaların (sertifika hizmet sağlayıcısının alt sertifikaları) iptal "
       "durumu ise denetlenmedi."},
      {"intermediates without answer", {V::Gecerli, v::SubIndication::None, std::nullopt, R::Good, false, false, true, true},
       std::nullopt, false, V::Gecerli, v::SubIndication::None, A::RevocationUnchecked,
       "sertifika zincirindeki ara sertifikaların (sertifika hizmet sağlayıcısının alt sertifikaları) iptal durumu "
       "ise iptal bilgisini yayımlayan sunucudan yanıt alınamadığı için denetlenemedi."},
      {"online query", {V::Dogrulanamadi, v::SubIndication::NoPoe, std::nullopt, R::Unknown, false, false, false, false, true},
       S::Unverifiable, false, V::Dogrulanamadi, v::SubIndication::NoPoe, A::NotPassing,
       "Zaman damgası bütünlüğü doğrulanamadı; Bu sonuç sorgu anındaki durumu gösterir; sunucu yanıtı raporda saklanmaz."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<v::TimestampInfo> reported;
    if (c.reported) reported = ts(*c.reported);
    const auto out = v::timestamp_outcome_text(c.in, reported, c.poe);
    EXPECT_EQ(out.verdict, c.verdict);
    // The two enums are compared by number, so the enumerators used here have to keep matching
    // values.
    EXPECT_EQ(static_cast<int>(out.indication), static_cast<int>(c.verdict));
    EXPECT_EQ(out.sub_indication, c.sub);
    EXPECT_EQ(out.assurance, c.assurance);
    EXPECT_EQ(out.note, c.note);
  }
  // The revoked-authority sentence is not repeated.
  const std::string revoked =
      "Zaman damgası hizmet sağlayıcısının sertifikası (veya zincirindeki bir üst sertifika) iptal edilmiş; zaman "
      "damgası imzalama zamanı kanıtı olarak dikkate alınmadı.";
  // The input note already holds the sentence that AuthorityRevoked would add, so the note must
  // come back unchanged.
  const auto once = v::timestamp_outcome_text({V::Gecerli, v::SubIndication::None, revoked, R::Good},
                                              ts(S::AuthorityRevoked), false);
  EXPECT_EQ(once.note, revoked);
}

}  // namespace
