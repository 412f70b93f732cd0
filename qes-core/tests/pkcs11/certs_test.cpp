/*
 * Checks the listing of certificates on PKCS#11 tokens against independent witnesses. On real
 * SoftHSM2 tokens, the result of pkcs11_list_certs is compared with what pkcs11-tool and openssl
 * print for the same objects, and a logging module placed in between shows which calls were made.
 * A scripted fault module then supplies failures and odd data, and its counters show that sessions
 * and searches are closed again. The scans share one path: a module file is opened and loaded by
 * load_or_die, and the loaded module is handed to the listing. The last test checks the token
 * clock format by itself.
 */
#include "pkcs11/certs.h"

#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "app_dirs/digest.h"
#include "pkcs11/module_file.h"
#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"
#include "util/hex.h"

namespace dravik_qes_core::pkcs11 {
namespace {

namespace fs = std::filesystem;
using pkcs11::Pkcs11Error;
using pkcs11::TokenWorkerError;

// Leak checking off for one scope (third-party modules' own allocations).
struct LeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
  // Disabling and enabling must stay paired, which the destructor ensures even when the scope is
  // left by an exception. In a build without AddressSanitizer the struct is empty and does
  // nothing.
  LeakCheckPause() { __lsan_disable(); }
  ~LeakCheckPause() { __lsan_enable(); }
#endif
};

// Failures are thrown because the ASSERT macros work only in functions that return void;
// GoogleTest reports the exception as a failure of the running test.
LoadedModule load_or_die(const fs::path& path) {
  auto file = open_module_file(path.string());
  if (!file) throw std::runtime_error("cannot open " + path.string());
  auto loaded = pkcs11_load_module(*file, std::nullopt);
  if (!loaded) throw std::runtime_error(pkcs11::token_worker_error_text(loaded.error()));
  return std::move(*loaded);
}

// Takes spaces and newlines off the end but only spaces off the front, which is enough for the
// padded values the tools print.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// What pkcs11-tool -O says: one entry per certificate object, label and CKA_ID.
struct ToolObject {
  std::string label;
  // Stays empty when the tool prints no ID line for the object, which is how a certificate without
  // CKA_ID appears.
  std::string id;
};
std::vector<ToolObject> tool_certificates(const std::string& label) {
  const std::string out = dravik_test::run_tool_checked(
      {"pkcs11-tool", "--module", dravik_test::kSoftHsmModule, "--token-label", label, "-O"});
  std::vector<ToolObject> objects;
  std::istringstream in(out);
  std::string line;
  // True while the lines belong to a certificate. The listing also contains keys, whose label and
  // ID lines look alike and must not overwrite those of the last certificate.
  bool in_cert = false;
  while (std::getline(in, line)) {
    if (line.rfind("Certificate Object", 0) == 0) {
      objects.push_back({});
      in_cert = true;
    } else if (!line.empty() && line[0] != ' ') {
      // A line that starts without a space opens an object of another kind, so the indented lines
      // after it are ignored until the next certificate heading.
      in_cert = false;
    } else if (in_cert && line.find("label:") != std::string::npos) {
      // The text is cut after the first colon only, so a label that contains colons itself is kept
      // whole.
      objects.back().label = trim(line.substr(line.find(':') + 1));
    } else if (in_cert && line.find("ID:") != std::string::npos) {
      objects.back().id = trim(line.substr(line.find(':') + 1));
    }
  }
  return objects;
}

// What pkcs11-tool -L says about the token with this label.
std::map<std::string, std::string> tool_token(const std::string& label) {
  const std::string out =
      dravik_test::run_tool_checked({"pkcs11-tool", "--module", dravik_test::kSoftHsmModule, "-L"});
  // `current` collects the fields of the slot being read, and `found` keeps those of the slot
  // whose token label matches. If no slot matches, the result is an empty map, which the caller
  // has to check.
  std::map<std::string, std::string> found;
  std::map<std::string, std::string> current;
  std::istringstream in(out);
  std::string line;
  auto flush = [&] {
    // The label is known only after the slot's lines have been read, so the decision waits until
    // the slot is complete.
    if (current["token label"] == label) found = current;
    current.clear();
  };
  while (std::getline(in, line)) {
    if (line.rfind("Slot ", 0) == 0) {
      flush();
      // Takes the text between the parentheses, so a heading such as "Slot 0 (0x1f): ..." gives
      // "0x1f". The test formats its own slot number in the same hexadecimal form.
      current["slot"] = line.substr(line.find('(') + 1, line.find(')') - line.find('(') - 1);
    }
    const auto colon = line.find(':');
    if (line.rfind("  ", 0) == 0 && colon != std::string::npos) {
      current[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
  }
  // No further "Slot" heading follows the last slot, so without this call its fields would be
  // lost.
  flush();
  return found;
}

// What openssl x509 says about a DER file.
struct OpensslView {
  std::string thumbprint, subject, issuer, not_before, not_after;
};
// The options bring openssl's output into the form the scan uses. RFC2253 prints names in reverse
// order, and -esc_msb switches off the escaping of bytes above 127, so that Turkish letters stay
// readable UTF-8.
OpensslView openssl_view(const fs::path& der) {
  const std::string out = dravik_test::run_tool_checked(
      {"openssl", "x509", "-inform", "DER", "-in", der.string(), "-noout", "-fingerprint", "-sha256", "-subject",
       "-issuer", "-nameopt", "RFC2253,-esc_msb", "-startdate", "-enddate", "-dateopt", "iso_8601"});
  OpensslView v;
  std::istringstream in(out);
  std::string line;
  auto iso = [](std::string t) {  // "2024-05-01 08:30:00Z" -> "2024-05-01T08:30:00Z"
    if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
    return t;
  };
  while (std::getline(in, line)) {
    // Splitting at the first equals sign keeps the others in the value: "subject=CN=Bir" gives the
    // key "subject" and the value "CN=Bir".
    const auto eq = line.find('=');
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "sha256 Fingerprint") {
      for (char c : value) {
        // Turns "AB:CD" into "abcd", the form of the scan's thumbprint. The cast to unsigned char
        // is needed because std::tolower is undefined for negative values other than EOF.
        if (c != ':') v.thumbprint += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    } else if (key == "subject") {
      v.subject = value;
    } else if (key == "issuer") {
      v.issuer = value;
    } else if (key == "notBefore") {
      v.not_before = iso(value);
    } else if (key == "notAfter") {
      v.not_after = iso(value);
    }
  }
  return v;
}

// Four certificates with different key types and one without an ID are listed, and every field is
// then checked against a tool that read the same token. The names include non-ASCII letters, a
// multi-valued part and characters that need escaping.
TEST(SoftHsmCertificates, EqualWhatTheToolsSay) {
  dravik_test::SoftHsmFixture hsm;
  hsm.init_token("Dravik Test");
  hsm.add_certificate("Dravik Test", dravik_test::TestKeyKind::Rsa2048, "01",
                      "/C=TR/O=Dravik Deneme A.Ş./CN=Çağrı Öztürk/serialNumber=12345678901");
  hsm.add_certificate("Dravik Test", dravik_test::TestKeyKind::P256, "0a1b",
                      "/C=TR/CN=Ayşe+serialNumber=TCKTR-98765432109/O=Örnek, \"Ltd\"");
  hsm.add_certificate("Dravik Test", dravik_test::TestKeyKind::P384, "ff00ff", "/CN=P-384 Kişi/OU=İmza");
  hsm.add_certificate("Dravik Test", dravik_test::TestKeyKind::P521, "04", "/CN=P-521 Kişi");
  // A certificate object without CKA_ID, and the first certificate once more.
  const auto extra = dravik_test::make_certificate(hsm.dir(), dravik_test::TestKeyKind::P256, "/CN=No Id", "noid");
  hsm.write_certificate("Dravik Test", extra.der_path, "", "noid");

  auto loaded = load_or_die(hsm.module_copy());
  auto scan = pkcs11_list_certs(loaded);
  ASSERT_TRUE(scan.has_value()) << pkcs11::token_worker_error_text(scan.error());

  const auto tool = tool_certificates("Dravik Test");
  ASSERT_EQ(scan->certs.size(), tool.size());
  ASSERT_EQ(scan->certs.size(), 5u);
  // SoftHSM2 also lists its free slot, whose uninitialised token opens no session.
  EXPECT_EQ(scan->slots_with_token, 2u);
  // The free slot is counted in both numbers: its token is present, so it is among the two, and
  // its session fails, so it is the one failure.
  EXPECT_EQ(scan->slots_failed, 1u);
  EXPECT_EQ(scan->token_info_unreadable, 0u);

  const auto token = tool_token("Dravik Test");
  ASSERT_FALSE(token.empty());
  std::vector<std::string> our_ids, tool_ids;
  // The order of the two listings is not compared, so the IDs are gathered here and sorted before
  // they are matched.
  for (const auto& t : tool) tool_ids.push_back(t.id);
  for (const auto& cert : scan->certs) {
    our_ids.push_back(util::hex_lower(std::span<const std::uint8_t>(cert.ckaid)));
    EXPECT_EQ(cert.token.label, "Dravik Test");
    EXPECT_EQ(cert.token.serial, token.at("serial num"));
    EXPECT_EQ(cert.token.manufacturer, token.at("token manufacturer"));
    EXPECT_EQ(cert.token.model, token.at("token model"));
    EXPECT_EQ(fmt::format("0x{:x}", cert.slot_id), token.at("slot"));
    EXPECT_FALSE(cert.token.reader.empty());

    // The DER as the token holds it, read back by pkcs11-tool, then judged by openssl.
    const auto it = std::find_if(tool.begin(), tool.end(), [&](const ToolObject& t) {
      // Objects are matched by CKA_ID, which works because the five IDs differ; the certificate
      // without one matches the single entry whose ID is empty.
      return t.id == util::hex_lower(std::span<const std::uint8_t>(cert.ckaid));
    });
    ASSERT_NE(it, tool.end());
    const fs::path read_back = hsm.dir() / ("read-" + it->label + ".der");
    dravik_test::run_tool_checked({"pkcs11-tool", "--module", dravik_test::kSoftHsmModule, "--token-label",
                                   "Dravik Test", "--read-object", "--type", "cert", "--label", it->label, "-o",
                                   read_back.string()});
    // Once the bytes are known to be equal, whatever openssl says about the file holds for the
    // scanned certificate too.
    EXPECT_EQ(cert.der, dravik_test::read_bytes(read_back));
    const OpensslView o = openssl_view(read_back);
    EXPECT_EQ(cert.thumbprint, o.thumbprint);
    EXPECT_EQ(cert.thumbprint, app_dirs::sha256_hex(std::span<const std::uint8_t>(cert.der)));
    EXPECT_EQ(cert.subject, o.subject);
    EXPECT_EQ(cert.issuer, o.issuer);
    EXPECT_EQ(cert.valid_from, o.not_before);
    EXPECT_EQ(cert.valid_to, o.not_after);
  }
  std::sort(our_ids.begin(), our_ids.end());
  std::sort(tool_ids.begin(), tool_ids.end());
  EXPECT_EQ(our_ids, tool_ids);
  // The fixed list guards against both sides being wrong in the same way. The empty ID sorts
  // first, and the IDs keep their leading zeros.
  EXPECT_EQ(our_ids, (std::vector<std::string>{"", "01", "04", "0a1b", "ff00ff"}));

  // Names as RFC 4514 wants them: reverse order, "+" inside a multi-valued RDN, escapes.
  const auto by_id = [&](const std::string& id) {
    return *std::find_if(scan->certs.begin(), scan->certs.end(), [&](const CertInfo& c) {
      return util::hex_lower(std::span<const std::uint8_t>(c.ckaid)) == id;
    });
  };
  EXPECT_EQ(by_id("01").subject, "serialNumber=12345678901,CN=Çağrı Öztürk,O=Dravik Deneme A.Ş.,C=TR");
  // The order is reversed inside the multi-valued part as well: it was requested as
  // CN+serialNumber and is printed as serialNumber+CN. The comma and the quotes of the
  // organisation name are each preceded by a backslash.
  EXPECT_EQ(by_id("0a1b").subject, "O=Örnek\\, \\\"Ltd\\\",serialNumber=TCKTR-98765432109+CN=Ayşe,C=TR");
}

TEST(SoftHsmCertificates, TwoTokens) {
  dravik_test::SoftHsmFixture hsm;
  hsm.init_token("Birinci");
  hsm.init_token("İkinci");
  hsm.add_certificate("Birinci", dravik_test::TestKeyKind::P256, "01", "/CN=Bir", false);
  hsm.add_certificate("İkinci", dravik_test::TestKeyKind::P256, "02", "/CN=İki", false);
  hsm.add_certificate("İkinci", dravik_test::TestKeyKind::P384, "03", "/CN=Üç", false);
  auto loaded = load_or_die(hsm.module_copy());
  auto scan = pkcs11_list_certs(loaded);
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(scan->certs.size(), 3u);
  // The module's slot order is its own; each token's certificates stay together.
  std::map<std::string, std::vector<const CertInfo*>> by_label;
  for (const auto& c : scan->certs) by_label[c.token.label].push_back(&c);
  ASSERT_EQ(by_label["Birinci"].size(), 1u);
  ASSERT_EQ(by_label["İkinci"].size(), 2u);
  // With Birinci first the neighbours to compare are entries 1 and 2, otherwise 0 and 1. If the
  // single certificate stood between the other two, entries 0 and 1 would carry different labels
  // and the check would fail.
  const bool birinci_first = scan->certs[0].token.label == "Birinci";
  EXPECT_EQ(scan->certs[birinci_first ? 1 : 0].token.label, scan->certs[birinci_first ? 2 : 1].token.label);
  EXPECT_EQ(by_label["İkinci"][0]->slot_id, by_label["İkinci"][1]->slot_id);
  // Slot number and serial must tell the tokens apart, while certificates of one token share their
  // slot.
  EXPECT_NE(by_label["Birinci"][0]->slot_id, by_label["İkinci"][0]->slot_id);
  EXPECT_NE(by_label["Birinci"][0]->token.serial, by_label["İkinci"][0]->token.serial);
  EXPECT_EQ(by_label["Birinci"][0]->subject, "CN=Bir");
  EXPECT_EQ(scan->slots_with_token, 3u);  // with the free slot
  EXPECT_EQ(scan->slots_failed, 1u);
}

// The calls the enumeration makes, as opensc's pkcs11-spy records them between
// this process and SoftHSM2: read-only sessions, no login, a certificate-only
// search that is always ended, and every session closed.
TEST(SoftHsmCertificates, CallTraceThroughPkcs11Spy) {
  const fs::path spy = "/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so";
  // The path is that of one Linux distribution layout, so on other systems the test is skipped and
  // not failed.
  if (!fs::exists(spy)) GTEST_SKIP() << "pkcs11-spy not installed";
  dravik_test::SoftHsmFixture hsm;
  hsm.init_token("Casus");
  // Eleven certificates are one more than a search batch holds, which forces a second
  // C_FindObjects call.
  for (int i = 0; i < 11; ++i) {
    hsm.add_certificate("Casus", dravik_test::TestKeyKind::P256, fmt::format("{:02x}", i), fmt::format("/CN=K{}", i),
                        false);
  }
  const fs::path log = hsm.dir() / "spy.log";
  // The spy takes the module it forwards to and the name of its log from these two variables, so
  // both must be set before it is loaded.
  dravik_test::ScopedEnv target("PKCS11SPY", hsm.module_copy().string());
  dravik_test::ScopedEnv output("PKCS11SPY_OUTPUT", log.string());
  const fs::path spy_copy = hsm.dir() / "spy-copy.so";
  fs::copy_file(spy, spy_copy);
  // Kept loaded to the end of the process, as a child keeps its module: the spy
  // frees nothing when it is unloaded.
  static auto* kept = new std::vector<LoadedModule>();
  // Starts out as an error, so that the check below cannot pass unless the scan really ran. It is
  // declared outside the inner block because the result is needed after leak checking is back on.
  std::expected<CertScan, TokenWorkerError> scan = std::unexpected(TokenWorkerError::NoTokenPresent{});
  {
    // The spy drops one small allocation of its own; that is not ours to report.
    [[maybe_unused]] LeakCheckPause pause;
    kept->push_back(load_or_die(spy_copy));
    scan = pkcs11_list_certs(kept->back());
  }
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->certs.size(), 11u);

  struct Call {
    std::string name;
    std::string body;
  };
  // The log is cut into calls: a numbered line such as "12: C_OpenSession" starts a new one, and
  // the lines after it become its body up to the next such line. Anything before the first call is
  // dropped.
  std::vector<Call> calls;
  std::istringstream in(dravik_test::read_file(log));
  std::string line;
  const std::regex head(R"(^\d+: (C_\w+)\s*$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, head)) calls.push_back({m[1], ""});
    else if (!calls.empty()) calls.back().body += line + "\n";
  }
  ASSERT_FALSE(calls.empty());
  std::map<std::string, int> count;
  int open_ok = 0;
  for (const auto& c : calls) {
    ++count[c.name];
    if (c.name == "C_GetSlotList") {
      EXPECT_NE(c.body.find("tokenPresent = 0x1"), std::string::npos) << c.body;
    }
    if (c.name == "C_OpenSession") {
      EXPECT_NE(c.body.find("[in] flags = 0x4\n"), std::string::npos) << c.body;  // CKF_SERIAL_SESSION only
      // Only sessions that were really opened need closing, so the successful ones are counted
      // here and compared with the number of C_CloseSession calls further down.
      open_ok += c.body.find("Returned:  0 CKR_OK") != std::string::npos ? 1 : 0;
    }
    if (c.name == "C_FindObjectsInit") {
      EXPECT_NE(c.body.find("CKA_CLASS"), std::string::npos) << c.body;
      EXPECT_NE(c.body.find("CKO_CERTIFICATE"), std::string::npos) << c.body;
    }
    if (c.name == "C_FindObjects") {
      // 0xa is 10, the size of a batch.
      EXPECT_NE(c.body.find("ulMaxObjectCount = 0xa"), std::string::npos) << c.body;
    }
  }
  // Looking up a name that never occurred gives 0 from the map, so an absent call is tested like
  // any other count.
  EXPECT_EQ(count["C_Login"], 0);
  EXPECT_EQ(count["C_Finalize"], 0);
  EXPECT_EQ(count["C_FindObjectsInit"], 1);  // one token; the free slot opens no session
  EXPECT_EQ(count["C_FindObjectsFinal"], 1);
  EXPECT_EQ(count["C_FindObjects"], 2);  // 10, then 1
  EXPECT_EQ(count["C_CloseSession"], open_ok);
  // The search ends before the objects' values are read and the session closes last.
  std::vector<std::string> order;
  for (const auto& c : calls) {
    if (c.name == "C_FindObjectsFinal" || c.name == "C_CloseSession" || c.name == "C_FindObjectsInit") {
      order.push_back(c.name);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"C_FindObjectsInit", "C_FindObjectsFinal", "C_CloseSession"}));
}

// Scenarios SoftHSM2 cannot produce, through the fault module.
class FaultCertificates : public testing::Test {
 protected:
  // Both certificates are made once per test and used by the scripts through their file paths; two
  // different subjects make it visible which one was listed.
  void SetUp() override {
    cert_ = dravik_test::make_certificate(dir_.path(), dravik_test::TestKeyKind::P256,
                                          "/C=TR/O=Kurum/CN=Ali Veli/serialNumber=12345678901", "c1");
    other_ = dravik_test::make_certificate(dir_.path(), dravik_test::TestKeyKind::P256, "/CN=Other", "c2");
  }

