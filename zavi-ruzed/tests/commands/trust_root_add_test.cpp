// trust_root_add and trust_root_approve through the command road with a scripted confirmation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "trust_store/legal_note_context.h"
#include "commands/trust_fixtures.h"
#include "commands/trust_root_add.h"
#include "commands/trust_roots.h"
#include "trust/anchors.h"
#include "trust/chain.h"
#include "trust_store/approved_list.h"
#include "trust_store/store_fixtures.h"
#include "util/base64.h"

namespace {

using namespace trust_test;
using dravik_zozo_derez::testsupport::read_text;
using dravik_zozo_derez::testsupport::ScratchHome;
using dravik_zozo_derez::testsupport::write_text;
namespace cmd = dravik_zozo_derez::commands;
namespace ts = dravik_zozo_derez::trust_store;
using Reply = dravik_test::FakeHost::ConfirmReply;

// Compared byte for byte as the last paragraph of the confirmation text, after one empty line and
// with no newline behind it.
const std::string kNotice =
    "Bu kök, bu bilgisayarda yapılan tüm imza doğrulamalarını ve zaman damgası güvenini etkiler. Yalnız kaynağından "
    "emin olduğunuz kökleri ekleyin.";

// Runs the two commands against a scratch home with a scripted dialog. The fixture does not create
// folder_: a test that needs it calls create_directories first, and others check that a refused or
// declined add leaves it absent.
class TrustRootAdd : public ::testing::Test {
 protected:
  // Sends the certificate as padded base64 and returns the {"ok", "value"} answer. Set
  // rig_.host.confirm_reply before calling, because it decides how the dialog ends.
  Value add(const Der& der) {
    Value args = Value::object();
    args["derB64"] = dravik_qes_core::util::base64_encode(der);
    return call(rig_, "trust_root_add", args.dump());
  }
  // Sends only a file name. The command looks the file up in the trusted-roots folder itself, so
  // the test must put it there beforehand.
  Value approve(const std::string& name) {
    Value args = Value::object();
    args["fileName"] = name;
    return call(rig_, "trust_root_approve", args.dump());
  }
  // Returns the list's raw text rather than parsed entries, so the tests also pin the spacing, the
  // order of the fields and the final newline.
  std::string list_text() { return read_text(ts::approved_list_path(folder_)); }
  // Prints one "success|thumbprint" line for each trust_root_added record. The trailing "|| true"
  // is needed because shell() fails the test on a non-zero status, and jq ends with one when no
  // audit log exists yet. Since lines are joined with a newline, comparing with a single line also
  // proves there is exactly one record.
  std::string audit_added() {
    return shell("jq -r 'select(.action == \"trust_root_added\") | \"\\(.success)|\\(.cert_thumbprint)\"' " +
                 q(home_.data_dir() / "audit.log") + " 2>/dev/null || true");
  }
  // Must stay above folder_, whose initializer reads home_.data_dir(); members are built in
  // declaration order.
  ScratchHome home_;
  fs::path folder_ = home_.data_dir() / "trusted-roots";
  kit::ShellRig rig_;
};

TEST_F(TrustRootAdd, ConfirmedAddStoresFileApprovalAndAuditRecord) {
  const Der root = make_root("Deneme Kök Sertifikası");
  rig_.host.confirm_reply = Reply::Confirm;
  Value a = add(root);
  ASSERT_EQ(a["ok"], true) << a.dump();
  // The blanks of the common name become "-", the Turkish letters stay, and the first 8 hex digits
  // of the certificate's digest follow, so roots with equal names get different files.
  const std::string name = "Deneme-Kök-Sertifikası-" + digest(root).substr(0, 8) + ".crt";
  const Value& info = a["value"];
  // Comparing the whole dump with the info built directly from the same certificate and name
  // covers every field of the answer, not only the two checked below.
  EXPECT_EQ(info.dump(), ts::trust_root_info_json(ts::trust_root_info_build(root, name)).dump());
  EXPECT_EQ(info["file_name"], name);
  EXPECT_EQ(info["subject_cn"], "Deneme Kök Sertifikası");
  // openssl reads the stored file as the same DER certificate.
  EXPECT_EQ(shell("openssl x509 -inform DER -in " + q(folder_ / name) + " -outform DER | sha256sum | cut -d' ' -f1"),
            digest(root));
  // One entry is the full digest, a space, the file name and a newline.
  EXPECT_EQ(list_text(), digest(root) + " " + name + "\n");
  EXPECT_EQ(audit_added(), "true|" + digest(root));
  // ASSERT, not EXPECT, because the next line indexes element 0.
  ASSERT_EQ(rig_.host.confirm_dialogs.size(), 1u);
  const auto& d = rig_.host.confirm_dialogs[0];
  EXPECT_EQ(d.parent, "main");
  EXPECT_EQ(d.title, "Güvenilen kök eklensin mi?");
  EXPECT_EQ(d.labels.confirm, "Evet, ekle");
  EXPECT_EQ(d.labels.decline, "Vazgeç");
  EXPECT_EQ(d.text, cmd::root_confirm_text(root));

  // Now trusted: a second add is refused before any dialog, and a leaf under the root chains to it.
  a = add(root);
  EXPECT_EQ(a["value"], "Bu sertifika zaten güvenilenler arasında.");
  // Still one dialog after two adds: the check for an existing root runs before the question is
  // asked.
  EXPECT_EQ(rig_.host.confirm_dialogs.size(), 1u);
  const auto snapshot = dravik_zozo_derez::trust_store::legal_note_trust_context();
  ASSERT_EQ(snapshot.extra_roots, std::vector<Der>{root});
  // Rebuilds the issuer by hand from the stored root. The subject has to equal the root's own
  // subject, and the key has to be the one that signed it, or the leaf below would not chain.
  kit::Issued issuer{.der = root, .key = shared_key(), .subject = {{"C", "TR"}, {"CN", "Deneme Kök Sertifikası"}}};
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const auto leaf = kit::issue(issuer, kit::CertSpec{.subject = {{"CN", "Kisi"}},
                                                     .not_before = now - 60,
                                                     .not_after = now + 86400,
                                                     .extensions = kit::leaf_extensions()});
  EXPECT_EQ(dravik_qes_core::trust::evaluate_cert_chain(leaf.der, {}, snapshot.anchors, snapshot.extra_roots,
                                                        snapshot.now),
            1);
}

TEST_F(TrustRootAdd, DeclinedOrDroppedDialogWritesNothing) {
  const Der root = make_root("Kok");
  // Declining is an ordinary outcome, ok with a null value, while a dropped dialog further down is
  // an error with a text.
  rig_.host.confirm_reply = Reply::Decline;
  Value a = add(root);
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(a["value"].is_null());
  rig_.host.confirm_reply = Reply::Drop;
  a = add(root);
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], "Onay penceresi beklenmedik şekilde kapandı");
  // Not even the folder appears, so it may be created only after the user has confirmed.
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_FALSE(fs::exists(ts::approved_list_path(folder_)));
  // Neither ending leaves a trust_root_added record, not even one with success false.
  EXPECT_EQ(audit_added(), "");
}

