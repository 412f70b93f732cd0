// Small e-Yazışma packages for the package commands: the relationships, the metadata with its attachment
// list, a cover letter and attachment files, zipped by python3's zipfile; and a package session for them.
#pragma once

#include <openssl/sha.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "commands/verify/eyp_sessions.h"
#include "support/run_process.h"
#include "support/scratch_home.h"

namespace dravik_test::eyp_package {

namespace fs = std::filesystem;

// One attachment as it appears in up to three places: the metadata list, the relationships and the
// archive. The id ties the first two together, as "ek1" in the metadata and "IdEk_ek1" in the
// relationship.
struct Attachment {
  std::string id;
  std::string file_name;  // DosyaAdi as written in the metadata
  std::string member;     // archive path of the file; empty for a reference without a file
  std::string bytes;
};

// The defaults make a complete package by themselves, so a test sets only the fields it cares
// about.
struct Layout {
  std::string letter_member = "UstYazi/yazi.pdf";
  std::string letter = "%PDF-1.7\n% ust yazi\n";
  std::vector<Attachment> attachments = {{"ek1", "ek1.pdf", "Ekler/ek1.pdf", "%PDF-1.7\n% ek bir\n"}};
};

// An empty member switches the entry from "DED" to "HRF" and adds a Referans element. The values
// are pasted in without XML escaping, so ids and file names must not contain "&" or "<".
inline std::string attachment_xml(const Attachment& a) {
  const bool file = !a.member.empty();
  return "<Ek><Id EYazismaIdMi=\"true\">" + a.id + "</Id><DosyaAdi>" + a.file_name + "</DosyaAdi><Ad>Ek " + a.id +
         "</Ad><Tur>" + (file ? "DED" : "HRF") + "</Tur>" + (file ? "" : "<Referans>https://ornek.gov.tr/belge</Referans>") +
         "</Ek>";
}

// Apart from the attachment list everything here is fixed, so changing letter_member does not
// change the DosyaAdi written for the letter.
inline std::string ustveri_xml(const Layout& layout) {
  std::string ekler;
  for (const auto& a : layout.attachments) ekler += attachment_xml(a);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ustveri xmlns=\"urn:dpt:eyazisma:schema:xsd:Tipler-2\">"
         "<BelgeId>B-42</BelgeId><Konu>Toplantı çağrısı</Konu><Tarih>2026-12-01</Tarih><BelgeNo>E-1</BelgeNo>"
         "<DosyaAdi>yazi.pdf</DosyaAdi><MimeTuru>application/pdf</MimeTuru>"
         "<Olusturan><KurumKurulus><KKK>24308110</KKK><Adi>Deneme Bakanlığı</Adi></KurumKurulus></Olusturan>"
         "<Ekler>" + ekler + "</Ekler></Ustveri>";
}

inline std::string rels_xml(const Layout& layout) {
  const std::string prefix = "http://eyazisma.dpt/iliskiler/";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
                    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int n = 0;
  // An empty id is replaced by the next number in turn. The default layout therefore gives R1 for
  // the metadata, R2 for the letter and IdEk_ek1 for the attachment.
  auto rel = [&](const std::string& kind, const std::string& target, std::string id) {
    if (id.empty()) id = "R" + std::to_string(++n);
    xml += "<Relationship Type=\"" + prefix + kind + "\" Target=\"" + target + "\" Id=\"" + id + "\"/>";
  };
  rel("UstVeri", "/Ustveri/Ustveri.xml", "");
  rel("UstYazi", layout.letter_member, "");
  for (const auto& a : layout.attachments) {
    if (!a.member.empty()) rel("Ek", a.member, "IdEk_" + a.id);
  }
  return xml + "</Relationships>";
}

// The package's bytes; empty when python3 failed.
inline std::string package_bytes(const fs::path& dir, const Layout& layout = {}) {
  // An attachment without a member is left out here just as in rels_xml, so no relationship points
  // to a file the archive lacks.
  std::vector<std::pair<std::string, std::string>> members = {
      {"_rels/.rels", rels_xml(layout)}, {"Ustveri/Ustveri.xml", ustveri_xml(layout)}, {layout.letter_member, layout.letter}};
  for (const auto& a : layout.attachments) {
    if (!a.member.empty()) members.emplace_back(a.member, a.bytes);
  }
  fs::create_directories(dir);
  const fs::path script = dir / "make_zip.py";
  // The script takes the output path first and then pairs of archive name and source file, which
  // is why it starts at argument 2 and steps by two.
  dravik_zozo_derez::testsupport::write_text(
      script,
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for i in range(2, len(sys.argv), 2):\n"
      "        z.writestr(sys.argv[i], open(sys.argv[i + 1], 'rb').read())\n");
  const fs::path out = dir / "made.eyp";
  // An archive from an earlier call with the same folder must not be there to be taken for this
  // one.
  fs::remove(out);
  std::vector<std::string> argv = {"/usr/bin/python3", script.string(), out.string()};
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Source files are numbered and not named after their members, since a member such as
    // "Ekler/ek1.pdf" would need its folders made first.
    const fs::path member = dir / ("member-" + std::to_string(i));
    dravik_zozo_derez::testsupport::write_text(member, members[i].second);
    argv.push_back(members[i].first);
    argv.push_back(member.string());
  }
  const auto run = dravik_zozo_derez::testsupport::run_process(argv, dravik_zozo_derez::testsupport::environment_with({}));
  if (run.exit_code != 0) return {};
  return dravik_zozo_derez::testsupport::read_text(out);
}

// The 32 raw bytes of the digest, not hex text, as register_eyp_session takes them.
inline std::array<std::uint8_t, 32> sha256_of(const std::string& bytes) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

// Writes the package to `path` and records it as verify_document does; the token.
inline std::string open_session(dravik_zozo_derez::commands::EypSessions& sessions, const fs::path& path,
                                const std::string& bytes) {
  // Nothing here checks that the bytes are a package, so a test can open a session on garbage. The
  // digest is taken from the bytes passed in, not read back from disk, and a failed registration
  // comes out as an empty token.
  dravik_zozo_derez::testsupport::write_text(path, bytes);
  return dravik_zozo_derez::commands::register_eyp_session(sessions, path, sha256_of(bytes)).value_or("");
}

}  // namespace dravik_test::eyp_package