  // Each call builds and loads a fault module of its own from the script, so a test may scan
  // several times. The previous module is replaced, and the counters read afterwards are those of
  // the latest scan.
  std::expected<CertScan, TokenWorkerError> scan(const std::string& config) {
    module_ = std::make_unique<dravik_test::FaultModule>(dravik_test::make_fault_module(dir_.path(), config));
    loaded_ = load_or_die(module_->path);
    return pkcs11_list_certs(loaded_);
  }

  unsigned long calls(const char* fn) { return dravik_test::fault_calls(module_->path, fn); }

  // A piece of script that names the DER file; the tests add further words such as an ID to the
  // same line.
  std::string c1() const { return "der=" + cert_.der_path.string(); }
  std::string c2() const { return "der=" + other_.der_path.string(); }

  // Members are destroyed in reverse order, so the loaded module goes first and the directory that
  // holds its files goes last. Keep this order when adding members.
  dravik_test::TempDir dir_;
  dravik_test::TestCertificate cert_, other_;
  std::unique_ptr<dravik_test::FaultModule> module_;
  LoadedModule loaded_;
};

// A slot that refuses its session must not end the scan: slot 2 is still listed, and slot 1
// appears only in the counts.
TEST_F(FaultCertificates, FirstSlotRefusesItsSession) {
  auto r = scan("slot 1 label=A open_session=fail\ncert 1 " + c1() + " id=01\nslot 2 label=B serial=S2\ncert 2 " +
                c2() + " id=02\n");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->certs.size(), 1u);
  EXPECT_EQ(r->certs[0].slot_id, 2u);
  EXPECT_EQ(r->certs[0].token.label, "B");
  EXPECT_EQ(r->certs[0].token.serial, "S2");
  EXPECT_EQ(r->certs[0].token.manufacturer, "Dravik tests");
  EXPECT_EQ(r->certs[0].token.reader, "Fault Reader 2");
  EXPECT_EQ(r->slots_with_token, 2u);
  EXPECT_EQ(r->slots_failed, 1u);
  EXPECT_EQ(r->token_info_unreadable, 0u);
  // Opened sessions must be closed even when another slot has failed.
  EXPECT_EQ(dravik_test::fault_open_sessions(module_->path), 0u);
}

