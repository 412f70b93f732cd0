// A mixed folder verified in the real verification child: every signed file's verdict agrees with the tool
// that checks its kind on its own (pdfsig, openssl cms -verify, xmlsec1 --verify), changed copies are
// invalid, unread and foreign files get their rows, and the reply is the same with one child or four.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "child/child_program_locator.h"
#include "commands/verify/folder_run.h"
#include "commands/verify/verify_input.h"
#include "support/one_page_pdf.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "verify/bulk_entry_json.h"
#include "verify/dispatch.h"

namespace {

namespace fs = std::filesystem;
namespace cv = dravik_zozo_derez::commands::verify;
namespace ts = dravik_zozo_derez::testsupport;
namespace v = dravik_qes_core::verify;

// The children of every thread of this process.
std::string own_children() {
  // Linux lists children by the thread that started them, in /proc/self/task/<thread>/children, so
  // the lists of the threads are joined. An empty result means that no thread of this process
  // still has a child, not even an ended one that nobody has waited for.
  std::string all;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    std::string line;
    std::getline(in, line);
    all += line;
  }
  return all;
}

// Two folders carry the test. docs_ is what the folder run is given; work_ keeps what the outside
// tools need beside it: the root certificate and the loose parts of the containers, since xmlsec1
// and openssl are run on those parts and not on the .asice or .asics file.
class MixedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = home_.path() / "work";
    docs_ = home_.path() / "Belgeler";
    fs::create_directories(work_);
    fs::create_directories(docs_);
    // The /Length below is taken from this string (43 bytes as it stands), so the page text can
    // change without breaking the stream.
    const std::string content = "BT /F1 12 Tf 72 720 Td (Imzali sayfa) Tj ET";
    // References such as "3 0 R" count these bodies from 1 in list order: catalog, page tree,
    // page, content stream. Adding or moving one means renumbering the references.
    ts::write_text(work_ / "plain.pdf",
                   ts::pdf_of({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
                               "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                                   "\nendstream"}));
    const std::string bench = std::string(DRAVIK_BINARY_DIR) + "/bench/pades-bench";
    const std::string script = std::string(DRAVIK_SOURCE_DIR) + "/zavi-ruzed/tests/verify_folder/mixed_folder.sh";
    // The script gets the work folder, the documents folder and the bench program, in that order.
    // A failed ASSERT in SetUp keeps the test body from running, so no verdict is compared over a
    // half-made folder.
    auto made = ts::run_process({"/bin/sh", script, work_.string(), docs_.string(), bench},
                                ts::environment_with({}), std::chrono::minutes(5));
    ASSERT_EQ(made.exit_code, std::optional<int>(0)) << made.out << made.err;
  }

  // An empty exit code is not equal to 0, so a tool that gave none counts as a refusal, like one
  // that exited with an error.
  bool tool_accepts(const std::vector<std::string>& argv) {
    return ts::run_process(argv, ts::environment_with({}), std::chrono::minutes(2)).exit_code == std::optional<int>(0);
  }
  // Judged by the printed text, not by the exit code. One matching line is enough, and what pdfsig
  // says about the certificate is not looked at.
  bool pdfsig_valid(const std::string& name) {
    auto r = ts::run_process({"/usr/bin/pdfsig", (docs_ / name).string()}, ts::environment_with({}),
                             std::chrono::minutes(2));
    return r.out.find("Signature is Valid") != std::string::npos;
  }
  bool cms_valid(const fs::path& signature, std::optional<fs::path> content) {
    // "-purpose any" lifts the check that the signer's certificate is meant for S/MIME; "-binary"
    // keeps openssl from changing line ends before it computes the digest.
    std::vector<std::string> argv = {"/usr/bin/openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                     signature.string(), "-CAfile", (work_ / "root.pem").string(), "-purpose", "any",
                                     "-out", "/dev/null"};
    // A detached signature carries no content, so the signed file must be named. Without it
    // openssl checks the content embedded in the signature, as for ek.p7m.
    if (content) {
      argv.push_back("-content");
      argv.push_back(content->string());
    }
    return tool_accepts(argv);
  }
  bool xmlsec_valid(const fs::path& xml, std::optional<fs::path> data) {
    // "--id-attr" tells xmlsec1 that Id on SignedProperties is an XML ID. Otherwise the
    // signature's reference to that element cannot be resolved, and an intact signature would be
    // refused as well.
    std::vector<std::string> argv = {"/usr/bin/xmlsec1", "--verify", "--id-attr:Id",
                                     "http://uri.etsi.org/01903/v1.3.2#:SignedProperties", "--trusted-pem",
                                     (work_ / "root.pem").string()};
    // The signature refers to its data as veri.txt. The map puts another file behind that name,
    // which is how veri-degisik.txt is checked against the unchanged signature.
    if (data) {
      argv.push_back("--url-map:veri.txt");
      argv.push_back(data->string());
    }
    argv.push_back(xml.string());
    return tool_accepts(argv);
  }

  ts::ScratchHome home_;
  fs::path work_, docs_;
};

TEST_F(MixedFolder, VerdictsAgreeWithTheToolsAndTheReplyIsTheSameForAnyWidth) {
  // What the tools say of each signed file, intact and with one byte changed.
  const std::map<std::string, bool> oracle = {
      {"pades.pdf", pdfsig_valid("pades.pdf")},
      {"pades-degisik.pdf", pdfsig_valid("pades-degisik.pdf")},
      {"x.pdf.p7s", cms_valid(docs_ / "x.pdf.p7s", docs_ / "x.pdf")},
      {"y.pdf.p7s", cms_valid(docs_ / "y.pdf.p7s", docs_ / "y.pdf")},
      {"ek.p7m", cms_valid(docs_ / "ek.p7m", std::nullopt)},
      {"ek-degisik.p7m", cms_valid(docs_ / "ek-degisik.p7m", std::nullopt)},
      {"belge.xml", xmlsec_valid(docs_ / "belge.xml", std::nullopt)},
      {"belge-degisik.xml", xmlsec_valid(docs_ / "belge-degisik.xml", std::nullopt)},
      {"paket.asice", xmlsec_valid(work_ / "signatures001.xml", work_ / "veri.txt")},
      {"paket-degisik.asice", xmlsec_valid(work_ / "signatures001.xml", work_ / "veri-degisik.txt")},
      {"tek.asics", cms_valid(work_ / "signature.p7s", work_ / "veri.txt")},
      {"tek-degisik.asics", cms_valid(work_ / "signature.p7s", work_ / "veri-degisik.txt")},
  };
  // Checks the tools before they serve as the measure: a name with "degisik", or y.pdf.p7s, must
  // be refused and the rest accepted. So ek.p7m gives true and ek-degisik.p7m false. Without this,
  // a tool that refused everything could agree with a child that does the same.
  for (const auto& [name, valid] : oracle) EXPECT_EQ(valid, name.find("degisik") == std::string::npos && name != "y.pdf.p7s") << name;

  cv::FolderRunOptions options;
  options.program = dravik_qes_core::child::fixed_program(ts::desktop_binary());
  options.width = 4;
  // Set from what fs::remove returns, so the later ASSERT shows both that the hook ran and that
  // the file was there to be removed after the listing.
  bool removed = false;
  options.after_listing = [&](const std::vector<fs::path>& listed) {
    EXPECT_TRUE(std::ranges::any_of(listed, [](const fs::path& p) { return p.filename() == "silinecek.pdf"; }));
    removed = fs::remove(docs_ / "silinecek.pdf");
  };
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto wide = cv::verify_folder_run(docs_, nullptr, cancel, std::nullopt, options);
  ASSERT_TRUE(wide) << wide.error();
  ASSERT_TRUE(removed);
  // The tools have ended by now, so a process id here could only come from the folder run, which
  // must have waited for its children before it returned.
  EXPECT_EQ(own_children(), "") << "no child is left";

  // The map points into wide->entries, which must stay unchanged while it is used. Names also go
  // into a vector in reply order, because the map sorts its keys itself and would hide a wrong
  // order.
  std::map<std::string, const v::BulkVerifyEntry*> rows;
  std::vector<std::string> names;
  for (const auto& e : wide->entries) {
    rows[e.file_name] = &e;
    names.push_back(e.file_name);
  }
  EXPECT_TRUE(std::ranges::is_sorted(names));
  // Listed and paired: x.pdf is x.pdf.p7s's original; y.pdf too, though it changed since it was signed.
  for (const char* absent : {"x.pdf", "y.pdf", "alt.pdf", "d.pdfx", "x.zip", "ic.pdf"}) {
    // Looked up with count, since operator[] would insert a null row and upset the size check
    // further down.
    EXPECT_EQ(rows.count(absent), 0u) << absent;
  }
  for (const auto& [name, valid] : oracle) {
    // Must come before rows[name]: for a missing name that would insert a null pointer and then
    // dereference it.
    ASSERT_EQ(rows.count(name), 1u) << name;
    const v::BulkVerifyEntry& row = *rows[name];
    EXPECT_EQ(row.verdict, valid ? "GECERLI" : "GECERSIZ") << name << ": " << row.note.value_or("");
    // A changed file still has to show its signature; GECERSIZ with a count of 0 would be wrong.
    EXPECT_GE(row.signature_count, 1u) << name;
  }
  struct Plain {
    const char* name;
    std::string note;  // empty: the child's own note
  };
  const Plain plain[] = {{"silinecek.pdf", std::string(cv::kFolderFileUnreadableText)},
                         {"buyuk.pdf", std::string(cv::kFileTooLarge)},
                         {"buyuk.eyp", std::string(cv::kPackageTooLarge)},
                         {"bozuk.pdf", ""},
                         {"bos.pdf", ""},
                         {"bomba.asice", ""}};
  for (const Plain& p : plain) {
    ASSERT_EQ(rows.count(p.name), 1u) << p.name;
    const v::BulkVerifyEntry& row = *rows[p.name];
    EXPECT_EQ(row.signature_count, 0u) << p.name;
    EXPECT_NE(row.verdict, "GECERLI") << p.name;
    EXPECT_NE(row.verdict, "GECERSIZ") << p.name;
    // A given note marks a file that was not read to the end: removed or over its limit. Such a
    // row is YOK and has no fingerprint, so no later run can match it with a file.
    if (!p.note.empty()) {
      EXPECT_EQ(row.verdict, "YOK") << p.name;
      EXPECT_EQ(row.note, p.note) << p.name;
      EXPECT_EQ(row.fingerprint.state, v::BulkFingerprint::State::Absent) << p.name;
    }
  }
  // Accounts for the whole reply: 12 signed files and 6 others make 18 rows, so one unexpected row
  // fails here even if its name is not in the absent list.
  EXPECT_EQ(rows.size(), oracle.size() + std::size(plain));
  // A file of no known kind may hold a signature this program cannot read: it is not counted as unsigned. An empty
  // file holds none.
  EXPECT_EQ(rows["bozuk.pdf"]->verdict, "DOGRULANAMADI");
  EXPECT_EQ(rows["bozuk.pdf"]->note, std::optional<std::string>(std::string(v::kUnknownFormatNote)));
  EXPECT_EQ(rows["bos.pdf"]->verdict, "YOK");
  EXPECT_EQ(rows["bos.pdf"]->note, std::optional<std::string>(std::string(v::kEmptyFileNote)));

  // One child at a time gives the same reply, byte for byte.
  ts::write_text(docs_ / "silinecek.pdf", "silinecek");
  // The file had to be put back first: the same hook runs again, expects it in the listing and
  // removes it. Otherwise this reply would be one row short.
  options.width = 1;
  auto narrow = cv::verify_folder_run(docs_, nullptr, cancel, std::nullopt, options);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(v::serialize_folder_result(*narrow), v::serialize_folder_result(*wide));
  EXPECT_EQ(own_children(), "");
}

}  // namespace
