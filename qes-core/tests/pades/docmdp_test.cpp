// Whether a document may be signed: certification, field locks, attachments, encryption (structural and raw).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "app_dirs/mapped_input.h"
#include "pades/docmdp.h"
#include "pades/error.h"
#include "pdf/content_scan.h"
#include "support/disputed_byte_docs.h"
#include "support/pades_fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace dravik_qes_core;
using pades::DocMdpRefusal;
using dravik_test::build_pdf;

// These two must stay second and third in each object list: the references 2 0 R and 3 0 R inside
// them count on that position.
const char* kPages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const char* kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>";

// Puts the certifying signature in object 4, reached through /Perms. The parameters are pasted in
// as text, so an empty string leaves the /TransformParams entry out altogether.
std::string perms_doc(const std::string& transform_params) {
  return build_pdf({"<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 4 0 R >> >>", kPages, kPage,
                    "<< /Type /Sig /Reference [<< /TransformMethod /DocMDP " + transform_params + " >>] >>"});
}

// The field is object 4 and the signature dictionary object 5. The latter is present in each
// document, so whether the field counts as signed depends on its own /V alone.
std::string field_doc(const std::string& field) {
  return build_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>", kPages, kPage, field,
                    "<< /Type /Sig >>"});
}

// No value means the document may be signed. /P 1 forbids further changes and refuses, 2 and 3
// permit a signature, and a missing /P acts like 2. Values outside 1 to 3 are Unreadable, not
// ignored. A field's /Lock follows the same scale, but /P 1 there has no effect until the field
// has a value.
TEST(ReadDocMdp, CertificationAndLocks) {
  struct Case {
    const char* name;
    std::string pdf;
    std::optional<DocMdpRefusal> expected;
  };
  // In the inheritance case the child, object 5, has the lock but neither /FT nor /V; both come
  // from its parent, and only together do they refuse. In the case after it, object 5 lists its
  // parent and itself as kids, so a walk that did not remember visited fields would not end.
  const Case cases[] = {
      {"plain", build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage}), std::nullopt},
      {"certified P1", perms_doc("/TransformParams << /P 1 >>"), DocMdpRefusal::Certified},
      {"certified P2", perms_doc("/TransformParams << /P 2 >>"), std::nullopt},
      {"certified P3", perms_doc("/TransformParams << /P 3 >>"), std::nullopt},
      {"certified without params", perms_doc(""), std::nullopt},
      {"P 0", perms_doc("/TransformParams << /P 0 >>"), DocMdpRefusal::Unreadable},
      {"P 4", perms_doc("/TransformParams << /P 4 >>"), DocMdpRefusal::Unreadable},
      {"DocMDP without a DocMDP transform",
       build_pdf({"<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 4 0 R >> >>", kPages, kPage,
                  "<< /Type /Sig /Reference [<< /TransformMethod /FieldMDP >>] >>"}),
       DocMdpRefusal::Unreadable},
      {"lock P1 with a value", field_doc("<< /FT /Sig /T (a) /V 5 0 R /Lock << /P 1 >> >>"), DocMdpRefusal::Certified},
      {"lock P1 without a value", field_doc("<< /FT /Sig /T (a) /Lock << /P 1 >> >>"), std::nullopt},
      {"lock P 4 with a value", field_doc("<< /FT /Sig /T (a) /V 5 0 R /Lock << /P 4 >> >>"), DocMdpRefusal::Unreadable},
      {"kids inherit the value",
       build_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>", kPages, kPage,
                  "<< /FT /Sig /T (p) /V 6 0 R /Kids [5 0 R] >>", "<< /Parent 4 0 R /Lock << /P 1 >> >>",
                  "<< /Type /Sig >>"}),
       DocMdpRefusal::Certified},
      {"kids refer back to their parent",
       build_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>", kPages, kPage,
                  "<< /FT /Tx /T (p) /Kids [5 0 R] >>", "<< /Parent 4 0 R /Kids [4 0 R 5 0 R] >>"}),
       std::nullopt},
      {"Fields not an array",
       build_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 7 >> >>", kPages, kPage}),
       DocMdpRefusal::Unreadable},
  };
  for (const auto& c : cases) EXPECT_EQ(pades::read_docmdp(c.pdf), c.expected) << c.name;
}