TEST_F(FaultCertificates, SearchBatchesOfTen) {
  std::string ten = "slot 1\n", nine = "slot 1\n";
  for (int i = 0; i < 10; ++i) ten += "cert 1 " + c1() + "\n";
  for (int i = 0; i < 9; ++i) nine += "cert 1 " + c1() + "\n";
  auto a = scan(ten);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->certs.size(), 10u);
  // A full batch of ten does not show whether more objects follow, so a second call is needed that
  // finds none. The nine certificates below leave the first batch short, and one call is enough.
  EXPECT_EQ(calls("C_FindObjects"), 2u);
  EXPECT_EQ(calls("C_FindObjectsFinal"), 1u);
  // The same certificate stored many times appears each time, with its own handle.
  EXPECT_EQ(a->certs[0].thumbprint, a->certs[9].thumbprint);
  EXPECT_NE(a->certs[0].object_handle, a->certs[9].object_handle);
  // The script gives no ID, which must come out as an empty value and not drop the certificate.
  EXPECT_TRUE(a->certs[0].ckaid.empty());

  auto b = scan(nine);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->certs.size(), 9u);
  EXPECT_EQ(calls("C_FindObjects"), 1u);
}

// A token that announces a clock but leaves its time blank is still listed with its label and
// serial. The price is a second C_GetTokenInfo call, which a valid time does not cause.
TEST_F(FaultCertificates, ClockWithBlankTimeIsReadRaw) {
  auto r = scan("slot 3 label=Saatli serial=77 clock_blank\ncert 3 " + c1() + " id=0102\n");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->certs.size(), 1u);
  EXPECT_EQ(r->certs[0].token.label, "Saatli");
  EXPECT_EQ(r->certs[0].token.serial, "77");
  EXPECT_EQ(r->certs[0].ckaid, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(r->token_info_unreadable, 0u);
  // Read once the ordinary way, once through the raw list.
  EXPECT_EQ(calls("C_GetTokenInfo"), 2u);

  auto valid_clock = scan("slot 3 label=Saatli clock=2024050108300000\ncert 3 " + c1() + "\n");
  ASSERT_TRUE(valid_clock.has_value());
  EXPECT_EQ(calls("C_GetTokenInfo"), 1u);
}