TEST_F(TrustRootAdd, RefusalsComeBeforeAnyDialog) {
  const Der root = make_root("Kok");
  std::string unpadded = dravik_qes_core::util::base64_encode(root);
  while (unpadded.back() == '=') unpadded.pop_back();
  // Either way the length stops being a multiple of 4. A 301-byte certificate encodes to 404
  // symbols with two "=", leaving 402; a 300-byte one encodes to 400 without any, cut here to 399.
  if (unpadded.size() % 4 == 0) unpadded.pop_back();  // no padding to drop: cut a symbol instead
  struct Case {
    std::string what;
    std::string der_b64;
    std::string reply;
  };
  const auto anchors = dravik_qes_core::trust::embedded_anchor_set();
  // Each case gets one step further than a plain decoding failure allows. The URL alphabet case
  // swaps two symbols for two others, so its length and padding stay right and just the alphabet
  // is wrong. The bytes 30 00 are an empty DER sequence, which decodes from base64 but is no
  // certificate. The anchor is a real certificate that is already trusted.
  const std::vector<Case> cases = {
      {"unpadded", unpadded, "Sertifika verisi çözülemedi. Yeniden deneyin."},
      {"URL alphabet", "-_" + dravik_qes_core::util::base64_encode(root).substr(2), "Sertifika verisi çözülemedi. Yeniden deneyin."},
      {"not a certificate", dravik_qes_core::util::base64_encode(Der{0x30, 0x00}), "Geçerli bir sertifika değil."},
      {"built-in anchor", dravik_qes_core::util::base64_encode(anchors.front()), "Bu sertifika zaten güvenilenler arasında."},
  };
  // With a confirming reply, a case that slipped past its check would go on to store a file, and
  // the folder check at the end would catch it.
  rig_.host.confirm_reply = Reply::Confirm;
  for (const auto& c : cases) {
    Value args = Value::object();
    args["derB64"] = c.der_b64;
    Value a = call(rig_, "trust_root_add", args.dump());
    EXPECT_EQ(a["ok"], false) << c.what;
    EXPECT_EQ(a["value"], c.reply) << c.what;
  }
  Value a = add(make_root("Kisi", false));
  // The first 40 bytes are plain ASCII, so the cut cannot split one of the Turkish letters that
  // come later in the message.
  EXPECT_EQ(a["value"].get<std::string>().substr(0, 40), "Bu sertifika, sertifika imzalamaya yetki");
  EXPECT_TRUE(rig_.host.confirm_dialogs.empty());
  EXPECT_FALSE(fs::exists(folder_));
}

