// The post-sign self-check: a good signed output passes; the same output mutated once per fault gives exactly
// that fault's code. Document-timestamp and validation-data revisions are written here with the revision writers.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include <openssl/evp.h>

#include "asn1/der.h"
#include "cms/signed_data.h"
#include "incremental/document.h"
#include "incremental/object_text.h"
#include "incremental/revision.h"
#include "incremental/revision_objects.h"
#include "incremental/xref.h"
#include "pades/input_digests.h"
#include "pades/self_check.h"
#include "pades_test_support.h"

namespace {

using namespace dravik_qes_core;
namespace der = asn1::der;
using pades::SelfCheckCode;
using pades::SelfCheckKind;
using Bytes = std::vector<std::uint8_t>;

// Hashes `a` followed by `b` as one message, so a caller can digest two pieces with a gap between
// them without joining them first. With `b` left at its default the result is the digest of `a`
// alone.
Bytes sha256(std::string_view a, std::string_view b = {}) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  EVP_DigestUpdate(ctx, b.data(), b.size());
  Bytes out(32);
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

// An RFC 3161 token shell: a SignedData around a TSTInfo whose messageImprint is SHA-256 `hash`. The
// self-check reads only the imprint; the token's own signature is the business of the token verifier.
Bytes token_with_imprint(const Bytes& hash) {
  const Bytes alg = der::sequence({der::oid("2.16.840.1.101.3.4.2.1"), der::null_value()});
  const Bytes imprint = der::sequence({alg, der::octet_string(hash)});
  const Bytes tst = der::sequence({der::integer_from_content({1}), der::oid("1.2.3.4.1"), imprint,
                                   der::integer_from_content({7}), der::tlv(0x18, "20260305110709Z")});
  const Bytes encap = der::sequence({der::oid("1.2.840.113549.1.9.16.1.4"), der::tlv(0xA0, der::octet_string(tst))});
  const Bytes sd = der::sequence({der::integer_from_content({3}), der::tlv(0x31, Bytes{}), encap, der::tlv(0x31, Bytes{})});
  return der::sequence({der::oid("1.2.840.113549.1.7.2"), der::tlv(0xA0, sd)});
}

// Copies tag, length and content together, so an element taken from a parsed structure can be put
// back unchanged into a rebuilt one. Copying `content` alone would lose the header.
Bytes whole_of(const der::Tlv& t) { return Bytes(t.whole.begin(), t.whole.end()); }

// The CMS with `attr` appended as the unsigned attributes of its first SignerInfo.
Bytes with_unsigned_attr(const Bytes& cms, const Bytes& attr) {
  // The path down is the outer sequence, then the SignedData, then its last element (the signer
  // infos), then the first entry there. DER lengths sit in front of the content, so growing the
  // innermost element means building each enclosing one again, from the inside out.
  auto ci = der::whole_element(cms, 0x30);
  auto ci_parts = der::split_elements(ci->content);
  auto sd = der::whole_element((*ci_parts)[1].content, 0x30);
  auto sd_parts = der::split_elements(sd->content);
  auto infos = der::split_elements(sd_parts->back().content);
  auto si_parts = der::split_elements((*infos)[0].content);
  std::vector<Bytes> si;
  for (const auto& p : *si_parts) si.push_back(whole_of(p));
  // The attributes go after the existing parts and outside the signed ones, so the signature value
  // made earlier still holds.
  si.push_back(der::tlv(0xA1, attr));
  std::vector<Bytes> sd_out;
  // Copies all SignedData parts but the last, which the next step writes anew around the extended
  // SignerInfo. Only that first SignerInfo is carried over, so the helper suits a CMS with one
  // signer.
  for (std::size_t i = 0; i + 1 < sd_parts->size(); ++i) sd_out.push_back(whole_of((*sd_parts)[i]));
  sd_out.push_back(der::tlv(0x31, der::sequence(si)));
  return der::sequence({whole_of((*ci_parts)[0]), der::tlv(0xA0, der::sequence(sd_out))});
}

Bytes timestamp_attr(const Bytes& token) {
  return der::sequence({der::oid("1.2.840.113549.1.9.16.2.14"), der::tlv(0x31, token)});
}

// One signed or extended file together with what the check is told about it. Mutations may alter
// either side: the bytes in `pdf`, or the claims in `base` and `expect`.
struct Output {
  std::string pdf;
  incremental::SelfCheckBaseline base;
  pades::SelfCheckExpectation expect;
};

// Two optional hooks into sign(), told apart by when they run. `signed_attrs` runs before the card
// signature, so its change is covered by that signature; `cms` runs on the finished CMS, when the
// signature value already exists. A hook left empty is skipped.
struct CmsEdits {
  std::function<void(Bytes& signed_attrs)> signed_attrs;
  std::function<Bytes(const Bytes& cms)> cms;
};

// prepare → card signature → CMS (edited as asked) → embed, keeping what the finishing step hands the check.
Output sign(const std::string& input, const dravik_test::TestSigner& signer, const CmsEdits& edits = {}) {
  auto prepared = pades::pades_prepare(input, pades_test::invisible_placement(), pades_test::invisible_appearance(),
                                       signer.cert_der, {signer.ca_der}, pades_test::test_time(), false);
  if (!prepared) {
    ADD_FAILURE() << prepared.error().display();
    return {};
  }
  // The edit must come before the digest below is taken. Done later, the signature would no longer
  // match the attributes, and a test would see a cryptographic failure instead of the fault it
  // wants.
  if (edits.signed_attrs) edits.signed_attrs(prepared->signed_attrs);
  auto sig = dravik_test::sign_digest(signer.key.get(),
                                      x509::digest_for_key_kind(prepared->key_kind, prepared->signed_attrs));
  auto cms = pades::cms_build(*prepared, sig);
  if (!cms) {
    // This function returns a value, so the ASSERT macros, which return void, cannot be used here.
    // It records the failure and returns an empty Output, and callers stop on an empty `pdf`.
    ADD_FAILURE() << cms.error().display();
    return {};
  }
  if (edits.cms) *cms = edits.cms(*cms);
  auto out = pades::cms_embed(prepared->pdf, prepared->contents_offset, prepared->contents_len, *cms);
  if (!out) {
    ADD_FAILURE() << out.error().display();
    return {};
  }
  Output o;
  o.pdf = std::move(*out);
  o.base = prepared->baseline;
  o.expect.kind = SelfCheckKind::CadesSignature;
  o.expect.contents_offset = prepared->contents_offset;
  o.expect.contents_len = prepared->contents_len;
  // The expectation takes the CMS after the edit hook, the same bytes that were embedded. An
  // edited container therefore still equals the value in the file, and a later rule decides the
  // code.
  o.expect.container = *cms;
  o.expect.signer_cert_der = signer.cert_der;
  return o;
}

// Reduces the check's result to a code, with nullopt for a pass. An error of another kind also
// returns nullopt, but the test has already been marked as failed by then, so it cannot slip
// through as a pass.
std::optional<SelfCheckCode> run(const Output& o) {
  auto r = pades::pades_self_check(o.base, o.pdf, o.expect);
  if (r) return std::nullopt;
  const auto* failed = r.error().get_if<pades::PadesError::SelfCheckFailed>();
  if (failed == nullptr) {
    ADD_FAILURE() << "not a self-check failure: " << r.error().display();
    return std::nullopt;
  }
  return failed->code;
}

// Codes are compared as text so that a mismatch prints readable names, and a pass has a text of
// its own to compare with.
std::string code_text(std::optional<SelfCheckCode> c) {
  return c ? std::string(pades::self_check_code_name(*c)) : std::string("passes");
}

// Offset of the last occurrence of `needle` in the appended bytes; fails the test when there is none.
std::size_t appended(const Output& o, std::string_view needle) {
  // Searching from the end finds the newest copy of text that the input may hold too, such as
  // `/Fields` in an older catalog. A hit before `input_len` is refused, because changing it would
  // alter the input bytes and give a different code than the row means to provoke.
  const std::size_t at = o.pdf.rfind(needle);
  if (at == std::string::npos || at < o.base.input_len) {
    ADD_FAILURE() << "not in the appended bytes: " << needle;
    return o.pdf.size();
  }
  return at;
}

// Replaces exactly as many bytes as it writes, so the file length and every recorded offset stay
// valid and the mutation causes no side faults. Replacement texts must therefore be as long as
// what they replace.
void overwrite(Output& o, std::size_t at, std::string_view text) {
  ASSERT_LE(at + text.size(), o.pdf.size());
  o.pdf.replace(at, text.size(), text);
}

// Rewrites the ByteRange array in place, padded with spaces to its old length.
void set_byte_range(Output& o, std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  // The search text is 12 characters long, so `open` is the first byte after the bracket.
  const std::size_t open = appended(o, "/ByteRange [") + 12;
  const std::size_t close = o.pdf.find(']', open);
  std::string text = std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " + std::to_string(d);
  // This must come before the resize, which would otherwise cut a longer text short and write
  // wrong numbers without notice.
  ASSERT_LE(text.size(), close - open);
  text.resize(close - open, ' ');
  overwrite(o, open, text);
}

// The offset of the object header that holds the new /Contents value, and its cross-reference line.
std::size_t signature_dict_offset(const Output& o) {
  // Goes back from the value to the nearest object header, then to the start of that line. With
  // the header `12 0 obj` starting at 5000, the first search gives 5002, the second finds the
  // newline at 4999, and the result is 5000. This relies on generation 0 and on the header
  // starting its own line.
  const std::size_t obj = o.pdf.rfind(" 0 obj", o.expect.contents_offset);
  return o.pdf.rfind('\n', obj) + 1;
}
// Finds the entry by its exact text: offset 5000 becomes `0000005000 00000 n`. The result is the
// start of the entry, so adding 17 (ten digits, a space, five digits, a space) reaches the type
// letter that some mutations overwrite.
std::size_t xref_line_of(const Output& o, std::size_t offset) {
  char line[32];
  std::snprintf(line, sizeof line, "%010zu 00000 n", offset);
  return appended(o, line);
}

// Writes another container into the window (lower-case hex, zero padded) and expects it there.
void replace_container(Output& o, const Bytes& der) {
  std::string hex;
  char two[3];
  for (auto b : der) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  // The window length includes the two angle brackets, so two fewer digits fit between them.
  // Filling up with zeros overwrites all of the old value and keeps the file length.
  hex.resize(o.expect.contents_len - 2, '0');
  overwrite(o, o.expect.contents_offset + 1, hex);
  // The expectation is changed along with the file. Otherwise the comparison of value and
  // container would fail first and hide the imprint fault under test.
  o.expect.container = der;
}

// One row of a mutation table: `apply` breaks one thing in a fresh copy of a good output, and
// `expected` is the code that must follow, with nullopt for a pass.
struct Mutation {
  std::string name;
  std::function<void(Output&)> apply;
  std::optional<SelfCheckCode> expected;
};

TEST(PadesSelfCheck, GoodOutputPassesAndEachMutationGivesItsCode) {
  const auto signer = dravik_test::make_signer(dravik_test::TestKey::P256);
  const std::string input = dravik_test::acroform_pdf();
  const Output good = sign(input, signer);
  ASSERT_FALSE(good.pdf.empty());
  ASSERT_FALSE(good.base.input_fields.empty()) << "the fixture must have a form field of its own";
  const auto other = dravik_test::make_signer(dravik_test::TestKey::P256, "Başka Kişi");

  // Each row should break one rule and leave the others intact as far as it can, since the check
  // reports a single code. Where a number or word is changed, the lengths are mostly kept for that
  // reason.
  const std::vector<Mutation> table = {
      {"unchanged", [](Output&) {}, std::nullopt},
      {"output no longer than the input", [](Output& o) { o.pdf.resize(o.base.input_len); }, SelfCheckCode::Onek},
      {"input byte changed", [](Output& o) { o.pdf[20] ^= 0x01; }, SelfCheckCode::Onek},
      {"startxref into the input",
       [](Output& o) {
         // Skips the nine letters of the keyword and the newline after it, to land on the first
         // digit. The new number may have another length, but only the bytes after it move, so the
         // offsets of objects and of the section stay right.
         const std::size_t at = o.pdf.rfind("startxref") + 10;
         o.pdf.replace(at, o.pdf.find('\n', at) - at, std::to_string(o.base.prev_startxref));
       },
       SelfCheckCode::Xref},
      {"in-use entry offset inside the input",
       [](Output& o) { overwrite(o, xref_line_of(o, signature_dict_offset(o)), "0000000009"); }, SelfCheckCode::Xref},
      {"in-use entry not at its object header",
       [](Output& o) {
         char text[16];
         // One byte past the header, still written as ten digits, so the generation and the type
         // letter of the entry are untouched.
         std::snprintf(text, sizeof text, "%010zu", signature_dict_offset(o) + 1);
         overwrite(o, xref_line_of(o, signature_dict_offset(o)), text);
       },
       SelfCheckCode::Xref},
      {"entry type other than n or f",
       [](Output& o) { overwrite(o, xref_line_of(o, signature_dict_offset(o)) + 17, "x"); }, SelfCheckCode::Xref},
      {"no trailer line", [](Output& o) { overwrite(o, appended(o, "trailer"), "Trailer"); }, SelfCheckCode::Xref},
      {"Prev other than the input's startxref",
       [](Output& o) {
         const std::size_t at = appended(o, "/Prev ") + 6;
         // Changes the first digit only and keeps it a digit: 1234 becomes 2234, and 9120 becomes
         // 8120. The number is always different and always as long as before.
         o.pdf[at] = o.pdf[at] == '9' ? '8' : static_cast<char>(o.pdf[at] + 1);
       },
       SelfCheckCode::Xref},
      {"Prev missing", [](Output& o) { overwrite(o, appended(o, "/Prev "), "/Prex "); }, SelfCheckCode::Xref},
      {"Size below the minimum", [](Output& o) { o.base.min_size = 1000000; }, SelfCheckCode::Xref},
      {"signature dictionary not in the section",
       [](Output& o) { overwrite(o, xref_line_of(o, signature_dict_offset(o)) + 17, "f"); }, SelfCheckCode::Xref},
      {"second ByteRange key in the appended bytes", [](Output& o) { o.pdf += "%/ByteRange\n"; },
       SelfCheckCode::ZozoSayisi},
      {"Contents elsewhere than expected", [](Output& o) { o.expect.contents_offset += 2; }, SelfCheckCode::ZozoSayisi},
      {"Contents of another length", [](Output& o) { o.expect.contents_len -= 2; }, SelfCheckCode::ZozoSayisi},
      {"ByteRange not starting at 0",
       [](Output& o) {
         // `b` is the opening bracket of the value and `c` the byte after the closing one. With a
         // window of 100 bytes at 5000 the array becomes 1 4999 5100 and the rest: the first range
         // still ends at the window, and only its start is wrong.
         const std::uint64_t b = o.expect.contents_offset, c = b + o.expect.contents_len;
         set_byte_range(o, 1, b - 1, c, o.pdf.size() - c);
       },
       SelfCheckCode::ZozoSayisi},
      {"ByteRange gap not exactly the value",
       [](Output& o) {
         // The second range starts one byte late and is one byte shorter, so it still ends at the
         // end of the file. Only the gap is wrong, by one byte more than the value.
         const std::uint64_t b = o.expect.contents_offset, c = b + o.expect.contents_len + 1;
         set_byte_range(o, 0, b, c, o.pdf.size() - c);
       },
       SelfCheckCode::ZozoSayisi},
      {"no signature expected but one written", [](Output& o) { o.expect.kind = SelfCheckKind::NoSignature; },
       SelfCheckCode::ZozoSayisi},
      {"ByteRange one byte short of the end",
       [](Output& o) {
         // The start and the gap are right here, and only the last length is short. In a file of
         // 6000 bytes with `c` at 5100 it is 899 instead of 900, so the final byte is uncovered,
         // which has a code of its own.
         const std::uint64_t b = o.expect.contents_offset, c = b + o.expect.contents_len;
         set_byte_range(o, 0, b, c, o.pdf.size() - c - 1);
       },
       SelfCheckCode::Kapsam},
      {"upper-case hex value",
       [](Output& o) {
         // Takes the first hex letter after the opening bracket. Upper case decodes to the same
         // byte, so this row shows that the spelling itself is checked, not just the decoded
         // value.
         const std::size_t at = o.pdf.find_first_of("abcdef", o.expect.contents_offset + 1);
         o.pdf[at] = static_cast<char>(o.pdf[at] - 'a' + 'A');
       },
       SelfCheckCode::Icerik},
      {"padding other than 0",
       [](Output& o) { o.pdf[o.expect.contents_offset + o.expect.contents_len - 2] = '1'; }, SelfCheckCode::Icerik},
      {"value is not the container", [](Output& o) { o.expect.container[10] ^= 0x01; }, SelfCheckCode::Icerik},
      {"two SubFilter keys",
       [](Output& o) { overwrite(o, appended(o, "/Filter/Adobe.PPKLite"), "/SubFilter/Adobe.PPK "); },
       SelfCheckCode::Subfilter},
      {"SubFilter other than expected",
       [](Output& o) { overwrite(o, appended(o, "ETSI.CAdES.detached"), "ETSI.CAdES.detachex"); },
       SelfCheckCode::Subfilter},
      {"CAdES file checked as a document timestamp", [](Output& o) { o.expect.kind = SelfCheckKind::DocTimestamp; },
       SelfCheckCode::Subfilter},
      {"input field missing from Fields",
       [](Output& o) {
         const std::size_t at = o.pdf.find("7 0 R", appended(o, "/Fields"));
         // Raising the generation makes this a reference to a different object of the same text
         // length, so the input's field counts as missing although the array is still well formed.
         overwrite(o, at, "7 1 R");
       },
       SelfCheckCode::Alan},
      {"Fields token count not a multiple of three",
       [](Output& o) {
         const std::size_t at = o.pdf.find("7 0 R", appended(o, "/Fields"));
         // Position 4 is the `R` of `7 0 R`. Blanking it leaves a reference of two tokens, so an
         // array of two references has five tokens instead of six.
         overwrite(o, at + 4, " ");
       },
       SelfCheckCode::Alan},
      {"signature field not in Fields",
       [](Output& o) {
         const std::size_t fields = appended(o, "/Fields");
         // The last reference before the closing bracket is the new signature field, because it is
         // added behind the fields of the input.
         const std::size_t at = o.pdf.rfind(" 0 R", o.pdf.find(']', fields));
         overwrite(o, at, " 1 R");
       },
       SelfCheckCode::Alan},
      {"CMS by another certificate than expected",
       [&other](Output& o) { o.expect.signer_cert_der = other.cert_der; }, SelfCheckCode::Kripto},
      {"signed byte changed",
       [](Output& o) {
         // Lands on the first digit of the signing date in the signature dictionary. Swapping one
         // digit for another keeps the syntax and length valid, so only the digest over the signed
         // ranges can notice it.
         const std::size_t at = appended(o, "/M(D:") + 5;
         o.pdf[at] = o.pdf[at] == '1' ? '2' : '1';
       },
       SelfCheckCode::Kripto},
      {"timestamp expected but absent", [](Output& o) { o.expect.timestamp_expected = true; },
       SelfCheckCode::ZamanDamgasi},
  };
  for (const auto& m : table) {
    // Every row starts from its own copy, so no mutation carries over into the next.
    Output o = good;
    m.apply(o);
    EXPECT_EQ(code_text(run(o)), code_text(m.expected)) << m.name;
  }
}

// Every key kind signs with its own content digest; the check recomputes the ranges with the SignerInfo's.
TEST(PadesSelfCheck, EveryKeyKindPassesAndAForeignSignerFails) {
  const auto stranger = dravik_test::make_signer(dravik_test::TestKey::Rsa2048, "Başka Kişi");
  for (const auto kind : {dravik_test::TestKey::Rsa2048, dravik_test::TestKey::P256, dravik_test::TestKey::P384,
                          dravik_test::TestKey::P521}) {
    const auto signer = dravik_test::make_signer(kind);
    Output o = sign(dravik_test::rotated_page_pdf(), signer);
    ASSERT_FALSE(o.pdf.empty());
    EXPECT_EQ(code_text(run(o)), code_text(std::nullopt)) << static_cast<int>(kind);
    // Only the expected certificate changes. The file that has just passed must now fail, which
    // ties the failure to the signer's identity and not to the bytes.
    o.expect.signer_cert_der = stranger.cert_der;
    EXPECT_EQ(code_text(run(o)), code_text(SelfCheckCode::Kripto)) << static_cast<int>(kind);
  }
}

// Digest states over the output's input part, as the pass that read the input leaves them, stand for those
// bytes: with them every key kind passes; a state over other bytes decides the code (the input's digest, or
// the signed ranges' digest for a key whose content digest is not SHA-256); states over another length are
// not used, and the check reads the bytes itself.
TEST(PadesSelfCheck, InputPartStatesStandForTheInputBytes) {
  // The digest is started and fed but not finished, because what is kept is a running state, not a
  // final hash value.
  auto state_over = [](const EVP_MD* md, std::string_view bytes) {
    pades::MdCtxPtr ctx(EVP_MD_CTX_new());
    EXPECT_EQ(EVP_DigestInit_ex(ctx.get(), md, nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()), 1);
    return pades::keep_digest_state(ctx.get());
  };
  struct Kind {
    dravik_test::TestKey key;
    const EVP_MD* content;  // the content digest when it is not SHA-256
  };
  const Kind kinds[] = {{dravik_test::TestKey::Rsa2048, nullptr},
                        {dravik_test::TestKey::P256, nullptr},
                        {dravik_test::TestKey::P384, EVP_sha384()},
                        {dravik_test::TestKey::P521, EVP_sha512()}};
  for (const Kind& k : kinds) {
    const auto signer = dravik_test::make_signer(k.key);
    const Output o = sign(dravik_test::rotated_page_pdf(), signer);
    ASSERT_FALSE(o.pdf.empty());
    // The output begins with the unchanged input, so its first `input_len` bytes are the input
    // again.
    const std::string input = o.pdf.substr(0, static_cast<std::size_t>(o.base.input_len));
    std::string other = input;
    // One flipped bit at the same length, so the length test cannot tell these bytes from the real
    // input.
    other[other.size() / 2] ^= 0x01;
    // The length given is that of the input whichever bytes were hashed, so a wrong state is still
    // accepted for use. `content` stays unset for keys whose content digest is SHA-256.
    auto states = [&](std::string_view sha_over, std::string_view content_over) {
      pades::InputDigests d;
      d.len = o.base.input_len;
      d.sha256 = state_over(EVP_sha256(), sha_over);
      if (k.content != nullptr) d.content = state_over(k.content, content_over);
      return d;
    };
    // These states are wrong in content as well as in length. If the check used them it would
    // report a fault, so a pass proves that it left them aside and read the bytes itself.
    pades::InputDigests shorter = states(other, other);
    shorter.len -= 1;
    struct Row {
      const char* what;
      pades::InputDigests given;
      std::optional<SelfCheckCode> expected;
    };
    const Row rows[] = {
        {"states over the input", states(input, input), std::nullopt},
        {"SHA-256 state over other bytes", states(other, input), SelfCheckCode::Onek},
        {"content state over other bytes", states(input, other),
         k.content != nullptr ? std::optional(SelfCheckCode::Kripto) : std::nullopt},
        {"states over another length", shorter, std::nullopt},
    };
    for (const Row& r : rows) {
      // Calls the check directly because run() has no way to hand over the states.
      auto result = pades::pades_self_check(o.base, o.pdf, o.expect, &r.given);
      std::optional<SelfCheckCode> code;
      if (!result) {
        const auto* failed = result.error().get_if<pades::PadesError::SelfCheckFailed>();
        ASSERT_NE(failed, nullptr) << result.error().display();
        code = failed->code;
      }
      EXPECT_EQ(code_text(code), code_text(r.expected)) << r.what << ", key " << static_cast<int>(k.key);
    }
  }
}

TEST(PadesSelfCheck, SigningTimeAttributeIsRefusedThoughTheCryptographyHolds) {
  const auto signer = dravik_test::make_signer(dravik_test::TestKey::Rsa2048);
  CmsEdits edits;
  // Runs before signing, so the extra attribute is covered by a valid signature. The refusal can
  // then come only from the rule about the attribute itself.
  edits.signed_attrs = [](Bytes& attrs) {
    auto set = der::whole_element(attrs, 0x31);
    ASSERT_TRUE(set);
    std::vector<Bytes> items;
    const auto parts = der::split_elements(set->content);
    ASSERT_TRUE(parts);
    for (const auto& a : *parts) items.push_back(whole_of(a));
    items.push_back(der::sequence({der::oid("1.2.840.113549.1.9.5"), der::tlv(0x31, der::tlv(0x17, "260305110709Z"))}));
    attrs = *der::set_of(items);
  };
  const Output o = sign(dravik_test::one_page_pdf(), signer, edits);
  ASSERT_FALSE(o.pdf.empty());
  EXPECT_EQ(code_text(run(o)), code_text(SelfCheckCode::ZozoZamani));
}

// Covers a token that is wanted, unwanted or wrong. The case of a wanted but absent token is a row
// in the large mutation table above.
TEST(PadesSelfCheck, SignatureTimestampTokenMustBeThereExactlyWhenMeant) {
  const auto signer = dravik_test::make_signer(dravik_test::TestKey::P256);
  struct Row {
    std::string name;
    bool right_imprint;
    bool expected;
    std::optional<SelfCheckCode> code;
  };
  const std::vector<Row> rows = {
      {"token over the signature value, expected", true, true, std::nullopt},
      {"token present, not expected", true, false, SelfCheckCode::ZamanDamgasi},
      {"token over other bytes, expected", false, true, SelfCheckCode::ZamanDamgasi},
  };
  for (const auto& row : rows) {
    CmsEdits edits;
    // The token must cover the signature value, which exists only once the CMS is built, so it is
    // added through the later hook. The value is read from the parsed CMS and hashed.
    edits.cms = [&row](const Bytes& cms) {
      auto sd = cms::cms_parse_signed_data(cms);
      const Bytes& value = sd->signer_infos.front().signature;
      Bytes imprint = sha256(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
      // One flipped bit keeps the token well formed and the imprint at 32 bytes, so only the
      // comparison with the signature value can reject it.
      if (!row.right_imprint) imprint[0] ^= 0x01;
      return with_unsigned_attr(cms, timestamp_attr(token_with_imprint(imprint)));
    };
    Output o = sign(dravik_test::one_page_pdf(), signer, edits);
    ASSERT_FALSE(o.pdf.empty()) << row.name;
    o.expect.timestamp_expected = row.expected;
    EXPECT_EQ(code_text(run(o)), code_text(row.code)) << row.name;
  }
}

// A revision written here with the revision writers: a document timestamp (with a widget and the catalog
// re-written with /Fields), or validation data only (a new object and the catalog naming it).
Output write_revision(const std::string& input_text, SelfCheckKind kind) {
  Output o;
  auto doc = incremental::PdfDocument::parse(input_text);
  if (!doc) {
    ADD_FAILURE() << doc.error().text;
    return o;
  }
  auto base = incremental::revision_baseline(input_text, *doc);
  auto first = incremental::next_object_number(*doc);
  auto page = incremental::page_object_ref(*doc, 0);
  auto catalog = doc->object(base->root);
  if (!base || !first || !page || !catalog) {
    ADD_FAILURE() << "input not readable";
    return o;
  }
  o.base = *base;
  std::string out = input_text;
  // The first appended object has to start on its own line. The baseline was taken before this, so
  // the added newline counts as part of the revision.
  if (out.back() != '\n') out.push_back('\n');
  std::vector<incremental::XrefRecord> records;
  // Points into `catalog`, so the keys set through it below are in the catalog text written later.
  auto* cat = catalog->get_if<incremental::PdfDict>();
  std::uint32_t size = *first;
  if (kind == SelfCheckKind::DocTimestamp) {
    const std::uint32_t ts = *first, widget = *first + 1;
    // Each record takes the length of `out` just before its object is appended, which is the
    // offset where the object header will start. Recording after the append would point past the
    // object.
    records.push_back({ts, out.size()});
    out += incremental::doc_timestamp_dict_text(ts);
    records.push_back({widget, out.size()});
    out += incremental::widget_invisible_text(widget, ts, "Dravik_Signature_1", *page);
    // The catalog now holds the form inline: the input's fields, then the new one.
    incremental::PdfArray fields;
    for (const auto& f : base->input_fields) fields.items.emplace_back(f);
    fields.items.emplace_back(incremental::ObjectRef{widget, 0});
    incremental::PdfDict form;
    form.set("Fields", std::move(fields));
    form.set("SigFlags", std::int64_t{3});
    cat->set("AcroForm", form);
    // The size is the highest object number plus one. If the first free number is 12, the
    // timestamp is 12, the widget 13 and the size 14.
    size = widget + 1;
  } else {
    const std::uint32_t dss = *first;
    records.push_back({dss, out.size()});
    out += incremental::indirect_object_text(dss, incremental::PdfDict{});
    cat->set("DSS", incremental::ObjectRef{dss, 0});
    size = dss + 1;
  }
  // The catalog keeps its number and generation, so this entry replaces the input's copy and the
  // root reference in the new trailer stays the same.
  records.push_back({base->root.num, out.size(), base->root.gen});
  out += incremental::indirect_object_text(base->root, *catalog);
  const std::string root_text = std::to_string(base->root.num) + " " + std::to_string(base->root.gen) + " R";
  // Must be written last: it needs all records, and the current length of `out` is the offset of
  // the section itself, which the arguments take before anything is appended.
  out += incremental::incremental_xref_write(records, out.size(), size, root_text, incremental::trailer_info_text(*doc),
                                             incremental::trailer_id_text(*doc, base->input_sha256),
                                             base->prev_startxref);
  o.expect.kind = kind;
  if (kind == SelfCheckKind::DocTimestamp) {
    // Adding 10 lands on the opening bracket, not behind it, so the window from `open` to `close`
    // includes both brackets, as the check expects.
    const std::size_t open = out.rfind("/Contents <") + 10;
    const std::size_t close = out.find('>', open);
    auto br = incremental::byte_range_text(open, close + 1, out.size() - close - 1);
    EXPECT_TRUE(br.has_value());
    // The array lies inside the hashed bytes, so it must be patched before the imprint is taken.
    // The container goes into the excluded gap and can be embedded afterwards without changing the
    // hash.
    EXPECT_TRUE(incremental::byte_range_patch(out, *br, base->input_len).has_value());
    const Bytes token = token_with_imprint(sha256(std::string_view(out).substr(0, open), std::string_view(out).substr(close + 1)));
    auto embedded = pades::cms_embed(out, open, close - open + 1, token);
    EXPECT_TRUE(embedded.has_value());
    out = std::move(*embedded);
    o.expect.contents_offset = open;
    o.expect.contents_len = close - open + 1;
    o.expect.container = token;
  }
  o.pdf = std::move(out);
  return o;
}

TEST(PadesSelfCheck, DocumentTimestampRevision) {
  const Output good = write_revision(dravik_test::acroform_pdf(), SelfCheckKind::DocTimestamp);
  ASSERT_FALSE(good.pdf.empty());
  // No signer certificate is involved here. A changed byte in the covered ranges shows up as an
  // imprint mismatch, so it gives the timestamp code and not the cryptographic one used for a
  // signature.
  const std::vector<Mutation> table = {
      {"unchanged", [](Output&) {}, std::nullopt},
      {"imprint over other bytes",
       [](Output& o) { replace_container(o, token_with_imprint(Bytes(32, 0x11))); }, SelfCheckCode::ZamanDamgasi},
      {"a byte of the covered revision changed",
       [](Output& o) { overwrite(o, appended(o, "/Type/DocTimeStamp"), "/Type/DocTimeStamq"); },
       SelfCheckCode::ZamanDamgasi},
      {"token that is no timestamp", [](Output& o) { replace_container(o, Bytes{0x30, 0x00}); },
       SelfCheckCode::ZamanDamgasi},
      {"checked as a CAdES signature", [](Output& o) { o.expect.kind = SelfCheckKind::CadesSignature; },
       SelfCheckCode::Subfilter},
  };
  for (const auto& m : table) {
    Output o = good;
    m.apply(o);
    EXPECT_EQ(code_text(run(o)), code_text(m.expected)) << m.name;
  }
}

TEST(PadesSelfCheck, ValidationDataRevisionWithoutSignature) {
  const Output good = write_revision(dravik_test::acroform_pdf(), SelfCheckKind::NoSignature);
  ASSERT_FALSE(good.pdf.empty());
  // With no container to check, what remains is the structure: the rewritten catalog must still
  // carry the form of the input, and no signature may appear or be expected.
  const std::vector<Mutation> table = {
      {"unchanged", [](Output&) {}, std::nullopt},
      {"catalog without its AcroForm while the input has fields",
       [](Output& o) { overwrite(o, appended(o, "/AcroForm"), "/AcroForX"); }, SelfCheckCode::Alan},
      {"a stray ByteRange key", [](Output& o) { o.pdf += "%/ByteRange\n"; }, SelfCheckCode::ZozoSayisi},
      {"a signature expected", [](Output& o) { o.expect.kind = SelfCheckKind::CadesSignature; },
       SelfCheckCode::ZozoSayisi},
  };
  for (const auto& m : table) {
    Output o = good;
    m.apply(o);
    EXPECT_EQ(code_text(run(o)), code_text(m.expected)) << m.name;
  }
}

TEST(PadesSelfCheck, FailureTextNamesTheCode) {
  const auto signer = dravik_test::make_signer(dravik_test::TestKey::P256);
  Output o = sign(dravik_test::one_page_pdf(), signer);
  // The output has no timestamp, so this one expectation is enough to make a good file fail.
  o.expect.timestamp_expected = true;
  auto r = pades::pades_self_check(o.base, o.pdf, o.expect);
  ASSERT_FALSE(r.has_value());
  // Pins the exact wording, including the code string, so a renamed code or changed message fails
  // here.
  EXPECT_EQ(r.error().display(), "pades: output self-check failed (OZ_DENETIM_ZAMAN_DAMGASI)");
}

}  // namespace