TEST_F(FaultCertificates, UnreadableTokenInfo) {
  auto r = scan("slot 1 token_info=fail:30\ncert 1 " + c1() + "\nslot 2 label=B\ncert 2 " + c2() + "\n");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->certs.size(), 1u);
  EXPECT_EQ(r->certs[0].slot_id, 2u);
  // This failure has a counter of its own: slot 1 does not count as a failed slot, because no
  // session was tried on it.
  EXPECT_EQ(r->token_info_unreadable, 1u);
  EXPECT_EQ(r->slots_failed, 0u);
  EXPECT_EQ(calls("C_OpenSession"), 1u);  // the unreadable slot is not walked
}

TEST_F(FaultCertificates, SkipsObjectsWithoutAUsableValue) {
  std::vector<std::uint8_t> trailing = cert_.der;
  // One byte after the end of a valid certificate is enough to make the value unusable, and so is
  // one byte missing at the end, as tried with the truncated copy.
  trailing.push_back(0);
  dravik_test::write_file(dir_ / "trailing.der", std::string(trailing.begin(), trailing.end()));
  dravik_test::write_file(dir_ / "garbage.der", "not a certificate");
  std::vector<std::uint8_t> truncated(cert_.der.begin(), cert_.der.end() - 1);
  dravik_test::write_file(dir_ / "truncated.der", std::string(truncated.begin(), truncated.end()));
  // Each object has its own ID, so the single ID that remains, 07, proves which of the seven was
  // kept. Leaving the others out is not a failure of the slot.
  auto r = scan("slot 1\ncert 1 " + c1() + " novalue id=01\ncert 1 " + c1() + " sensitive id=02\ncert 1 der=" +
                (dir_ / "trailing.der").string() + " id=03\ncert 1 der=" + (dir_ / "garbage.der").string() +
                " id=04\ncert 1 der=" + (dir_ / "truncated.der").string() + " id=05\ncert 1 der=" +
                (dir_ / "missing.der").string() + " id=06\ncert 1 " + c2() + " id=07\n");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->certs.size(), 1u);
  EXPECT_EQ(r->certs[0].ckaid, (std::vector<std::uint8_t>{7}));
  EXPECT_EQ(r->certs[0].der, other_.der);
  EXPECT_EQ(r->slots_failed, 0u);
}