TEST(ReadDocMdp, EmbeddedFilesAndUnparsableFiles) {
  // Nothing in the page tree or catalog refers to object 4, here or in the next document, yet both
  // are refused: being in the file is enough.
  EXPECT_EQ(pades::read_docmdp(build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage,
                                          "<< /Type /Filespec /F (a.txt) /EF << /F 5 0 R >> >>",
                                          "<< /Length 0 >>\nstream\n\nendstream"})),
            DocMdpRefusal::EmbeddedFiles);
  EXPECT_EQ(pades::read_docmdp(build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage,
                                          "<< /Type /EmbeddedFile /Length 0 >>\nstream\n\nendstream"})),
            DocMdpRefusal::EmbeddedFiles);
  // A file attachment annotation reached from the page.
  EXPECT_EQ(pades::read_docmdp(build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages,
                                          "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>",
                                          "<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 1 1] >>"})),
            DocMdpRefusal::EmbeddedFiles);
  // A reference to an object that is not in the file, whose raw header is there but unreadable.
  std::string missing = build_pdf({"<< /Type /Catalog /Pages 2 0 R /Extra 9 0 R >>", kPages, kPage});
  // A reference to an absent object reads as null in PDF, so on its own it is no ground for
  // refusal.
  EXPECT_EQ(pades::read_docmdp(missing), std::nullopt);
  // The line goes in after the objects, so their offsets in the table stay right. The parser sees
  // only a comment, while a raw search finds a header for object 9; this disagreement makes the
  // attachments undecidable.
  missing.insert(missing.find("xref"), "% 9 0 obj\n");
  EXPECT_EQ(pades::read_docmdp(missing), DocMdpRefusal::EmbeddedFilesUnreadable);
  // Unparsable: no refusal (the caller's parse reports it), unless the raw bytes name an encryption.
  EXPECT_EQ(pades::read_docmdp("garbage"), std::nullopt);
  // The parse fails, so the answer comes from the raw byte scan, which the next line calls
  // directly with a dictionary in place of a reference.
  EXPECT_EQ(pades::read_docmdp("garbage /Encrypt 3 0 R"), DocMdpRefusal::Encrypted);
  EXPECT_TRUE(pades::scan_encrypt_docmdp("garbage /Encrypt << /V 4 >>"));
  // A trailer that names /Encrypt.
  std::string enc = build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage, "<< /Filter /Standard >>"},
                              " /Encrypt 4 0 R");
  // Object 4 has no usable encryption parameters, but the trailer entry alone settles the refusal.
  EXPECT_EQ(pades::read_docmdp(enc), DocMdpRefusal::Encrypted);
}

// An attachment or file-carrying entry behind VT, white space to qpdf, is the entry qpdf shows (the content scan's
// test holds each against qpdf's own view): refused as any other attachment.
TEST(ReadDocMdp, AttachmentsBehindVtAreRefused) {
  for (const auto& c : dravik_test::disputed_byte_docs(4)) {
    SCOPED_TRACE(c.name);
    const std::string pdf = dravik_test::disputed_byte_pdf(c);
    EXPECT_EQ(pades::read_docmdp(pdf), DocMdpRefusal::EmbeddedFiles);
  }
}

