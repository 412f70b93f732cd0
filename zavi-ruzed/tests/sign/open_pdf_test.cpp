// open_pdf through the command road: the picked or named file, its pages as pdfinfo and qpdf see them,
// the open-time refusals, an encrypted file, and the cancelled dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "kit/fifo_trap.h"
#include "sign/open_pdf.h"
#include "support/one_page_pdf.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "support/shell_rig.h"
#include "util/base64.h"

namespace {

namespace fs = std::filesystem;
using Value = dravik_qes_core::json::Value;
using namespace dravik_zozo_derez::testsupport;

Value answer(dravik_test::ShellRig& rig, const std::string& args) {
  auto id = rig.send("main", "open_pdf", args);
  auto a = rig.host.wait_answer(id, std::chrono::seconds(120));
  EXPECT_TRUE(a);
  return a ? *a : Value();
}

std::string path_arg(const fs::path& p) { return Value{{"path", p.string()}}.dump(); }

TEST(OpenPdf, PagesMatchPdfinfoAndTheBytesComeBack) {
  ScratchHome home;
  dravik_test::ShellRig rig;
  const fs::path file = home.path() / "üç sayfa.pdf";
  const std::string pdf = pdf_of({"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /CropBox [10 20 310 420] "
                                     "/UserUnit 2 >>"});
  write_text(file, pdf);
  Value a = answer(rig, path_arg(file));
  ASSERT_EQ(a["ok"], true) << a.dump();
  const Value& v = a["value"];
  EXPECT_EQ(v["path"], file.string());
  EXPECT_FALSE(v.contains("signing_blocked"));
  auto bytes = dravik_qes_core::util::base64_decode(v["bytes_base64"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), pdf);
  ASSERT_EQ(v["pages"].size(), 3u);

  // pdfinfo's crop box and rotation of every page.
  auto info = run_process({"/usr/bin/pdfinfo", "-box", "-f", "1", "-l", "3", file.string()}, environment_with({}),
                          std::chrono::seconds(60));
  const std::regex crop(R"(Page\s+(\d+) CropBox:\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+))");
  const std::regex rot(R"(Page\s+(\d+) rot:\s+(\d+))");
  int seen = 0;
  for (std::sregex_iterator it(info.out.begin(), info.out.end(), crop), end; it != end; ++it, ++seen) {
    const Value& page = v["pages"][std::stoul((*it)[1]) - 1];
    EXPECT_DOUBLE_EQ(page["llx"].get<double>(), std::stod((*it)[2]));
    EXPECT_DOUBLE_EQ(page["lly"].get<double>(), std::stod((*it)[3]));
    EXPECT_DOUBLE_EQ(page["wm"].get<double>(), std::stod((*it)[4]) - std::stod((*it)[2]));
    EXPECT_DOUBLE_EQ(page["hm"].get<double>(), std::stod((*it)[5]) - std::stod((*it)[3]));
  }
  EXPECT_EQ(seen, 3) << info.out;
  for (std::sregex_iterator it(info.out.begin(), info.out.end(), rot), end; it != end; ++it) {
    EXPECT_EQ(v["pages"][std::stoul((*it)[1]) - 1]["rotate"].get<unsigned>(), std::stoul((*it)[2]));
  }
  // Displayed sizes: swapped for the rotated page, times UserUnit for the last.
  EXPECT_DOUBLE_EQ(v["pages"][1]["base_width"].get<double>(), 792);
  EXPECT_DOUBLE_EQ(v["pages"][1]["base_height"].get<double>(), 612);
  EXPECT_DOUBLE_EQ(v["pages"][2]["base_width"].get<double>(), 600);
  EXPECT_DOUBLE_EQ(v["pages"][2]["base_height"].get<double>(), 800);
  EXPECT_EQ(v["pages"][2]["obj_num"], 5);
}

TEST(OpenPdf, FailuresRefusalsAndTheDialog) {
  ScratchHome home;
  dravik_test::ShellRig rig;
  const fs::path plain = home.path() / "plain.pdf";
  write_text(plain, pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"}));

  // Encrypted with an open password: the page walk cannot read it, the encryption is named.
  const fs::path locked = home.path() / "locked.pdf";
  auto enc = run_process({"/usr/bin/qpdf", "--encrypt", "u", "o", "256", "--", plain.string(), locked.string()},
                         environment_with({}), std::chrono::seconds(60));
  ASSERT_EQ(enc.exit_code, std::optional<int>(0)) << enc.err;
  // Encrypted without a user password: readable, opened, barred from signing.
  const fs::path restricted = home.path() / "restricted.pdf";
  enc = run_process({"/usr/bin/qpdf", "--encrypt", "", "o", "256", "--modify=none", "--", plain.string(),
                     restricted.string()},
                    environment_with({}), std::chrono::seconds(60));
  ASSERT_EQ(enc.exit_code, std::optional<int>(0)) << enc.err;
  const std::string encrypted_text(
      dravik_zozo_derez::sign::open_refusal_text(dravik_qes_core::pades::DocMdpRefusal::Encrypted));
  EXPECT_TRUE(encrypted_text.ends_with("bu belge imzalanamaz."));

  Value a = answer(rig, path_arg(locked));
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], encrypted_text);
  a = answer(rig, path_arg(restricted));
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"]["signing_blocked"]["code"], "PDF_ENCRYPTED_REJECTED");
  EXPECT_EQ(a["value"]["signing_blocked"]["message"], encrypted_text);

