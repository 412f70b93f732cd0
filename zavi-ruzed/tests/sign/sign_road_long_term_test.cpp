// sign_pdf at the long-term levels through the dispatcher, the real token worker and sealrunner: the signature
// timestamp and the archive timestamp from a direct authority on 127.0.0.1, the signer's CRL on 127.0.0.1, the
// host's save dialog. The signature passes the same checks as at B-T over its own revision, the long-term
// revisions follow it, and the verifier measures the level the command reports.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <ctime>

#include "dispatch/invoke_handler.h"
#include "pades/mapped_sign.h"
#include "sign/sign_road_rig.h"
#include "support/shell_rig.h"
#include "verify/dispatch.h"

namespace {

using namespace sign_road_test;
namespace v = dravik_qes_core::verify;
using Value = dravik_qes_core::json::Value;

class SignRoadLongTerm : public SignRoad {
 protected:
  SignRoadLongTerm() {
    shell_.context.server_origin = rig_.server.origin();
    shell_.context.server_ca_file = rig_.server.ca_file();
    shell_.state.manage("SessionManager", std::shared_ptr<auth::SessionManager>(session_.get(), [](auto*) {}));
    shell_.state.manage("TokenWorker", std::shared_ptr<wk::TokenWorker>(worker_.get(), [](auto*) {}));
    pdf_ = home_.path() / "belge.pdf";
    input_ = pdf_one_page();
    write_text(pdf_, input_);
  }

  // The page's request, as JSON, for `level` with a direct authority at `tsa_url`.
  Value request_json(const Der& cert, const std::string& level, const std::string& tsa_url,
                     std::optional<std::string> archive_url = std::nullopt) {
    Value req = Value::object();
    req["pdf_path"] = pdf_.string();
    req["field"] = *dravik_qes_core::json::parse_strict(
        R"({"page":0,"rect_fraction":{"x":0.1,"y":0.1,"w":0.3,"h":0.08},"page_geom":{"wm":595,"hm":842,"rotate":0,"llx":0,"lly":0}})");
    req["appearance"] = *dravik_qes_core::json::parse_strict(
        R"({"text_lines":[],"layout":"image-left","image_ratio":30,"border":true})");
    req["cert_thumbprint"] = dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(cert));
    req["level"] = level;
    req["pin"] = "1234";
    req["timestamp_source"] = Value::object({{"kind", "direct"}, {"url", tsa_url}, {"use_stored_credential", false}});
    if (archive_url) req["archive_tsa_url"] = *archive_url;
    return req;
  }

  // One sign_pdf call from the main window, saved to `out` by the host's dialog.
  Value call_sign(const Value& req, const fs::path& out) {
    shell_.host.save_answer = out.string();
    Value args = Value::object({{"request", req}, {"progress", "__CHANNEL__:7"}});
    auto id = shell_.send("main", "sign_pdf", args.dump());
    auto a = shell_.host.wait_answer(id, std::chrono::seconds(300));
    EXPECT_TRUE(a);
    return a ? *a : Value();
  }

  std::vector<std::string> progress_steps() {
    std::vector<std::string> steps;
    for (const auto& m : shell_.host.messages("main", "channel")) {
      if (m.contains("message") && m["message"].contains("step")) steps.push_back(m["message"]["step"].get<std::string>());
    }
    return steps;
  }

  // The signed file as it was before the long-term revisions: the bytes up to the end of the first signature
  // after the input. The B-T checks run on it.
  fs::path signature_revision(const std::string& signed_file) {
    const std::size_t at = signed_file.find("/ByteRange", input_.size());
    EXPECT_NE(at, std::string::npos);
    const std::size_t open = signed_file.find('[', at);
    const std::size_t close = signed_file.find(']', open);
    std::istringstream in(signed_file.substr(open + 1, close - open - 1));
    std::size_t a = 0, b = 0, c = 0, d = 0;
    in >> a >> b >> c >> d;
    EXPECT_LT(c + d, signed_file.size()) << "nothing follows the signature's revision";
    const fs::path part = home_.path() / "imza-revizyonu.pdf";
    write_text(part, signed_file.substr(0, c + d));
    return part;
  }