TEST_F(FaultCertificates, FailedSearchEndsAndClosesTheSession) {
  auto r = scan("slot 1 find=fail\ncert 1 " + c1() + "\nslot 2\ncert 2 " + c2() + "\n");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->certs.size(), 1u);
  EXPECT_EQ(r->slots_failed, 1u);
  EXPECT_EQ(dravik_test::fault_open_sessions(module_->path), 0u);
  // The search on slot 1 was started before it failed, so it must be ended as well as its session
  // closed; slot 2 is then read as usual.
  EXPECT_EQ(dravik_test::fault_active_searches(module_->path), 0u);
}

// Without a slot list there is nothing to scan, so the whole call returns an error. An empty list,
// a failing call and a null function pointer must stay distinguishable, and the failing call keeps
// its return value and function name.
TEST_F(FaultCertificates, SlotListFailures) {
  auto none = scan("# no slots\n");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().is<TokenWorkerError::NoTokenPresent>());

  auto failing = scan("slot_list=fail\nslot 1\n");
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error(),
            TokenWorkerError(TokenWorkerError::Session{Pkcs11Error::call_failed(CKR_DEVICE_ERROR, "C_GetSlotList")}));

  auto missing = scan("slot_list=missing\nslot 1\n");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            TokenWorkerError(TokenWorkerError::Session{Pkcs11Error::of(Pkcs11Error::Kind::NullFunctionPointer)}));
}

