// eyp-bench: verifies a generated e-Yazışma package near the reader's limits (200 files, about 150 MiB
// unpacked with a 30 MiB attachment, SHA-256 and SHA-512 digests of every part, a document signature and an
// institution seal), beside the peers doing the same work in the same run: `unzip -p` of the entries into
// `sha256sum` and into `sha512sum`, and `openssl cms -verify -binary -content` of both signature files.
// Prints phases, wall times, peak memory and the ratios.
//   eyp-bench [--dir DIR]      (DIR defaults to the temp folder)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "bench_files.h"
#include "child_run.h"
#include "util/base64.h"
#include "verify/eyp/reader.h"
#include "verify/eyp/verdict.h"
#include "verify/eyp/view_json.h"

namespace {

namespace fs = std::filesystem;
namespace eyp = dravik_qes_core::verify::eyp;
using dravik_bench::Clock;
using dravik_bench::ms_since;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "eyp-bench: %s\n", what.c_str());
  std::exit(1);
}

// The message names the first two words, so argv must have at least two.
void run_checked(const std::vector<std::string>& argv) {
  if (dravik_bench::run_command(argv).exit_code != 0) die("command failed: " + argv[0] + " " + argv[1]);
}

// The buffer fits the longest digest OpenSSL has, and len is the real length: 32 bytes for
// SHA-256, which become 44 base64 characters, and 64 for SHA-512, which become 88.
std::string digest_b64(const EVP_MD* md, const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
  return dravik_qes_core::util::base64_encode(std::span<const std::uint8_t>(out, len));
}

// Bytes that deflate about fourfold, like scanned documents: far from the ratio limit.
std::string body(std::mt19937& rng, std::size_t bytes) {
  std::string s(bytes, '\0');
  // The low two bits pick one of A, B, C and D, so each 8-bit byte carries 2 bits of information,
  // hence the fourfold ratio.
  for (auto& c : s) c = static_cast<char>('A' + (rng() & 3));
  return s;
}

// The name serves both as the path below the parts folder and as the entry name in the package; it
// has no leading slash, and reference() adds one for the URI.
struct Part {
  std::string name;
  std::string bytes;
};

std::string reference(const Part& p) {
  return "<Reference URI=\"/" + p.name + "\"><DigestItem><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
         "<DigestValue>" + digest_b64(EVP_sha256(), p.bytes) + "</DigestValue></DigestItem><DigestItem><DigestMethod "
         "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha512\"/><DigestValue>" + digest_b64(EVP_sha512(), p.bytes) +
         "</DigestValue></DigestItem></Reference>";
}

// Takes pointers so that parts of many MiB are not copied; each must stay valid for the length of
// the call.
std::string manifest(const char* root, const std::vector<const Part*>& parts) {
  std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<") + root + ">";
  for (const Part* p : parts) xml += reference(*p);
  return xml + "</" + root + ">";
}

void print_run(const char* name, const dravik_bench::ChildRun& r) {
  std::printf("  %-52s %9.1f ms  peak %8.1f MiB  exit %d\n", name, r.ms, r.peak_kib / 1024.0, r.exit_code);
}

}  // namespace