  // `openssl ts -verify` of the last document timestamp over the bytes it covers, against the approved root.
  void document_timestamp_verifies(const std::string& signed_file) {
    const LastSignature dts = last_signature(signed_file);
    ASSERT_FALSE(dts.cms.empty());
    const fs::path dir = home_.path() / "dts";
    fs::create_directories(dir);
    write_text(dir / "root.pem", kit::to_pem(root_.der));
    write_text(dir / "token.der", std::string(dts.cms.begin(), dts.cms.end()));
    write_text(dir / "covered.bin", dts.covered);
    auto ts = run_process({"/usr/bin/openssl", "ts", "-verify", "-data", (dir / "covered.bin").string(), "-in",
                           (dir / "token.der").string(), "-token_in", "-CAfile", (dir / "root.pem").string()},
                          environment_with(env_), std::chrono::seconds(60));
    EXPECT_NE(ts.out.find("Verification: OK"), std::string::npos) << ts.out << ts.err;
  }

  v::VerifyReport verified(const std::string& signed_file) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(signed_file.data());
    return v::verify_file_dispatch(std::span<const std::uint8_t>(data, signed_file.size()), std::nullopt, {root_.der},
                                   static_cast<std::int64_t>(std::time(nullptr)));
  }

  dravik_test::ShellRig shell_;
  fs::path pdf_;
  std::string input_;
};

TEST_F(SignRoadLongTerm, LongTermLevelsThroughTheDispatcher) {
  sign_in();
  kit::KitTsa tsa(tsa_identity());
  const std::string url = "http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts";

  struct Case {
    const char* level;
    const Der* cert;
    std::size_t tsa_requests;  // the signature timestamp, and the archive timestamp at B-LTA
    std::size_t signatures;    // in the verifier's report
  };
  for (const Case c : {Case{"B-LT", &rsa_, 1, 1}, Case{"B-LTA", &ec_, 2, 2}}) {
    SCOPED_TRACE(c.level);
    shell_.host.clear();
    const fs::path out = home_.path() / (std::string(c.level) + "-imzali.pdf");
    const std::size_t asked_before = tsa.requests().size();
    Value a = call_sign(request_json(*c.cert, c.level, url), out);
    ASSERT_EQ(a["ok"], true) << a.dump();
    ASSERT_EQ(a["value"]["status"], "signed") << a.dump();
    EXPECT_EQ(a["value"]["achieved_level"], c.level);
    EXPECT_TRUE(a["value"]["timestamp_degraded"].is_null()) << a.dump();
    EXPECT_EQ(a["value"]["gate_warning"], "Sertifikanız, bu bilgisayara sonradan eklenen bir kökle doğrulandı.");
    EXPECT_EQ(tsa.requests().size() - asked_before, c.tsa_requests);
    EXPECT_EQ(progress_steps(), (std::vector<std::string>{"document_check", "cert_revocation_check", "pin_and_sign",
                                                          "timestamp", "saving"}));

    // The signature's own revision is the B-T file and passes its checks; the input is a byte-exact prefix.
    const std::string signed_file = read_text(out);
    ASSERT_TRUE(signed_file.starts_with(input_));
    const fs::path bt = signature_revision(signed_file);
    check_tools(bt, input_);
    openssl_oracles(bt, true);

    // The whole file: the signature still valid over its revision, the store and, at B-LTA, the document
    // timestamp after it.
    auto qpdf = run_process({"/usr/bin/qpdf", "--check", out.string()}, environment_with(env_), std::chrono::seconds(60));
    EXPECT_EQ(qpdf.exit_code, std::optional<int>(0)) << qpdf.out << qpdf.err;
    EXPECT_NE(signed_file.find("/DSS", fs::file_size(bt)), std::string::npos);
    auto pdfsig = run_process({"/usr/bin/pdfsig", "-nocert", "-no-ocsp", out.string()}, environment_with(env_),
                              std::chrono::seconds(60));
    EXPECT_NE(pdfsig.out.find("Signature Validation: Signature is Valid."), std::string::npos) << pdfsig.out;
    EXPECT_NE(pdfsig.out.find("Not total document signed"), std::string::npos) << pdfsig.out;
    const std::size_t second = pdfsig.out.find("Signature #2");
    if (c.signatures == 2) {
      ASSERT_NE(second, std::string::npos) << pdfsig.out;
      // The document timestamp: the authority's name, over the whole file.
      EXPECT_NE(pdfsig.out.find("Signer Certificate Common Name: Deneme Zaman Damgası", second), std::string::npos)
          << pdfsig.out;
      EXPECT_NE(pdfsig.out.find("Total document signed", second), std::string::npos) << pdfsig.out;
      document_timestamp_verifies(signed_file);
    } else {
      EXPECT_EQ(second, std::string::npos) << pdfsig.out;
    }

    // The verifier, with the approved root as the only extra root, measures the level the command reports.
    const v::VerifyReport report = verified(signed_file);
    ASSERT_EQ(report.signatures.size(), c.signatures);
    const auto& s = report.signatures[0];
    EXPECT_EQ(s.verdict, v::VerdictTr::Gecerli) << s.note.value_or("");
    EXPECT_EQ(s.level, c.signatures == 2 ? v::SignatureLevel::BLTA : v::SignatureLevel::BLT);
    EXPECT_EQ(s.revocation_status, v::RevocationStatus::Good);
    EXPECT_EQ(s.revocation_source, v::RevocationSource::Embedded);
    EXPECT_EQ(s.assurance, v::Assurance::UserAnchor);
    // Only validation data follows the signature; at B-LTA the document timestamp covers it in turn.
    EXPECT_EQ(s.post_sign_revision, c.signatures == 2 ? v::PostSignRevision::None : v::PostSignRevision::LtvRevision);
    EXPECT_FALSE(s.modified_after_signing);
    if (c.signatures == 2) {
      const auto& dts = report.signatures[1];
      EXPECT_EQ(dts.kind, v::SignatureKind::DocTimeStamp);
      EXPECT_EQ(dts.verdict, v::VerdictTr::Gecerli) << dts.note.value_or("");
      EXPECT_TRUE(dts.trusted);
      EXPECT_EQ(dts.relation, v::SignatureRelation::SerialRevision);
    }
    EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==true and .pades_level==\"" + std::string(c.level) +
                          "\" and (has(\"error\")|not)"),
              1u);
    EXPECT_EQ(read_text(pdf_), input_);
    no_temporary_files(home_.path());
  }
}