TEST_F(FaultCertificates, CertificateFields) {
  // In the script "\s" stands for a space inside a value, so the label reads "Kart Adı". The slot
  // information is made unreadable here, which may cost the reader name but not the certificate.
  auto r = scan("slot 9 label=Kart\\sAdı serial=SN123 no_slot_info\ncert 9 " + c1() + " id=00\n");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->certs.size(), 1u);
  const CertInfo& c = r->certs[0];
  EXPECT_EQ(c.subject, "serialNumber=12345678901,CN=Ali Veli,O=Kurum,C=TR");
  // The test certificate is self-signed, so both names are the same.
  EXPECT_EQ(c.issuer, c.subject);
  // An ID of one zero byte is a real ID and must not be mistaken for an absent one.
  EXPECT_EQ(c.ckaid, (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(c.token.label, "Kart Adı");
  EXPECT_EQ(c.token.reader, "");  // slot information unreadable
  EXPECT_EQ(c.object_handle, 9001u);
  // The validity depends on when the certificate was made, so only its form is checked: UTC to the
  // second, ending in Z.
  EXPECT_TRUE(std::regex_match(c.valid_from, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

TEST(TokenClock, Validity) {
  auto valid = [](const char* s) {
    unsigned char t[16];
    // The clock field is 16 characters without a terminating NUL, so exactly 16 bytes are copied,
    // and each string passed in must be at least that long.
    std::memcpy(t, s, 16);
    return token_utc_time_valid(t);
  };
  // Year, month, day, hour, minute and second are followed by two zeros: 2024 05 01 08 30 00 00.
  EXPECT_TRUE(valid("2024050108300000"));
  EXPECT_TRUE(valid("2024022923595900"));
  EXPECT_FALSE(valid("2023022912000000"));  // no 29 February in 2023
  EXPECT_FALSE(valid("2024130108300000"));
  // Hours end at 23, so 24 is refused even with zero minutes and seconds.
  EXPECT_FALSE(valid("2024050124000000"));
  EXPECT_FALSE(valid("                "));
  // The date and time are complete here, but blanks in the last two places make the field invalid
  // all the same.
  EXPECT_FALSE(valid("20240501083000  "));
}

}  // namespace
}  // namespace dravik_qes_core::pkcs11
