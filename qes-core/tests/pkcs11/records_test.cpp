/*
 * Pins the JSON and debug texts of certificate records, and what the JSON reader accepts. Most
 * tests start from one sample certificate, change the fields they care about, write it through a
 * string sink and compare the exact text or the record read back. The reader tests use handwritten
 * JSON instead, to reach inputs that the writer does not produce. The debug tests check that the
 * same record can be printed without its token texts or identity number.
 */
#include <gtest/gtest.h>

#include "pkcs11/record_debug.h"
#include "pkcs11/record_json.h"
#include "pkcs11/records.h"

namespace dravik_qes_core::pkcs11 {
namespace {

// The values are picked to exercise the writer: the issuer has quotes that need escaping, der has
// a byte above 127, and the subject carries an 11-digit number that the debug test looks for.
// Several tests spell these values out in their expected texts, so a change here must be carried
// over there.
CertInfo sample() {
  CertInfo c;
  c.thumbprint = std::string(64, 'a');
  c.subject = "CN=Ali Veli,serialNumber=12345678901,C=TR";
  c.issuer = "CN=Test \"CA\",C=TR";
  c.valid_from = "2024-05-01T08:30:00Z";
  c.valid_to = "2026-05-01T08:30:00Z";
  c.der = {0x30, 0x82, 0xFF};
  c.ckaid = {0x01, 0xA2};
  c.slot_id = 1;
  c.object_handle = 2;
  c.token = TokenIdentity{"Kart", "12345", "Maker", "Model", "Reader 0"};
  return c;
}

// EXPECT rather than ASSERT is used because ASSERT returns without a value, which a function
// returning a string does not allow. After a failed write the caller therefore still gets whatever
// text was collected.
std::string to_json(const std::vector<CertInfo>& certs) {
  std::string out;
  auto r = write_cert_list_json(certs, string_sink(out));
  EXPECT_TRUE(r.has_value());
  return out;
}

TEST(RecordJson, CertInfoBytes) {
  EXPECT_EQ(to_json({sample()}),
            "[{\"thumbprint\":\"" + std::string(64, 'a') +
                "\",\"subject\":\"CN=Ali Veli,serialNumber=12345678901,C=TR\",\"issuer\":\"CN=Test \\\"CA\\\",C=TR\","
                "\"valid_from\":\"2024-05-01T08:30:00Z\",\"valid_to\":\"2026-05-01T08:30:00Z\",\"der\":[48,130,255],"
                "\"ckaid\":[1,162],\"slot_id\":1,\"object_handle\":2,\"token\":{\"label\":\"Kart\",\"serial\":\"12345\","
                "\"manufacturer\":\"Maker\",\"model\":\"Model\",\"reader\":\"Reader 0\"}}]");
  // An empty list is still a complete JSON array, not empty text.
  EXPECT_EQ(to_json({}), "[]");
}

TEST(RecordJson, EmptyCkaidAndTokenLeftOut) {
  CertInfo c = sample();
  c.ckaid.clear();
  c.token = TokenIdentity{};
  c.der.clear();
  const std::string text = to_json({c});
  EXPECT_EQ(text.find("ckaid"), std::string::npos);
  // der stays as an empty array because the reader refuses a record without it. The match also
  // shows that nothing is left between der and slot_id, where ckaid would stand.
  EXPECT_NE(text.find("\"der\":[],\"slot_id\":1"), std::string::npos);
  EXPECT_NE(text.find("\"token\":{}"), std::string::npos);
  auto back = parse_cert_list_json(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  // The missing ckaid and the empty token object read back as empty values, so leaving them out
  // loses nothing.
  EXPECT_EQ(back->at(0), c);

  CertInfo zero = sample();
  // One zero byte is a real identifier. Only a ckaid with no bytes is left out, so the test must
  // be on length and not on content.
  zero.ckaid = {0};
  EXPECT_NE(to_json({zero}).find("\"ckaid\":[0]"), std::string::npos);
}

TEST(RecordJson, RoundTripWithNonAscii) {
  CertInfo c = sample();
  c.subject = "CN=Çağrı Öztürk,O=Şirket İmza\\, A.Ş.";
  c.token.label = "Kartım";
  // This is the largest unsigned 64-bit value. A reader that went through a double or a signed
  // integer would change or refuse it.
  c.slot_id = 18446744073709551615ull;
  auto back = parse_cert_list_json(to_json({c, sample()}));
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(back->at(0), c);
  EXPECT_EQ(back->at(1), sample());
}

TEST(RecordJson, ReaderRules) {
  // The text joined in each call is a temporary that lives until the full expression ends, so the
  // view stays valid during the parse.
  auto read = [](std::string_view text) { return parse_cert_list_json(text); };
  // Holds the five text fields without braces, so each case adds only the part it is about.
  const std::string base =
      "\"thumbprint\":\"t\",\"subject\":\"s\",\"issuer\":\"i\",\"valid_from\":\"f\",\"valid_to\":\"v\"";
  // Missing der or object_handle is refused even when everything else is there.
  auto no_der = read("[{" + base + ",\"slot_id\":1,\"object_handle\":2}]");
  ASSERT_FALSE(no_der.has_value());
  EXPECT_EQ(no_der.error(), "missing field `der`");
  auto no_handle = read("[{" + base + ",\"der\":[1],\"slot_id\":1}]");
  ASSERT_FALSE(no_handle.has_value());
  EXPECT_EQ(no_handle.error(), "missing field `object_handle`");
  // Unknown keys are skipped; no token means five empty texts.
  auto extra = read("[{" + base + ",\"der\":[1],\"slot_id\":1,\"object_handle\":2,\"note\":{\"x\":[1]}}]");
  ASSERT_TRUE(extra.has_value()) << extra.error();
  EXPECT_EQ(extra->at(0).token, TokenIdentity{});
  EXPECT_TRUE(extra->at(0).ckaid.empty());
  // A repeated key fails.
  EXPECT_FALSE(read("[{" + base + ",\"der\":[1],\"der\":[2],\"slot_id\":1,\"object_handle\":2}]").has_value());
  // The rule on repeated keys also holds inside the nested token object.
  EXPECT_FALSE(read("[{" + base + ",\"der\":[1],\"slot_id\":1,\"object_handle\":2,\"token\":{\"label\":\"a\","
                    "\"label\":\"b\"}}]")
                   .has_value());
  // Bad values.
  EXPECT_FALSE(read("[{" + base + ",\"der\":[256],\"slot_id\":1,\"object_handle\":2}]").has_value());
  // With 256 above, this covers both sides of the byte range 0 to 255.
  EXPECT_FALSE(read("[{" + base + ",\"der\":[-1],\"slot_id\":1,\"object_handle\":2}]").has_value());
  EXPECT_FALSE(read("[{" + base + ",\"der\":[1],\"slot_id\":-1,\"object_handle\":2}]").has_value());
  // Slot numbers must be whole and not negative; a fraction is refused rather than rounded.
  EXPECT_FALSE(read("[{" + base + ",\"der\":[1],\"slot_id\":1.5,\"object_handle\":2}]").has_value());
  EXPECT_FALSE(read("[{" + base + ",\"der\":[1],\"slot_id\":1,\"object_handle\":2,\"token\":[]}]").has_value());
  // Only white space may follow.
  EXPECT_TRUE(read("[] \n").has_value());
  // The first value is complete here, so the reader has to look past its end to refuse this.
  EXPECT_FALSE(read("[] x").has_value());
}

TEST(RecordJson, ProbeResult) {
  ProbeResult r{true, {sample()}};
  std::string out;
  ASSERT_TRUE(write_probe_result_json(r, string_sink(out)).has_value());
  EXPECT_TRUE(out.starts_with("{\"token_present\":true,\"certs\":[{\"thumbprint\":"));
  auto back = parse_probe_result_json(out);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, r);

  std::string empty;
  ASSERT_TRUE(write_probe_result_json(ProbeResult{}, string_sink(empty)).has_value());
  // A default result still writes both keys, since the reader treats either one as required.
  EXPECT_EQ(empty, "{\"token_present\":false,\"certs\":[]}");
  EXPECT_EQ(parse_probe_result_json(std::string_view("{\"certs\":[]}")).error(), "missing field `token_present`");
  EXPECT_EQ(parse_probe_result_json(std::string_view("{\"token_present\":false}")).error(), "missing field `certs`");
}

TEST(RecordJson, SinkFailureIsTheWriteError) {
  // Refuses every piece of text, so the writer's first output already fails.
  TextSink failing = [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("broken pipe"));
  };
  auto r = write_cert_list_json({sample()}, failing);
  ASSERT_FALSE(r.has_value());
  // The sink's own message reaches the caller unchanged, which lets it tell a broken output from
  // other failures.
  EXPECT_EQ(r.error(), "broken pipe");
}

TEST(RecordJson, CertViewList) {
  // The conversion supplies the derived fields: ckaid {0x01, 0xA2} becomes "01a2" and serial
  // "12345" becomes "2345". The common names and the exclusion are then set by hand.
  CertView v = cert_view_from_info(sample());
  v.subject_cn = "Ali Veli";
  v.issuer_cn = "Test CA";
  v.exclusion = "NO_QC_STATEMENTS";
  std::string out;
  ASSERT_TRUE(write_cert_view_list_json({v}, string_sink(out)).has_value());
  // Unset optional fields appear as null here, unlike the empty ckaid of a CertInfo, whose key
  // disappears.
  EXPECT_EQ(out, "[{\"thumbprint\":\"" + std::string(64, 'a') +
                     "\",\"subject_cn\":\"Ali Veli\",\"issuer_cn\":\"Test CA\",\"issuer_provider\":null,"
                     "\"stamp_legal_note\":false,\"subject\":\"CN=Ali Veli,serialNumber=12345678901,C=TR\","
                     "\"issuer\":\"CN=Test \\\"CA\\\",C=TR\",\"valid_from\":\"2024-05-01T08:30:00Z\","
                     "\"valid_to\":\"2026-05-01T08:30:00Z\",\"ckaid_hex\":\"01a2\",\"token_label\":\"Kart\","
                     "\"token_serial_last4\":\"2345\",\"reader_name\":\"Reader 0\",\"is_nes\":false,"
                     "\"exclusion\":\"NO_QC_STATEMENTS\",\"qc_limit_note\":null,\"show_5070_notice\":false}]");
}

TEST(Records, SerialLastFour) {
  EXPECT_EQ(token_serial_last4("1234567890"), "7890");
  EXPECT_EQ(token_serial_last4("12"), "12");
  EXPECT_EQ(token_serial_last4(""), "");
  // Each of these letters takes two bytes in UTF-8, so cutting by bytes would keep only the last
  // two letters.
  EXPECT_EQ(token_serial_last4("AB-ÇĞÜŞ"), "ÇĞÜŞ");  // characters, not bytes
}

TEST(RecordDebug, HidesTokenTextsAndIdentityNumbers) {
  CertInfo c = sample();
  // The debug text shows only the length of der, so 1432 bytes add one number to a log line.
  c.der.assign(1432, 0x30);
  // Clearing just the serial makes the two flags differ, which shows that each follows its own
  // field.
  c.token.serial.clear();
  const std::string text = cert_info_debug_fmt(c);
  EXPECT_TRUE(text.starts_with("CertInfo { thumbprint: \"" + std::string(64, 'a') + "\", subject: \"CN=Ali Veli,"));
  EXPECT_TRUE(text.ends_with("der_len: 1432, ckaid: \"01a2\", slot_id: 1, object_handle: 2, token: TokenIdentity { "
                             "has_label: true, has_serial: false } }"))
      << text;
  EXPECT_EQ(text.find("12345678901"), std::string::npos);  // the national id is masked
  // The mask keeps one asterisk per digit, and the attribute name stays readable.
  EXPECT_NE(text.find("serialNumber=***********"), std::string::npos);
  EXPECT_EQ(text.find("Kart"), std::string::npos);
  EXPECT_EQ(text.find("Reader 0"), std::string::npos);
  EXPECT_EQ(token_identity_debug_fmt(TokenIdentity{}), "TokenIdentity { has_label: false, has_serial: false }");
}

}  // namespace
}  // namespace dravik_qes_core::pkcs11