TEST_F(TrustRootAdd, SixtyFourFilesAndSameNames) {
  fs::create_directories(folder_);
  const Der root = make_root("Dolu");
  const std::string name = cmd::root_file_name(root);
  // Creates f100.pem to f162.pem. Their content is no certificate, yet they count towards the
  // limit: files are counted by extension, not by what they hold.
  for (int i = 0; i < 63; ++i) write_text(folder_ / ("f" + std::to_string(100 + i) + ".pem"), "x");
  write_text(folder_ / "diger.cer", "not counted");
  write_text(folder_ / "not.txt", "not counted");
  rig_.host.confirm_reply = Reply::Confirm;
  // 63 root files: room for one more.
  Value a = add(root);
  ASSERT_EQ(a["ok"], true) << a.dump();
  // 64 now: another root is refused, the same one (same name, same certificate) replaces its file.
  a = add(make_root("Fazla"));
  EXPECT_EQ(a["value"], "En çok 64 ek kök sertifika dosyası tutulabilir. Önce kullanılmayan bir kökü kaldırın.");
  // Without its approval the root is no longer trusted, so the add gets past the "already trusted"
  // check and meets the full folder with its own file in it. Replacing that file does not raise
  // the count of 64.
  fs::remove(ts::approved_list_path(folder_));
  a = add(root);
  EXPECT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(list_text(), digest(root) + " " + name + "\n");
  // A same-named file holding another certificate is never overwritten.
  fs::remove(ts::approved_list_path(folder_));
  // The name carries the digest of root, but the file now holds other bytes. The add must compare
  // contents and not rely on the name.
  write_der(folder_ / name, make_root("Baska"));
  const std::string before = read_text(folder_ / name);
  a = add(root);
  EXPECT_EQ(a["value"], "Sertifika kaydedilemedi. Disk iznini kontrol edin.");
  EXPECT_EQ(read_text(folder_ / name), before);
}