// B-B and B-T through the same road; the B-T file replaces its own source when the user picks it.
TEST_F(SignRoadLongTerm, BbAndBtThroughTheDispatcher) {
  sign_in();
  kit::KitTsa tsa(tsa_identity());
  const std::string url = "http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts";
  struct Case {
    const char* level;
    const Der* cert;
    bool over_source;
  };
  for (const Case c : {Case{"B-B", &rsa_, false}, Case{"B-T", &ec_, true}}) {
    SCOPED_TRACE(c.level);
    shell_.host.clear();
    const std::string before = read_text(pdf_);
    const fs::path out = c.over_source ? pdf_ : home_.path() / (std::string(c.level) + "-imzali.pdf");
    const std::size_t asked_before = tsa.requests().size();
    Value a = call_sign(request_json(*c.cert, c.level, url), out);
    ASSERT_EQ(a["ok"], true) << a.dump();
    ASSERT_EQ(a["value"]["status"], "signed") << a.dump();
    EXPECT_EQ(a["value"]["achieved_level"], c.level);
    EXPECT_EQ(a["value"]["gate_warning"], "Sertifikanız, bu bilgisayara sonradan eklenen bir kökle doğrulandı.");
    const bool timestamped = std::string(c.level) == "B-T";
    EXPECT_EQ(tsa.requests().size() - asked_before, timestamped ? 1u : 0u);
    std::vector<std::string> steps = {"document_check", "cert_revocation_check", "pin_and_sign"};
    if (timestamped) steps.push_back("timestamp");
    steps.push_back("saving");
    EXPECT_EQ(progress_steps(), steps);
    check_tools(out, before);
    openssl_oracles(out, timestamped);
    const v::VerifyReport report = verified(read_text(out));
    ASSERT_EQ(report.signatures.size(), 1u);
    EXPECT_EQ(report.signatures[0].verdict, v::VerdictTr::Gecerli) << report.signatures[0].note.value_or("");
    EXPECT_EQ(report.signatures[0].level, timestamped ? v::SignatureLevel::BT : v::SignatureLevel::BB);
    EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==true and .pades_level==\"" + std::string(c.level) +
                          "\" and (has(\"error\")|not)"),
              1u);
    if (!c.over_source) { EXPECT_EQ(read_text(pdf_), before); }
    no_temporary_files(home_.path());
  }
}