TEST(ReadDocMdp, QpdfMadeAttachmentsAndEncryption) {
  dravik_test::TempDir dir;
  auto in = dravik_test::put_file(dir.path(), "in.pdf", dravik_test::one_page_pdf());
  auto note = dravik_test::put_file(dir.path(), "note.txt", "ek");
  // Runs qpdf with `args` ahead of the input and output paths. Each run writes to the same
  // out.pdf, so the bytes are read back before the next one. The closing "--" in the callers'
  // lists ends the option group, so that the paths are not taken as part of it.
  auto run = [&](std::vector<std::string> args) {
    auto out = dir.path() / "out.pdf";
    std::vector<std::string> argv{"qpdf"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(in.string());
    argv.push_back(out.string());
    auto r = dravik_test::run_with_deadline(argv);
    // qpdf exits with 3 when it wrote the output but had warnings.
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.out;
    return dravik_test::read_file(out);
  };
  EXPECT_EQ(pades::read_docmdp(run({"--add-attachment", note.string(), "--"})), DocMdpRefusal::EmbeddedFiles);
  EXPECT_EQ(pades::read_docmdp(run({"--encrypt", "acik", "sahip", "256", "--"})), DocMdpRefusal::Encrypted);
  // With an empty user password a reader opens the file without asking, yet it is encrypted and
  // refused all the same.
  EXPECT_EQ(pades::read_docmdp(run({"--encrypt", "", "sahip", "256", "--"})), DocMdpRefusal::Encrypted);
  // The counter-case: objects packed into compressed streams are no reason to refuse.
  EXPECT_EQ(pades::read_docmdp(run({"--object-streams=generate"})), std::nullopt);
}

// A plain one-page document of exactly `size` bytes, written sparse: the header, a run of NUL bytes (white
// space to a reader, and a hole on disk) and the objects with their cross-reference section at the end.
void write_sized_pdf(const std::filesystem::path& path, std::uint64_t size) {
  const std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", kPages, kPage};
  const std::string head = "%PDF-1.7\n";
  // Writes the tail as if it began at file offset `base`: each recorded offset is `base` plus the
  // text so far. The text opens with a newline, so object 1 lies at base + 1.
  auto body_at = [&](std::uint64_t base) {
    std::string out = "\n";
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      offsets.push_back(base + out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::uint64_t xref = base + out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::uint64_t off : offsets) {
      char buf[32];
      // Ten padded digits keep each entry at the 20 bytes a cross-reference table requires,
      // whatever the offset.
      std::snprintf(buf, sizeof buf, "%010llu 00000 n \n", static_cast<unsigned long long>(off));
      out += buf;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
  };
  // The body's length depends on its offsets' digits only, which the first guess already has.
  const std::uint64_t base = size - body_at(size).size();
  const std::string body = body_at(base);
  // A size just above a power of ten could change the digit count, and this catches it. A failed
  // ASSERT leaves only this helper, so the caller checks the file for itself.
  ASSERT_EQ(base + body.size(), size);
  // O_EXCL demands that the path does not exist yet, which is why the caller makes a new directory
  // for each size.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  // Writing at `base` leaves the gap as a hole and, as the body is the last part, also sets the
  // final length.
  EXPECT_EQ(::pwrite(fd, body.data(), body.size(), static_cast<off_t>(base)), static_cast<ssize_t>(body.size()));
  ::close(fd);
}

// The attachment scan reads documents up to 256 MiB and cannot decide about longer ones, so a longer
// document is refused before signing as one whose attachment structure could not be read, whatever it
// holds; the same plain document at exactly 256 MiB passes.
TEST(ReadDocMdp, DocumentsLongerThanTheAttachmentScanReadsAreRefused) {
  struct Case {
    std::uint64_t size;
    std::optional<DocMdpRefusal> expected;
  };
  const Case cases[] = {
      {pdf::kActiveScanMaxInput, std::nullopt},
      {pdf::kActiveScanMaxInput + 1, DocMdpRefusal::EmbeddedFilesUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    dravik_test::TempDir dir;
    write_sized_pdf(dir / "big.pdf", c.size);
    auto mapped = app_dirs::MappedInput::open(dir / "big.pdf");
    ASSERT_TRUE(mapped);
    // One byte decides between the two cases, so the length is confirmed before the result is
    // trusted.
    ASSERT_EQ(mapped->size(), c.size);
    EXPECT_EQ(pades::read_docmdp(mapped->bytes()), c.expected);
  }
  // Ties the constant to 256 * 1024 * 1024; the cases above would follow a changed limit without
  // failing.
  EXPECT_EQ(pdf::kActiveScanMaxInput, 268435456u);
}

// The name counts when a dictionary or a reference follows, in loose spellings too: a signed
// number, "0R" without a space, or #79 for the letter y. Another name or a bare number does not
// count, nor does a longer name that merely starts the same.
TEST(ScanEncrypt, RawForms) {
  struct Case {
    std::string text;
    bool expected;
  };
  // The scan looks only a limited way past the name. 300 blanks exhaust that window and count as
  // found, while a text that ends right after the name does not. A 200-byte comment still fits, so
  // the /Name behind it is seen and clears the entry. The last case gives its length, 8 + 1 + 2 =
  // 11, because a plain string literal would be cut at the NUL and lose the dictionary.
  const Case cases[] = {
      {"<< /Encrypt << /Filter /Standard >> >>", true},
      {"<< /Encrypt 12 0 R >>", true},
      {"<< /Encrypt +12 0R >>", true},
      {"<< /Encrypt % comment\n 12 0 R >>", true},
      {"<< /Encr#79pt << >> >>", true},
      {"<< /Encrypt /Name >>", false},
      {"<< /Encrypt 5 >>", false},
      {"<< /EncryptMetadata false >>", false},
      {"/Encrypt", false},
      {"/Encrypt " + std::string(300, ' ') + "1 0 R", true},
      {"/Encrypt " + std::string(300, ' '), true},
      // A comment that runs past the window leaves the value undecided: counted as found.
      {"/Encrypt %" + std::string(300, 'x') + "\n/Name", true},
      {"/Encrypt %" + std::string(200, 'x') + "\n/Name", false},
      {std::string("/Encrypt\0<<", 11), true},
  };
  for (const auto& c : cases) EXPECT_EQ(pades::scan_encrypt_docmdp(c.text), c.expected) << c.text;
}

TEST(PadesErrorDisplay, Texts) {
  using E = pades::PadesError;
  EXPECT_EQ(E(E::SelfCheckFailed{pades::SelfCheckCode::Icerik}).display(), "pades: output self-check failed (OZ_DENETIM_ICERIK)");
  EXPECT_EQ(E(E::TimestampRejected{pades::TsaCheckCode::TsrImprintMismatch}).display(),
            "pades: timestamp token rejected: timestamp imprint does not match the request (TSR_IMPRINT_MISMATCH)");
  EXPECT_EQ(E(E::ContentSizeInsufficient{20000, 16384}).display(),
            "pades: signature container too small (need 20000 bytes, have 16384)");
  // A signer error shows its own text, without the "pades: " prefix of the others.
  EXPECT_EQ(E(E::Sign{pades::SignerError{pades::SignerError::Kind::RsaTooSmall, "", 1024}}).display(),
            "RSA key of 1024 bits is under the 2048-bit minimum");
  EXPECT_EQ(E(E::NotImplemented{"x"}).display(), "pades: not implemented until Faz 1/2 (x)");
  // Only the opening of the Turkish refusal is fixed here; the rest may be reworded.
  EXPECT_TRUE(E(E::SigningBlocked{pades::DocMdpRefusal::Encrypted}).display().starts_with("Bu PDF şifrelenmiş"));
}

}  // namespace