// Pins how a common name becomes a file name stem: outer blanks go first, then outer dots, inner
// blanks turn into "-", and other characters except letters, digits, "_", "-" and "." are dropped.
// A name with nothing left falls back to a fixed stem.
TEST(TrustRootStem, FromTheCommonName) {
  const std::string turkish80 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "çğ";
    return s;
  }();
  // The limit is 60 characters, not bytes: 120 bytes of two-byte letters survive whole, just as 70
  // times "x" is cut to 60.
  const std::string turkish60 = turkish80.substr(0, 120);  // 60 two-byte letters
  struct Case {
    std::string cn;
    std::string stem;
  };
  // Traced for "Kök (Test) / #1!": the brackets, slash, hash and exclamation mark vanish, and the
  // two blanks around the slash each leave a "-", giving "Kök-Test--1". Tabs and newlines are
  // dropped instead of becoming "-".
  const std::vector<Case> cases = {
      {"Deneme Kok", "Deneme-Kok"},
      {"  A  B  ", "A--B"},
      {"Kök (Test) / #1!", "Kök-Test--1"},
      {"..a.b..", "a.b"},
      {" . x . ", "-x-"},  // blanks are trimmed before the dots
      {"a_b-c.d", "a_b-c.d"},
      {"!!!", "kok-sertifika"},
      {"", "kok-sertifika"},
      {"...", "kok-sertifika"},
      {"Ünal ٣ 漢字", "Ünal-٣-漢字"},
      {"a\tb\nc", "abc"},
      {turkish80, turkish60},
      {std::string(70, 'x'), std::string(60, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(cmd::root_file_stem(c.cn), c.stem) << c.cn;
  // No common name at all.
  kit::CertSpec spec;
  // An organisation name alone does not stand in for the missing common name.
  spec.subject = {{"O", "Adsiz"}};
  spec.not_before = 0;
  spec.not_after = 4'000'000'000;
  spec.extensions = kit::ca_extensions();
  const Der nameless = kit::make_cert(spec, shared_key());
  EXPECT_EQ(cmd::root_file_name(nameless), "kok-sertifika-" + digest(nameless).substr(0, 8) + ".crt");
}

TEST(TrustRootConfirmText, ByteExact) {
  // 2030-03-17 17:46:40 UTC. A fixed time is passed in so that the warnings do not depend on the
  // day the test runs.
  const std::int64_t now = 1'900'000'000;
  kit::CertSpec spec;
  spec.subject = {{"CN", "Metin Kok"}};
  spec.not_before = now - 86400;
  spec.not_after = kit::utc(2034, 12, 31, 12);
  spec.extensions = kit::ca_extensions();
  const Der clean = kit::make_cert(spec, shared_key());
  EXPECT_EQ(cmd::root_confirm_text(clean, now), "SHA-256: " + digest(clean) +
                                                    "\nKonu: Metin Kok\nVeren: Metin Kok\nGeçerlilik bitişi: 2034-12-31\n\n" +
                                                    kNotice);
  // Expired and SHA-1 signed: two warning lines, then one empty line.
  kit::CertSpec old = spec;
  // Ten seconds before now still falls on 2030-03-17, the date expected in the text.
  old.not_after = now - 10;
  old.md = EVP_sha1();
  // RSA with 2048 bits is long enough to add no key length warning, so exactly the two intended
  // lines appear.
  const Der weak = kit::make_cert(old, kit::make_rsa_key(2048));
  EXPECT_EQ(cmd::root_confirm_text(weak, now),
            "SHA-256: " + digest(weak) + "\nKonu: Metin Kok\nVeren: Metin Kok\nGeçerlilik bitişi: 2030-03-17\n\n" +
                "Dikkat: Bu sertifikanın geçerlilik süresi dolmuş.\nDikkat: Bu sertifika SHA-1 ile imzalanmış.\n\n" +
                kNotice);
}

// Approval covers files put into the folder by hand. Refusals are checked first, then one
// approval, then an approved list that cannot be read.
TEST_F(TrustRootAdd, ApproveAFileOfTheFolder) {
  fs::create_directories(folder_);
  const Der root = make_root("Elle Konan");
  write_text(folder_ / "elle.pem", kit::to_pem(root));
  auto bundled = store_test::embedded_root_copy();
  ASSERT_TRUE(bundled);
  write_der(folder_ / "g2.crt", *bundled);
  write_der(folder_ / "kisi.crt", make_root("Kisi", false));
  struct Case {
    std::string name;
    std::string reply;
  };
  // A name with a path separator is refused for its form, even where the path would end in an
  // existing file name. A missing file shares its message with an already approved one.
  const std::vector<Case> refusals = {
      {"../elle.pem", "Geçersiz dosya adı."},
      {"a/elle.pem", "Geçersiz dosya adı."},
      {"yok.pem", "Sertifika bulunamadı ya da zaten onaylı."},
      {"g2.crt", "Bu sertifika zaten güvenilenler arasında."},
  };
  rig_.host.confirm_reply = Reply::Confirm;
  for (const auto& c : refusals) {
    Value a = approve(c.name);
    EXPECT_EQ(a["ok"], false) << c.name;
    EXPECT_EQ(a["value"], c.reply) << c.name;
  }
  EXPECT_EQ(approve("kisi.crt")["value"].get<std::string>().substr(0, 40), "Bu sertifika, sertifika imzalamaya yetki");
  EXPECT_TRUE(rig_.host.confirm_dialogs.empty());

  // Kept to show that approving records the file but does not rewrite it, for instance from PEM to
  // DER.
  const std::string pem_bytes = read_text(folder_ / "elle.pem");
  Value a = approve("elle.pem");
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"]["sha256"], digest(root)) << "the decoded certificate's digest, not the file's";
  EXPECT_EQ(a["value"]["file_name"], "elle.pem");
  EXPECT_EQ(list_text(), digest(root) + " elle.pem\n");
  EXPECT_EQ(read_text(folder_ / "elle.pem"), pem_bytes);
  EXPECT_EQ(audit_added(), "true|" + digest(root));
  a = approve("elle.pem");
  EXPECT_EQ(a["value"], "Sertifika bulunamadı ya da zaten onaylı.");

  // An approved list that exists but cannot be read is left as it is.
  const Der second = make_root("Ikinci");
  write_der(folder_ / "ikinci.crt", second);
  // Just newlines, so the content alone would mean an empty list, and the size is what makes it
  // unreadable. Treating it as empty would replace the list with a single new entry and lose
  // earlier approvals.
  const std::string big = std::string(70000, '\n');
  write_text(ts::approved_list_path(folder_), big);
  a = approve("ikinci.crt");
  EXPECT_EQ(a["value"], "Onay kaydedilemedi. Disk iznini kontrol edin.");
  EXPECT_EQ(list_text(), big);
  // An add needs the same list, so it fails too, with its own message.
  a = add(make_root("Ucuncu"));
  EXPECT_EQ(a["value"], "Sertifika kaydedilemedi. Disk iznini kontrol edin.");
  EXPECT_EQ(list_text(), big);
}

// A root whose common name holds ".." gets a name the later commands accept: it can be removed, and one placed by
// hand under such a name can be approved.
TEST_F(TrustRootAdd, DotsInTheCommonNameStayRemovableAndApprovable) {
  const Der root = make_root("Kok v1..2");
  rig_.host.confirm_reply = Reply::Confirm;
  Value a = add(root);
  ASSERT_EQ(a["ok"], true) << a.dump();
  const std::string name = "Kok-v1..2-" + digest(root).substr(0, 8) + ".crt";
  EXPECT_EQ(a["value"]["file_name"], name);
  ASSERT_TRUE(fs::exists(folder_ / name));
  // An empty optional means the file was removed; otherwise it holds the error text.
  EXPECT_EQ(cmd::trust_root_remove(name), std::nullopt);
  EXPECT_FALSE(fs::exists(folder_ / name));
  EXPECT_EQ(list_text(), "");

  const Der by_hand = make_root("Elle..Konan");
  // The two dots sit inside the name without a separator, which is allowed, whereas ".." as the
  // whole name is refused below.
  write_der(folder_ / "elle..konan.crt", by_hand);
  a = approve("elle..konan.crt");
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(list_text(), digest(by_hand) + " elle..konan.crt\n");
  EXPECT_EQ(cmd::trust_root_remove(".."), std::optional<std::string>("Geçersiz dosya adı."));
}

// Exercises the store functions directly, without dialogs, while eight threads change one approved
// list. An update that read the list, changed it and wrote it back without excluding the others
// would drop entries here.
TEST(TrustRootStore, EightThreadsLoseNoEntry) {
  ScratchHome home;
  const fs::path folder = home.data_dir() / "trusted-roots";
  constexpr int kThreads = 8;
  std::vector<std::vector<Der>> roots(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < 3; ++i) roots[t].push_back(make_root("Kok " + std::to_string(t) + "-" + std::to_string(i)));
  }
  // Each thread adds two roots, places a third by hand and approves it, then removes the first.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it. Everything else is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2; ++i) EXPECT_TRUE(cmd::trust_root_add_store({folder, roots[t][i]}));
      const std::string hand = "elle-" + std::to_string(t) + ".crt";
      write_der(folder / hand, roots[t][2]);
      auto checked = cmd::trust_root_approve_check_in(folder, hand);
      // Inside the lambda this ends just the current thread's steps; the other threads run on and
      // the final counts still get checked.
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_TRUE(cmd::trust_root_approve_store(*checked));
      EXPECT_FALSE(cmd::trust_root_remove_in(folder, cmd::root_file_name(roots[t][0])));
    });
  }
  for (auto& th : threads) th.join();
  const auto list = ts::read_approved_list(folder);
  // Each thread approves three roots and removes one, so 8 * 2 = 16 entries remain.
  EXPECT_EQ(list.size(), static_cast<std::size_t>(2 * kThreads));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_FALSE(list.contains(digest(roots[t][0]))) << t;
    EXPECT_EQ(list.at(digest(roots[t][1])), cmd::root_file_name(roots[t][1])) << t;
    EXPECT_EQ(list.at(digest(roots[t][2])), "elle-" + std::to_string(t) + ".crt") << t;
  }
}

}  // namespace