// The long-term step never costs the signature: an archive authority that does not answer fails the step, and
// the file is saved as it was after its signature timestamp, with the notice and the code in the audit record.
TEST_F(SignRoadLongTerm, FailedLongTermStepKeepsTheTimestampedSignature) {
  sign_in();
  kit::KitTsa tsa(tsa_identity());
  const std::string url = "http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts";
  const fs::path out = home_.path() / "arsivsiz.pdf";
  Value a = call_sign(request_json(rsa_, "B-LTA", url, closed_origin_http()), out);
  ASSERT_EQ(a["ok"], true) << a.dump();
  ASSERT_EQ(a["value"]["status"], "signed") << a.dump();
  EXPECT_EQ(a["value"]["achieved_level"], "B-T") << a.dump();
  EXPECT_EQ(a["value"]["timestamp_degraded"],
            "Uzun dönem doğrulama bilgisi eklenemedi; belge zaman damgalı imza olarak korundu.");
  EXPECT_EQ(tsa.requests().size(), 1u);
  const std::string saved = read_text(out);
  EXPECT_EQ(saved.find("/DSS", input_.size()), std::string::npos);
  check_tools(out, input_);
  openssl_oracles(out, true);
  const v::VerifyReport report = verified(saved);
  ASSERT_EQ(report.signatures.size(), 1u);
  EXPECT_EQ(report.signatures[0].level, v::SignatureLevel::BT);
  EXPECT_EQ(report.signatures[0].verdict, v::VerdictTr::Gecerli) << report.signatures[0].note.value_or("");
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==true and .error==\"LTV_FAILED\" and .pades_level==\"B-T\""),
            1u);
  no_temporary_files(home_.path());
}

// What a card answers for `digest` (SHA-256) with an RSA key: PKCS#1 v1.5 over the DigestInfo.
std::vector<std::uint8_t> rsa_card_value(const kit::Key& key, std::span<const std::uint8_t> digest) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY_sign_init(ctx.get());
  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
  std::size_t len = 0;
  EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size());
  std::vector<std::uint8_t> out(len);
  EVP_PKEY_sign(ctx.get(), out.data(), &len, digest.data(), digest.size());
  out.resize(len);
  return out;
}

