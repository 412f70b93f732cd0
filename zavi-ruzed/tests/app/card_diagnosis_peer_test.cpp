// The card-software and certificate steps over real modules: SoftHSM2 approved in the settings, listed by
// the built program's listing child through the token worker, compared with what pkcs11-tool and the
// openssl command say; an approved copy outside the system folders, which the child's gate refuses; and
// an approved 32-bit library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/run_checks.h"
#include "remedy/row_view.h"
#include "remedy/text_report.h"
#include "support/card_rig.h"

namespace {

namespace fs = std::filesystem;
namespace sk = dravik_sistem_kontrol;
using namespace dravik_zozo_derez::testsupport;
using sk::engine::CheckItemId;
using sk::engine::RemedyCode;
using sk::engine::StepStatus;

// Each test gets a fresh rig, so approvals and certificates do not carry over. A skip in SetUp
// also keeps the test body from running, which is why the bodies use `rig` without a null check.
class CardDiagnosisPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/lib/softhsm/libsofthsm2.so")) GTEST_SKIP() << "SoftHSM2 is not installed";
    rig = std::make_unique<CardRig>();
  }
  std::unique_ptr<CardRig> rig;
};

TEST_F(CardDiagnosisPeer, ApprovedSoftHsmWithASigningAndAnAuthenticationCertificate) {
  // The issuer's organisation holds an eleven-digit number and a mail address on purpose: the end
  // of the test checks that both are masked.
  const std::string issuer = "/C=TR/O=Deneme 12345678901 destek@ornek.com.tr/CN=Deneme ESHS";
  // The key usage sets the two certificates apart: nonRepudiation for signing, digitalSignature
  // for authentication. The module lists both, yet the readable-certificate row below must count
  // just one.
  rig->add_cert("imza", issuer, "/C=TR/CN=Imza Sahibi", "keyUsage=critical,nonRepudiation", "a1");
  rig->add_cert("kimlik", issuer, "/C=TR/CN=Kimlik", "keyUsage=critical,digitalSignature", "a2");
  // The end date is read from the signing certificate's own file, so the expected text follows the
  // generated certificate and needs no fixed date. The file is there only after add_cert has run.
  const std::string not_after = rig->tool({"/usr/bin/openssl", "x509", "-enddate", "-noout", "-inform", "DER", "-in",
                                           (rig->hsm_dir() / "imza.der").string()}).out;
  rig->approve(rig->softhsm());
  const std::string objects = rig->tool({"/usr/bin/pkcs11-tool", "--module", rig->softhsm(), "-O"}).out;
  std::size_t listed = 0;
  // Counts the certificate headings in the tool's output; moving on by one character after each
  // hit keeps the search from finding the same heading again.
  for (auto at = objects.find("Certificate Object"); at != std::string::npos;
       at = objects.find("Certificate Object", at + 1)) {
    ++listed;
  }
  ASSERT_EQ(listed, 2u) << objects;

  const auto run = rig->run_card_steps();
  const auto* installed = sk::engine::find_row(run, CheckItemId::DriverInstalled);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->status, StepStatus::Pass);
  EXPECT_EQ(installed->detail, "1 kart yazılımı bulundu: elle seçilen kart yazılımı.");
  EXPECT_EQ(installed->raw, "elle seçilen kart yazılımı (.so)");
  const auto* arch = sk::engine::find_row(run, CheckItemId::DriverArch);
  EXPECT_EQ(arch->status, StepStatus::Pass);
  EXPECT_EQ(arch->raw,
            "bilgisayar: 64-bit Linux; rosetta kurulu: hayır; elle seçilen kart yazılımı (.so): [x86_64] doğrudan");
  const auto* loads = sk::engine::find_row(run, CheckItemId::DriverLoads);
  EXPECT_EQ(loads->status, StepStatus::Pass);
  EXPECT_EQ(loads->detail, "1/1 kart yazılımı çalışıyor.");
  // The load step reports every certificate the module listed, so its number must equal the tool's
  // count and not the single signing certificate.
  EXPECT_EQ(loads->raw, "elle seçilen kart yazılımı (.so): yüklendi, " + std::to_string(listed) + " sertifika");
  const auto* readable = sk::engine::find_row(run, CheckItemId::CertReadable);
  EXPECT_EQ(readable->status, StepStatus::Pass);
  EXPECT_EQ(readable->raw, "zozo sertifikası: 1");
  const auto* validity = sk::engine::find_row(run, CheckItemId::CertValidity);
  EXPECT_EQ(validity->status, StepStatus::Pass);
  EXPECT_EQ(validity->detail, "Sertifikanızın süresi dolmamış. En yakın bitiş: Deneme 12345678901 destek@ornek.com.tr, " +
                                  plus3_date(not_after) + ".");

  // The organisation's number and address leave the check only masked: in the row and in the report.
  const sk::remedy::ProductPlaces places{"dravik.com", "api.dravik.com", "durum.dravik.com", "app.dravik.com",
                                         "destek@dravik.com"};
  // The step's own detail still holds the plain values, as the check above shows; masking happens
  // when the row view is built. The eleven digits become eleven asterisks and the address becomes
  // "<e-posta>".
  const auto row = sk::remedy::check_row_view(*validity, places);
  EXPECT_EQ(row.detail, "Sertifikanızın süresi dolmamış. En yakın bitiş: Deneme *********** <e-posta>, " +
                            plus3_date(not_after) + ".");
  const std::string report = sk::remedy::system_check_text_report(run, places);
  EXPECT_NE(report.find("Deneme *********** <e-posta>"), std::string::npos) << report;
  // Finding the masked text is not enough, since the plain values could still stand elsewhere in
  // the report, for instance in a raw line; these two checks search all of it.
  EXPECT_EQ(report.find("12345678901"), std::string::npos) << report;
  EXPECT_EQ(report.find("destek@ornek.com.tr"), std::string::npos) << report;
}