  const fs::path empty = home.path() / "bos.pdf";
  write_text(empty, pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
  a = answer(rig, path_arg(empty));
  EXPECT_EQ(a["value"], "PDF içinde sayfa bulunamadı.");
  a = answer(rig, path_arg(home.path() / "yok.pdf"));
  EXPECT_EQ(a["value"], "Dosya bulunamadı. Taşınmış veya silinmiş olabilir.");
  // Zero bytes: said to be empty, by name, not called damaged.
  const fs::path zero = home.path() / "sıfır bayt.pdf";
  write_text(zero, "");
  a = answer(rig, path_arg(zero));
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["value"], "\"sıfır bayt.pdf\" dosyası boş (0 bayt); açılacak bir PDF içeriği yok.");

  // The dialog: cancelled gives null; a pick is opened with the PDF filter.
  rig.host.open_answer = std::nullopt;
  a = answer(rig, "{}");
  EXPECT_EQ(a["ok"], true);
  EXPECT_TRUE(a["value"].is_null());
  rig.host.open_answer = std::vector<std::string>{"file://" + plain.string()};
  a = answer(rig, R"({"path":null})");
  ASSERT_EQ(a["ok"], true) << a.dump();
  EXPECT_EQ(a["value"]["path"], plain.string());
  ASSERT_EQ(rig.host.open_dialogs.size(), 2u);
  ASSERT_EQ(rig.host.open_dialogs[0].options.filters.size(), 1u);
  EXPECT_EQ(rig.host.open_dialogs[0].options.filters[0].name, "PDF Belgesi");
}

// A file whose name is not UTF-8 (here ISO-8859-9), picked in the dialog, opens: the answer carries the path's
// display form, which the page can hold, and bars signing, since that form names no file the signing command
// could find.
TEST(OpenPdf, ANameNotInUtf8OpensByItsDisplayForm) {
  ScratchHome home;
  dravik_test::ShellRig rig;
  const std::string pdf = pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"});
  const fs::path file = home.path() / "s\xF6zle\xFEme.pdf";
  write_text(file, pdf);
  // The page sends UTF-8 only: such a name comes from the open dialog, as a "file" URL.
  rig.host.open_answer = std::vector<std::string>{"file://" + home.path().string() + "/s%F6zle%FEme.pdf"};
  Value a = answer(rig, "{}");
  ASSERT_EQ(a["ok"], true) << a.dump();
  const Value& v = a["value"];
  EXPECT_EQ(v["path"], (home.path() / "s\uFFFDzle\uFFFDme.pdf").string());
  auto bytes = dravik_qes_core::util::base64_decode(v["bytes_base64"].get<std::string>());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), pdf);
  EXPECT_EQ(v["pages"].size(), 1u);
  EXPECT_EQ(v["signing_blocked"]["code"], "DOSYA_ADI_DESTEKLENMIYOR");
  EXPECT_EQ(v["signing_blocked"]["message"], std::string(dravik_zozo_derez::sign::kPathNotUtf8Text));
  // A UTF-8 name keeps its path byte for byte and may be signed.
  EXPECT_EQ(dravik_zozo_derez::sign::open_pdf_display_path("/ev/sözleşme.pdf"), "/ev/sözleşme.pdf");
}

// A FIFO named like a PDF, and a link to a device, are refused at once with a text that names them and says
// what they are: no runtime thread waits for a writer, none reads a device.
TEST(OpenPdf, AFifoOrADeviceNamedPdfIsRefusedAtOnce) {
  ScratchHome home;
  dravik_test::ShellRig rig;
  Value a;
  EXPECT_TRUE(dravik_test::returns_beside_fifo(home.path() / "kuyruk.pdf",
                                               [&] { a = answer(rig, path_arg(home.path() / "kuyruk.pdf")); }));
  EXPECT_EQ(a["ok"], false) << a.dump();
  EXPECT_EQ(a["value"], "\"kuyruk.pdf\" bir dosya değil, adlandırılmış bir boru (FIFO); yalnızca diskteki PDF dosyaları açılabilir.");
  fs::create_symlink("/dev/null", home.path() / "bos.pdf");
  a = answer(rig, path_arg(home.path() / "bos.pdf"));
  EXPECT_EQ(a["ok"], false) << a.dump();
  EXPECT_EQ(a["value"], "\"bos.pdf\" bir dosya değil, bir aygıt; yalnızca diskteki PDF dosyaları açılabilir.");
  // The command goes on answering afterwards.
  const fs::path plain = home.path() / "plain.pdf";
  write_text(plain, pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"}));
  a = answer(rig, path_arg(plain));
  EXPECT_EQ(a["ok"], true) << a.dump();
}

}  // namespace