// Whatever the level, the signed revision passes the post-sign check before anything is saved. The revision
// here had one byte changed after its signed attributes were made (as a fault between the preparation and the
// finish would leave it), so its value verifies but no longer covers what is written: refused at B-T, at B-LT
// and B-LTA after their long-term revisions were added, and at B-T when missing revocation data leaves a
// partial store. The chosen file keeps what it held and nothing is left behind.
TEST_F(SignRoadLongTerm, EveryLevelChecksTheSignedRevisionBeforeSaving) {
  sign_in();
  kit::KitTsa tsa(tsa_identity());
  const std::string url = "http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts";
  const kit::Key key = kit::make_rsa_key(2048);
  const Der complete = add_signer("a3", key, "Tam Imzaci");
  // The same key under a certificate that names a CRL nobody serves: its long-term data stays incomplete.
  const Der incomplete = add_signer("a4", key, "Eksik Imzaci", "/sunulmayan.crl");
  struct Case {
    const char* name;
    std::uint8_t level;
    const Der* cert;
  };
  const Case cases[] = {
      {"B-T", 1, &complete}, {"B-LT", 2, &complete}, {"B-LTA", 3, &complete}, {"LTV incomplete", 2, &incomplete}};
  std::size_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = home_.path() / (std::string(c.name) + "-imzali.pdf");
    write_text(out, "onceki icerik");
    dravik_qes_core::pades::PlacementInput placement;
    placement.page = 0;
    placement.rect = {0.1, 0.1, 0.3, 0.08};
    placement.geom = {0, 0, 0, 595, 842};
    auto mapped = dravik_qes_core::pades::pades_prepare_mapped(pdf_, placement, {}, *c.cert, {root_.der},
                                                               {2026, 3, 5, 14, 7, 9, 3, 0, 0}, true);
    ASSERT_TRUE(mapped) << mapped.error().display();
    auto prepared = std::make_shared<dravik_qes_core::pades::MappedPrepared>(std::move(*mapped));
    std::string& revision = prepared->prepared.pdf;
    const std::size_t date = revision.find("(D:2026");
    ASSERT_NE(date, std::string::npos);
    revision[date + 5] = '3';  // D:2036…: the same length, a different signed byte
    const std::vector<std::uint8_t> value = rsa_card_value(key, prepared->prepared.signed_attrs_sha256);
    FinishInput in;
    in.pdf_path = pdf_.string();
    in.level = c.level;
    in.timestamp_source = TimestampSource{TimestampSource::Direct{url, false}};
    in.thumbprint = dravik_qes_core::app_dirs::sha256_hex(std::span<const std::uint8_t>(*c.cert));
    in.signer_cert = *c.cert;
    in.chain = {root_.der};
    SignServices services;
    services.rt = &rig_.runtime();
    services.session = session_.get();
    services.worker = worker_.get();
    services.api_origin = rig_.server.origin();
    services.api_ca_file = rig_.server.ca_file();
    services.progress = [](std::string_view) { return true; };
    services.save_dialog = [out](std::string, std::string) -> asio::awaitable<SaveAnswer> { co_return SaveAnswer{out.string()}; };
    auto result = rig_.run(sign_finalize(services, std::move(in), prepared, value));
    ASSERT_FALSE(result) << sign_pdf_result_json(*result).dump();
    EXPECT_NE(result.error().find("son denetimden geçemedi"), std::string::npos) << result.error();
    EXPECT_EQ(read_text(out), "onceki icerik");
    EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .success==false and .error==\"OZ_DENETIM_KRIPTO\""), ++refused);
  }
  EXPECT_GE(tsa.requests().size(), 4u) << "every level got as far as its timestamp";
  EXPECT_EQ(read_text(pdf_), input_);
  no_temporary_files(home_.path());
}

// The source changed while the save dialog was open: the long-term file is not written over it.
TEST_F(SignRoadLongTerm, SourceChangedBeforeTheLongTermFileIsSaved) {
  sign_in();
  kit::KitTsa tsa(tsa_identity());
  const std::string url = "http://127.0.0.1:" + std::to_string(tsa.port()) + "/ts";
  SignPdfRequest req = request(pdf_, rsa_, "B-LT");
  req.timestamp_source = TimestampSource{TimestampSource::Direct{url, false}};
  const std::string rewritten = input_ + "% bir satir daha\n";
  // The source itself as the target, rewritten by someone else while the dialog is open.
  Run run = sign(std::move(req), pdf_.string(), [&] { write_text(pdf_, rewritten); });
  ASSERT_FALSE(run.result) << sign_pdf_result_json(*run.result).dump();
  EXPECT_EQ(run.result.error(), "Belge açıldıktan sonra değişmiş. Lütfen dosyayı yeniden açıp tekrar imzalayın.");
  EXPECT_EQ(read_text(pdf_), rewritten);
  EXPECT_EQ(audit_count(".action==\"sign_pdf\" and .error==\"DOCUMENT_CHANGED\""), 1u);
  no_temporary_files(home_.path());
}

}  // namespace