// Builds the package from the inside out, then measures. The order is forced: PaketOzeti digests
// the parts, imza signs PaketOzeti, NihaiOzet digests both of these as well, and muhur signs
// NihaiOzet. Changing a part after its manifest is made would break the digests that cover it.
int main(int argc, char** argv) {
  fs::path base = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      base = argv[++i];
    } else {
      die("usage: eyp-bench [--dir DIR]");
    }
  }
  const fs::path dir = base / ("eyp-bench-" + std::to_string(::getpid()));
  const fs::path parts_dir = dir / "parts";
  fs::create_directories(parts_dir);

  run_checked({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
               "30", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
               "-keyout", (dir / "root.key").string(), "-subj", "/CN=Bench Kok", "-out", (dir / "root.pem").string()});
  // The root issues this certificate directly, with no intermediate, and the one key makes both
  // signatures. Its 10 days end within the root's 30.
  run_checked({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
               "10", "-addext", "basicConstraints=critical,CA:FALSE", "-addext",
               "keyUsage=critical,digitalSignature,nonRepudiation", "-CA", (dir / "root.pem").string(), "-CAkey",
               (dir / "root.key").string(), "-keyout", (dir / "leaf.key").string(), "-subj", "/CN=Bench Imzaci",
               "-out", (dir / "leaf.pem").string()});
  // Our verifier gets its anchor as DER, while openssl reads the PEM file.
  run_checked({"openssl", "x509", "-in", (dir / "root.pem").string(), "-outform", "DER", "-out",
               (dir / "root.der").string()});

  // 200 files: the relationships, metadata, cover letter, signer information, two manifests, two signature
  // files and 192 attachments (one of 30 MiB, the rest sharing about 119 MiB).
  const auto g0 = Clock::now();
  // A fixed seed, so the part bodies are the same on each run; the keys and signatures are not.
  std::mt19937 rng(30);
  // With the three other content parts this makes 195; the relationships, two manifests and two
  // signature files bring the package to 200.
  constexpr std::size_t kAttachments = 192;
  std::vector<Part> content;
  std::string ekler;
  std::string rels = "<?xml version=\"1.0\"?><Relationships>"
                     "<Relationship Type=\"http://eyazisma.dpt/iliskiler/ustveri\" Target=\"Ustveri/Ustveri.xml\" Id=\"u\"/>"
                     "<Relationship Type=\"http://eyazisma.dpt/iliskiler/ustyazi\" Target=\"UstYazi/yazi.pdf\" Id=\"y\"/>"
                     "<Relationship Type=\"http://eyazisma.dpt/iliskiler/nihaiustveri\" Target=\"NihaiUstveri/NihaiUstveri.xml\" Id=\"n\"/>"
                     "<Relationship Type=\"http://eyazisma.dpt/iliskiler/paketozeti\" Target=\"PaketOzeti/PaketOzeti.xml\" Id=\"p\"/>"
                     "<Relationship Type=\"http://eyazisma.dpt/iliskiler/nihaiozet\" Target=\"NihaiOzet/NihaiOzet.xml\" Id=\"no\"/>"
                     "<Relationship Type=\"http://eyazisma.dpt/iliskiler/imzacades\" Target=\"Imzalar/imza.imz\" Id=\"i\"/>"
                     "<Relationship Type=\"http://eyazisma.dpt/iliskiler/muhurcades\" Target=\"Muhur/muhur.imz\" Id=\"m\"/>";
  for (std::size_t i = 0; i < kAttachments; ++i) {
    const std::string id = "ek" + std::to_string(i + 1);
    const std::string name = "Ekler/" + id + ".bin";
    // 30u << 20 is 31457280 bytes. The other 191 attachments have 620 KiB each, 118420 KiB or
    // about 115.6 MiB together.
    content.push_back({name, body(rng, i == 0 ? 30u << 20 : 620u << 10)});
    ekler += "<Ek><Id>" + id + "</Id><DosyaAdi>" + id + ".bin</DosyaAdi><Ad>Ek " + id + "</Ad><SiraNo>" +
             std::to_string(i + 1) + "</SiraNo></Ek>";
    rels += "<Relationship Type=\"http://eyazisma.dpt/iliskiler/ek\" Target=\"" + name + "\" Id=\"IdEk_" + id + "\"/>";
  }
  rels += "</Relationships>";
  content.push_back({"Ustveri/Ustveri.xml",
                     "<?xml version=\"1.0\"?><Ustveri xmlns=\"urn:dpt:eyazisma:schema:xsd:Tipler-2\"><BelgeId>B-1</BelgeId>"
                     "<Konu>Ölçüm</Konu><DosyaAdi>yazi.pdf</DosyaAdi><Olusturan><KurumKurulus><Adi>Bakanlık</Adi>"
                     "</KurumKurulus></Olusturan><Ekler>" + ekler + "</Ekler></Ustveri>"});
  // Only the first line is that of a PDF; the rest is 2 MiB of filler.
  content.push_back({"UstYazi/yazi.pdf", "%PDF-1.7\n" + body(rng, 2u << 20)});
  content.push_back({"NihaiUstveri/NihaiUstveri.xml",
                     "<?xml version=\"1.0\"?><NihaiUstveri><Zozo><Imzalayan><Kisi><IlkAdi>Ali</IlkAdi></Kisi></Imzalayan>"
                     "</Zozo></NihaiUstveri>"});
  // The list points into content, which must not grow or be cleared until both manifests are
  // built.
  std::vector<const Part*> paket_list;
  for (const auto& p : content) {
    // The first manifest leaves this part out, giving 194 references; only the second one, made
    // after the first signature, covers it.
    if (p.name != "NihaiUstveri/NihaiUstveri.xml") paket_list.push_back(&p);
  }
  Part paket{"PaketOzeti/PaketOzeti.xml", manifest("PaketOzeti", paket_list)};
  // openssl signs the file on disk, so the manifest must be written before sign is called.
  dravik_bench::write_whole_file(parts_dir / paket.name, paket.bytes);
  // Signs a file already in the parts folder and reads the result back, because the signature is
  // itself a part: its size counts towards the total, and the second manifest needs the digest of
  // the first signature. openssl does not create folders, so the target's folder is made first.
  const auto sign = [&](const std::string& manifest_name, const std::string& out_name) {
    fs::create_directories((parts_dir / out_name).parent_path());
    run_checked({"openssl", "cms", "-sign", "-binary", "-cades", "-in", (parts_dir / manifest_name).string(), "-signer",
                 (dir / "leaf.pem").string(), "-inkey", (dir / "leaf.key").string(), "-outform", "DER", "-out",
                 (parts_dir / out_name).string()});
    return Part{out_name, dravik_bench::read_whole_file(parts_dir / out_name)};
  };
  Part imza = sign(paket.name, "Imzalar/imza.imz");
  std::vector<const Part*> nihai_list;
  for (const auto& p : content) nihai_list.push_back(&p);
  // The final manifest covers the 195 content parts, the first manifest and the document
  // signature, 197 references in all.
  nihai_list.push_back(&paket);
  nihai_list.push_back(&imza);
  Part nihai{"NihaiOzet/NihaiOzet.xml", manifest("NihaiOzet", nihai_list)};
  dravik_bench::write_whole_file(parts_dir / nihai.name, nihai.bytes);
  Part muhur = sign(nihai.name, "Muhur/muhur.imz");

  dravik_bench::write_whole_file(parts_dir / "_rels/.rels", rels);
  // Starts with the five parts that are not in content; the loop below adds the rest. The peak
  // memory ratio at the end divides by this sum.
  std::uint64_t unpacked = rels.size() + paket.bytes.size() + nihai.bytes.size() + imza.bytes.size() + muhur.bytes.size();
  std::vector<std::string> names = {"_rels/.rels"};
  for (const auto& p : content) {
    dravik_bench::write_whole_file(parts_dir / p.name, p.bytes);
    names.push_back(p.name);
    unpacked += p.bytes.size();
  }
  for (const auto* p : {&paket, &nihai, &imza, &muhur}) names.push_back(p->name);
  // A forked child starts with its parent's resident pages, so the attachments are released before
  // the measured runs; otherwise they could count in the peaks. The pointers in paket_list and
  // nihai_list are dead from here on.
  content.clear();
  // Takes the archive, the parts folder and then the entry names, and stores them deflated in the
  // order given, so the relationships come first.
  dravik_bench::write_whole_file(dir / "zip.py",
             "import sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
             "    for name in sys.argv[3:]:\n"
             "        z.write(sys.argv[2] + '/' + name, arcname=name)\n");
  std::vector<std::string> zip_argv = {"python3", (dir / "zip.py").string(), (dir / "paket.eyp").string(),
                                       parts_dir.string()};
  zip_argv.insert(zip_argv.end(), names.begin(), names.end());
  run_checked(zip_argv);
  const std::string package_path = (dir / "paket.eyp").string();
  std::printf("eyp-bench: package %.1f MiB, unpacked %.1f MiB, %zu files (generated in %.0f ms)\n",
              fs::file_size(package_path) / 1048576.0, unpacked / 1048576.0, names.size(), ms_since(g0));

  // Read before the forks, so both children inherit it and its loading is not in their times.
  const std::string root_der = dravik_bench::read_whole_file(dir / "root.der");
  // Times the phases one by one in a single child. The reader runs twice here, once alone and once
  // inside verify_eyp_bytes, so this child's total is not the figure compared with the peers. Exit
  // code 2 means the reader refused the package, 3 that no summary came back, 4 that the verdict
  // was not valid.
  const auto ours = dravik_bench::run_body([&]() {
    const auto t0 = Clock::now();
    const std::string input = dravik_bench::read_whole_file(package_path);
    const double read_ms = ms_since(t0);
    auto t = Clock::now();
    eyp::EypRunBudget budget;
    const auto package = eyp::verify_eyp_package(input, false, budget);
    if (!package) {
      std::fprintf(stderr, "eyp-bench: %s\n", package.error().message.c_str());
      return 2;
    }
    const double reader_ms = ms_since(t);
    t = Clock::now();
    // The generated root is the only anchor passed in.
    const auto summary = eyp::verify_eyp_bytes(input, {std::vector<std::uint8_t>(root_der.begin(), root_der.end())},
                                               static_cast<std::int64_t>(std::time(nullptr)));
    if (!summary) return 3;
    const double verdict_ms = ms_since(t);
    t = Clock::now();
    const eyp::EypView view = eyp::eyp_view_of(*summary);
    const std::string json = eyp::eyp_view_json(&view);
    const double json_ms = ms_since(t);
    // Each reference has two digests, so the generated manifests with 194 and 197 references make
    // 2 * 194 + 2 * 197 = 782.
    std::printf("  ours: read %.1f ms, reader alone (open, parts, %zu digests) %.1f ms, whole verdict (reader again and "
                "both signatures) %.1f ms, view JSON %.1f ms (%.1f KiB)\n  verdict %s: %s\n",
                read_ms, 2 * package->ozet[0].referanslar.size() + 2 * package->ozet[1].referanslar.size(), reader_ms,
                verdict_ms, json_ms, json.size() / 1024.0,
                summary->verdict == dravik_qes_core::verify::SimpleVerdict::Valid ? "VALID" : "not VALID",
                summary->note.c_str());
    return summary->verdict == dravik_qes_core::verify::SimpleVerdict::Valid ? 0 : 4;
  });
  print_run("ours: read, reader, verdict (reader + signatures), JSON", ours);
  // A separate child that reads the file and verifies it once. Its time and peak are the ones in
  // the final comparison, free of the repeated reader pass and the JSON step above.
  const auto ours_once = dravik_bench::run_body([&]() {
    const std::string input = dravik_bench::read_whole_file(package_path);
    const auto summary = eyp::verify_eyp_bytes(input, {std::vector<std::uint8_t>(root_der.begin(), root_der.end())},
                                               static_cast<std::int64_t>(std::time(nullptr)));
    return summary && summary->verdict == dravik_qes_core::verify::SimpleVerdict::Valid ? 0 : 4;
  });
  print_run("ours: verify_eyp_bytes alone (what the child runs)", ours_once);

  // The quotes keep a path with spaces one word for the shell.
  const std::string q = "'" + package_path + "'";
  // Both programs of the pipe run at the same time, so this is the time of the pipeline and not
  // the sum of the two. The exit code is that of sha256sum, the last command.
  const auto sha256 = dravik_bench::run_command({"sh", "-c", "unzip -p " + q + " | sha256sum"});
  print_run("unzip -p paket.eyp | sha256sum", sha256);
  const auto sha512 = dravik_bench::run_command({"sh", "-c", "unzip -p " + q + " | sha512sum"});
  print_run("unzip -p paket.eyp | sha512sum", sha512);
  // Each signature is checked over the manifest it signs, not over the whole package; the two
  // hashing runs above stand for the digests of the parts.
  const auto verify = [&](const std::string& signature, const std::string& content) {
    return dravik_bench::run_command({"openssl", "cms", "-verify", "-binary", "-purpose", "any", "-CAfile",
                                      (dir / "root.pem").string(), "-in", (parts_dir / signature).string(), "-inform",
                                      "DER", "-content", (parts_dir / content).string(), "-out", "/dev/null"});
  };
  const auto cms_imza = verify("Imzalar/imza.imz", "PaketOzeti/PaketOzeti.xml");
  print_run("openssl cms -verify imza.imz over PaketOzeti", cms_imza);
  const auto cms_muhur = verify("Muhur/muhur.imz", "NihaiOzet/NihaiOzet.xml");
  print_run("openssl cms -verify muhur.imz over NihaiOzet", cms_muhur);
  // Adds the four wall times as if the peers ran one after another, which they do here.
  const double peers = sha256.ms + sha512.ms + cms_imza.ms + cms_muhur.ms;
  // Below 1x means ours took less time than the peers together. The memory figure turns KiB into
  // bytes first: a peak of 300 MiB for 150 MiB unpacked prints 2.00x.
  std::printf("eyp-bench: ours %.1f ms vs peers %.1f ms summed: %.2fx (target at most 1.5x); peak %.1f MiB = %.2fx "
              "the unpacked package (target at most 2x)\n",
              ours_once.ms, peers, ours_once.ms / peers, ours_once.peak_kib / 1024.0,
              ours_once.peak_kib * 1024.0 / static_cast<double>(unpacked));
  fs::remove_all(dir);
  // The exit status tells only whether the runs succeeded; missing a printed target does not
  // change it.
  const bool ok = ours.exit_code == 0 && ours_once.exit_code == 0 && sha256.exit_code == 0 && sha512.exit_code == 0 &&
                  cms_imza.exit_code == 0 && cms_muhur.exit_code == 0;
  return ok ? 0 : 1;
}