TEST_F(CardDiagnosisPeer, ApprovedCopyOutsideTheSystemFoldersIsRefusedByTheChild) {
  // The copy has the same bytes as the library that loads in the first test, so its place in the
  // rig's home folder is what makes the difference.
  const fs::path copy = rig->home().path() / "libsofthsm2.so";
  fs::copy_file(rig->softhsm(), copy);
  rig->approve(copy.string());
  const auto run = rig->run_card_steps();
  // The settings' pin lists it; the listing child's gate refuses it before loading.
  EXPECT_EQ(sk::engine::find_row(run, CheckItemId::DriverInstalled)->status, StepStatus::Pass);
  const auto* loads = sk::engine::find_row(run, CheckItemId::DriverLoads);
  ASSERT_TRUE(loads);
  // Being found and being loadable are separate rows: the installed step passes while this one
  // fails, and the child's exit code 6 appears in the raw text.
  EXPECT_EQ(loads->status, StepStatus::Fail);
  EXPECT_EQ(loads->remedy, RemedyCode::SurucuYuklenemedi);
  EXPECT_EQ(loads->detail, "Kart yazılımı bulundu ama çalıştırılamadı.");
  EXPECT_EQ(loads->raw, "elle seçilen kart yazılımı (.so): yüklenemedi: çıkış kodu 6");
  // Without a loaded module there are no certificates to read, so the following step is skipped
  // and not counted as a second failure.
  EXPECT_EQ(sk::engine::find_row(run, CheckItemId::CertReadable)->status, StepStatus::Skipped);
}

TEST_F(CardDiagnosisPeer, ApprovedI386LibraryIsOnly32Bit) {
  // The header of a 32-bit x86 shared object, padded to a page.
  std::string elf(4096, '\0');
  // The ELF magic is followed by class 1 for 32-bit, data encoding 1 for little-endian and
  // identification version 1.
  const unsigned char head[] = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0};
  elf.replace(0, sizeof head, reinterpret_cast<const char*>(head), sizeof head);
  // Type, machine and version are little-endian fields at offsets 16, 18 and 20. Setting the low
  // byte is enough because the string was filled with zeros.
  elf[16] = 3;  // ET_DYN
  elf[18] = 3;  // EM_386
  elf[20] = 1;  // EV_CURRENT
  const fs::path lib = rig->home().path() / "libeski32.so";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is approved.
  std::ofstream(lib, std::ios::binary) << elf;
  rig->approve(lib.string());
  const auto run = rig->run_card_steps();
  const auto* arch = sk::engine::find_row(run, CheckItemId::DriverArch);
  ASSERT_TRUE(arch);
  // The header alone settles the architecture: the file holds no code, and the load step is
  // skipped once this one has failed.
  EXPECT_EQ(arch->status, StepStatus::Fail);
  EXPECT_EQ(arch->remedy, RemedyCode::Surucu32Bit);
  EXPECT_EQ(arch->detail, "Kart yazılımının yalnız 32-bit sürümü var.");
  EXPECT_EQ(arch->raw, "bilgisayar: 64-bit Linux; rosetta kurulu: hayır; elle seçilen kart yazılımı (.so): [x86] yalnız 32-bit");
  EXPECT_EQ(sk::engine::find_row(run, CheckItemId::DriverLoads)->status, StepStatus::Skipped);
}

}  // namespace
