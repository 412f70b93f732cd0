// The ZIP reader against archives from zip(1) and Python's zipfile, and against crafted hostile archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "verify/zip_builder.h"
#include "verify/zip_reader.h"

namespace {

namespace v = dravik_qes_core::verify;
namespace t = dravik_test;
namespace fs = std::filesystem;

// With ratio_check off, max_ratio is not applied, so zero there refuses nothing. The size limits
// are 512 MiB each, which means one member may use up the whole total. Cases that need a tighter
// total or a ratio pass their own limits.
const v::ZipLimits kAsic{.ratio_check = false, .max_ratio = 0, .max_entries = 4096, .max_entry_size = 536870912,
                         .max_total_size = 536870912};

// Folds both outcomes into one string, so a table of cases can compare with a single EXPECT_EQ. An
// archive that is wrongly accepted shows up as "<ok>" in the failure output instead of touching an
// error that does not exist.
std::string error_of(const std::string& archive, const v::ZipLimits& limits = kAsic,
                     const std::optional<std::vector<std::string>>& filter = std::nullopt) {
  auto r = v::zip_open(archive, limits, filter);
  return r ? std::string("<ok>") : r.error();
}

// A closing newline does not add an empty last line: "a\nb\n" gives a and b, and so does "a\nb".
// Empty output gives an empty list.
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const auto nl = out.find('\n', start);
    // When no newline is left, nl is npos and the length is far too large, but substr cuts it at
    // the end of the string. The check for npos must come before start is moved, because npos + 1
    // wraps to 0 and the loop would start over.
    lines.push_back(out.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Holds the reader to what the Info-ZIP tools say about the same file: first the names, then the
// bytes of each member. A failed ASSERT leaves only this helper, so the calling test goes on to
// its next archive, and the trace tells which archive failed.
void check_against_unzip(const fs::path& archive) {
  SCOPED_TRACE(archive.string());
  const std::string bytes = t::read_file(archive);
  auto entries = v::zip_open(bytes, kAsic);
  ASSERT_TRUE(entries) << entries.error();
  // zipinfo -1 prints one bare name per line, so this comparison works only for names without a
  // newline.
  const auto listed = t::run_command({"zipinfo", "-1", archive.string()});
  ASSERT_EQ(listed.exit_code, 0);
  auto names = v::zip_list_names(bytes, 4096);
  ASSERT_TRUE(names);
  // Vector equality also compares order, so the listing must follow the order zipinfo prints and
  // not merely hold the same names.
  EXPECT_EQ(*names, lines_of(listed.out));
  ASSERT_EQ(entries->size(), names->size());
  for (const v::ZipEntry& e : *entries) {
    // Folder members must read as empty. They are not passed to unzip, since there is no content
    // to compare.
    if (!v::zip_entry_not_dir(e.name)) {
      EXPECT_TRUE(e.data.empty());
      continue;
    }
    // unzip -p writes only the member's bytes to standard output, with no progress text, so the
    // output can be compared directly. It takes the name as a wildcard pattern; the names made by
    // this test have no pattern characters.
    const auto unzipped = t::run_command({"unzip", "-p", archive.string(), e.name});
    ASSERT_EQ(unzipped.exit_code, 0) << e.name;
    EXPECT_EQ(e.data, unzipped.out) << e.name;
  }
}

TEST(ZipReader, ReadsWhatZipAndPythonWrite) {
  t::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "klasör" / "alt");
  // The fixed seed gives the same bytes on each run. Random bytes hardly compress while the
  // numbered lines below compress well, so the archives cover both kinds of data.
  std::mt19937 rng(7);
  std::string random(300000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  t::write_file(src / "rastgele.bin", random);
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "satır " + std::to_string(i) + "\n";
  t::write_file(src / "klasör" / "metin.txt", text);
  // An empty file inside a nested folder, with non-ASCII letters in the path, covers a member that
  // has no data at all.
  t::write_file(src / "klasör" / "alt" / "boş", "");
  // 65535 is the largest comment a 16-bit length can declare. The end record then begins 65535 +
  // 22 = 65557 bytes before the end of the file, the farthest back a search for it has to go.
  const std::string comment(65535, 'c');
  t::write_file(dir / "comment.txt", comment);

  // The && keeps zip from running in the wrong folder if cd fails. The archives are written to the
  // parent of src, so an archive never picks up itself or an earlier one. The quoting holds as
  // long as the temporary path has no single quote.
  const std::string cd = "cd '" + src.string() + "' && ";
  // The zip runs differ in method, extra fields and comment; -z reads the comment from standard
  // input. The Python archives add an explicit folder entry, and in py-deflate.zip a stored
  // mimetype sits among deflated members, so both methods are met within one archive.
  const std::vector<std::string> commands = {
      cd + "zip -q -r ../deflate.zip .",
      cd + "zip -q -r -0 ../stored.zip .",
      cd + "zip -q -r -X ../plain.zip .",
      cd + "zip -q -r -z ../comment.zip . < ../comment.txt",
      "/usr/bin/python3 -c \"import zipfile,os\n"
      "for name,m in (('py-deflate.zip',zipfile.ZIP_DEFLATED),('py-stored.zip',zipfile.ZIP_STORED)):\n"
      "  z=zipfile.ZipFile(os.path.join('" + dir.path().string() + "',name),'w',m)\n"
      "  z.writestr('mimetype','application/vnd.etsi.asic-e+zip',zipfile.ZIP_STORED)\n"
      "  z.write('" + (src / "rastgele.bin").string() + "','META-INF/rastgele.bin')\n"
      "  z.writestr('dizin/','')\n"
      "  z.writestr('dizin/a.txt','x'*70000)\n"
      "  z.close()\"",
  };
  // The archives are read right after this loop, so a failing tool ends the test here with its
  // command shown, not later as a confusing read error.
  for (const std::string& c : commands) ASSERT_EQ(std::system(c.c_str()), 0) << c;
  for (const char* name : {"deflate.zip", "stored.zip", "plain.zip", "comment.zip", "py-deflate.zip", "py-stored.zip"}) {
    check_against_unzip(dir / name);
  }
  const auto eocd = v::zip_find_eocd(t::read_file(dir / "comment.zip"));
  ASSERT_TRUE(eocd);
  EXPECT_EQ(eocd->entries, 5u);  // three files and two folders
}

// Starts each case from a small archive and overrides only the fields the case is about. The exact
// text is compared, so the table also fixes which check speaks first when an archive has more than
// one fault.
TEST(ZipReader, RefusesCraftedArchivesWithTheirText) {
  using M = t::ZipMember;
  const std::string small = "merhaba dünya merhaba dünya";
  std::string second_local;  // a whole member hidden inside the first one's stored data
  {
    // The inner member is stored, not deflated, so its size in bytes is known without asking a
    // compressor.
    const std::string inner = t::build_zip({M{.name = "b", .data = "gizli", .method = 0}});
    // Keeps the local header (30 bytes), the name "b" (1) and the data "gizli" (5), which is 36
    // bytes, and drops the inner central directory and end record. Leaving them in would put a
    // second end record inside the outer archive and change what is being tested.
    second_local = inner.substr(0, 30 + 1 + 5);
  }
  // Limits are part of each case because the total and ratio cases need values small enough to be
  // crossed by tiny archives.
  struct Case {
    const char* what;
    std::string archive;
    v::ZipLimits limits;
    std::string error;
  };
  const std::string data_1mib(1048576, 'a');
  // Worked numbers: 21 bytes is one short of an end record. Two members of 60 bytes pass the
  // 100-byte member limit, but their sum of 120 breaks the total. The ratio case declares 1048577
  // / 10000, about 104.9 against a maximum of 100, and lies one byte above the 1 MiB that is
  // exempt. In the duplicate case the second local offset is far outside the file, so the expected
  // text proves that names are compared before that header is read. The broken name comes back
  // with U+FFFD in place of its bad byte.
  const std::vector<Case> cases = {
      {"short", std::string(21, 'P'), kAsic, "ZIP dosyası çok kısa"},
      {"no end record", std::string(200, 'x'), kAsic, "ZIP central directory (EOCD) bulunamadı"},
      {"zip64 archive", t::build_zip({}, {.entries = 0xFFFF}), kAsic, "ZIP64 arşivi desteklenmiyor"},
      {"zip64 offset", t::build_zip({}, {.cd_offset = 0xFFFFFFFF}), kAsic, "ZIP64 arşivi desteklenmiyor"},
      {"zip64 member", t::build_zip({M{.name = "a", .data = small, .uncompressed = 0xFFFFFFFF}}), kAsic,
       "ZIP64 girdisi desteklenmiyor"},
      {"4097 members", t::build_zip({}, {.entries = 4097}), kAsic, "çok fazla ZIP girdisi (4097)"},
      {"directory outside", t::build_zip({M{.name = "a", .data = small}}, {.cd_offset = 1000}), kAsic,
       "central directory dosya sınırının dışında"},
      {"truncated header", t::build_zip({M{.name = "a", .data = small}}, {.entries = 2}), kAsic,
       "central directory header kesik"},
      {"wrong signature", t::build_zip({M{.name = "a", .data = small}}, {.entries = 2, .comment = std::string(60, 'z')}),
       kAsic, "geçersiz central directory imzası"},
      {"name past the end", [&] {
         auto z = t::build_zip({M{.name = "a", .data = small}});
         // Searching from the end finds the central header; the archive holds one member, so there
         // is just one to find.
         const auto cd = z.rfind(std::string("PK\x01\x02", 4));
         // Bytes 28 and 29 of a central header hold the name length, low byte first. FF 7F reads
         // as 0x7FFF, a 32767-byte name in an archive far smaller than that.
         z[cd + 28] = '\xFF';
         z[cd + 29] = '\x7F';
         return z;
       }(), kAsic, "dosya adı dosya sınırının dışında"},
      {"encrypted flag", t::build_zip({M{.name = "a", .data = small, .flags = 1}}), kAsic,
       "şifreli ZIP girdisi desteklenmiyor"},
      {"600 MiB member", t::build_zip({M{.name = "a", .data = small, .uncompressed = 629145600}}), kAsic,
       "ZIP girdisi çok büyük (629145600 bayt)"},
      {"total limit", t::build_zip({M{.name = "a", .data = std::string(60, 'a')}, M{.name = "b", .data = std::string(60, 'b')}}),
       {.ratio_check = false, .max_ratio = 0, .max_entries = 10, .max_entry_size = 100, .max_total_size = 100},
       "ZIP toplam boyut sınırı aşıldı"},
      {"ratio", t::build_zip({M{.name = "a", .data = small, .compressed = 10000, .uncompressed = 1048577}}),
       {.ratio_check = true, .max_ratio = 100, .max_entries = 10, .max_entry_size = 1 << 30, .max_total_size = 1 << 30},
       "ZIP sıkıştırma oranı sınırı aşıldı"},
      {"duplicate", t::build_zip({M{.name = "a", .data = small}, M{.name = "a", .data = small, .local_offset = 0xFFFFFFF0}}),
       kAsic, "yinelenen ZIP girdi adı: a"},
      {"overlap", [&] {
         // The first member's data starts at 30 + 1 = 31, right after its header and its
         // one-letter name, and that data is itself a complete local header for "b". Pointing b's
         // central record at offset 31 makes both members claim the same bytes. The first member
         // must be stored, or the hidden header would not appear in the file as it is.
         auto z = t::build_zip({M{.name = "a", .data = second_local, .method = 0}, M{.name = "b", .data = "gizli",
                                .method = 0, .local_offset = 31}});
         return z;
       }(), kAsic, "ZIP girdileri çakışıyor: b"},
      {"local name differs", t::build_zip({M{.name = "a.txt", .data = small, .local_name = "b.txt"}}), kAsic,
       "yerel başlık adı merkezi dizinle uyuşmuyor"},
      {"bad local header", t::build_zip({M{.name = "a", .data = small, .local_offset = 3}}), kAsic,
       "geçersiz local file header"},
      {"data past the end", t::build_zip({M{.name = "a", .data = small, .compressed = 100000}}), kAsic,
       "girdi verisi dosya sınırının dışında"},
      {"declared 0, inflates 1", t::build_zip({M{.name = "a", .data = "x", .uncompressed = 0}}), kAsic,
       "inflate boyutu beyanla uyuşmuyor (1 ≠ 0)"},
      {"inflates short", t::build_zip({M{.name = "a", .data = "xyz", .uncompressed = 4}}), kAsic,
       "inflate boyutu beyanla uyuşmuyor (3 ≠ 4)"},
      {"broken deflate", t::build_zip({M{.name = "a", .data = small, .payload = std::string("\xFF\xFF\xFF\xFF", 4)}}),
       kAsic, "inflate: invalid block type"},
      {"stored size mismatch", t::build_zip({M{.name = "a", .data = std::string(10, 's'), .method = 0,
                                               .uncompressed = 11}}),
       kAsic, "STORED girdide boyut tutarsızlığı"},
      {"bzip2", t::build_zip({M{.name = "a", .data = small, .method = 12}}), kAsic,
       "desteklenmeyen sıkıştırma yöntemi (12)"},
      {"wrong crc", t::build_zip({M{.name = "a", .data = small, .crc = 1234}}), kAsic,
       "ZIP girdisi CRC denetiminden geçmedi: a"},
      {"descriptor with damaged data", t::build_zip({M{.name = "d", .data = small, .method = 0, .flags = 8,
                                                       .payload = "Merhaba dünya merhaba dünya",
                                                       .descriptor = std::string(12, '\0')}}),
       kAsic, "ZIP girdisi CRC denetiminden geçmedi: d"},
      {"invalid utf-8 name", t::build_zip({M{.name = "a\xFF", .data = small, .crc = 1}}), kAsic,
       "ZIP girdisi CRC denetiminden geçmedi: a\xEF\xBF\xBD"},
  };
  // EXPECT, not ASSERT, so one run reports every case whose text has changed.
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.archive, c.limits), c.error) << c.what;
  }
}

// An extra field record: its id, its length and its data.
std::string extra_record(std::uint16_t id, const std::string& data) {
  std::string out;
  t::put16(out, id);
  // The length counts the data alone, not the four bytes of id and length before it. For id 0x5455
  // and "x" the record is 55 54 01 00 78; cutting it to four bytes leaves a record that promises
  // one byte and has none.
  t::put16(out, static_cast<std::uint32_t>(data.size()));
  return out + data;
}

// The Info-ZIP Unicode Path record naming `shown` for a member stored as `stored`.
std::string unicode_path(const std::string& stored, const std::string& shown) {
  // The record's data opens with a version byte of 1, followed by a CRC-32 and then the name to
  // show.
  std::string data = "\x01";
  // The CRC-32 is taken over the name stored in the header, which ties the record to that name.
  // Passing a different `stored` value makes a record that does not belong to its member; the test
  // expects that to be refused even when the shown name is the right one.
  t::put32(data, t::crc_of(stored));
  return extra_record(0x7075, data + shown);
}

// The contents here are harmless; what is refused is structure that lets two programs see
// different members, names or bytes in one archive. Cases cover unclaimed bytes, local headers
// that disagree with the central directory, extra fields that rename, and names that land on one
// path when unpacked.
TEST(ZipReader, RefusesWhatExtractorsReadTwoWays) {
  using M = t::ZipMember;
  const std::string text = "imzalı içerik: 100 TL";
  const M a{.name = "a", .data = text};
  // Wraps a single member, for cases where the fault lies in the member and not in the archive
  // around it.
  const auto with = [&](M m) { return t::build_zip({std::move(m)}); };
  struct Case {
    const char* what;
    std::string archive;
    std::string error;
  };
  std::string multi_disk = t::build_zip({a});
  // Without a comment the end record is the last 22 bytes, and its disk number is at offset 4.
  // Setting the low byte to 1 claims that this is the second disk of a set.
  multi_disk[multi_disk.size() - 22 + 4] = 1;
  // An o followed by the combining diaeresis U+0308. It looks the same as the single-character ö
  // in its twin but has different bytes, so a plain comparison of names would miss the clash.
  std::string nfd = "Karar-o\xCC\x88.txt";
  // A complete and valid DEFLATE stream. The last case adds five bytes to it, so inflating
  // succeeds and only a check that the whole packed range was used can notice them.
  const std::string packed = t::raw_deflate(text);
  // The twin cases show what must be ignored when names are compared: letter case, dotted and
  // dotless i, Unicode composition, "./", doubled or backward slashes, and dots and spaces at the
  // end, so "a. ." meets "a". A file also clashes with a folder of its name: "a" beside "A/b"
  // would have to be both. The message gives both names as stored, in archive order.
  const std::vector<Case> cases = {
      {"bytes before the first member", t::build_zip({a}, {.prefix = "MZ kendi açılan arşiv"}),
       "ZIP arşivinin başında hiçbir girdiye ait olmayan bayt var"},
      {"bytes between members", t::build_zip({M{.name = "a", .data = text, .after = "gizli"}, M{.name = "b", .data = "2"}}),
       "ZIP girdisinden önce hiçbir girdiye ait olmayan bayt var: b"},
      {"bytes before the directory", with(M{.name = "a", .data = text, .after = "gizli"}),
       "son ZIP girdisiyle central directory arasında fazladan bayt var"},
      {"bytes after the end record", t::build_zip({a}) + "gizli",
       "ZIP bitiş kaydının açıklama uzunluğu dosyanın sonuyla uyuşmuyor"},
      {"a record past the count", t::build_zip({a, M{.name = "b", .data = "2"}}, {.entries = 1}),
       "central directory kayıt sayısı beyanla uyuşmuyor"},
      {"directory elsewhere than before the end record", t::build_zip({a}, {.cd_offset = 0}),
       "central directory bitiş kaydının hemen önünde bitmiyor"},
      {"two disks", multi_disk, "çok parçalı ZIP arşivi desteklenmiyor"},
      {"ZIP64 locator in the directory", with(M{.name = "a", .data = text, .central_extra = extra_record(0xCAFE, std::string("PK\x06\x07", 4))}),
       "ZIP64 arşivi desteklenmiyor (ZIP64 bitiş kaydı ya da konum kaydı var)"},
      {"local flags", with(M{.name = "a", .data = text, .local_flags = 0x800}),
       "yerel başlık merkezi dizinle uyuşmuyor (bayraklar): a"},
      {"local method", with(M{.name = "a", .data = text, .method = 0, .local_method = 8}),
       "yerel başlık merkezi dizinle uyuşmuyor (sıkıştırma yöntemi): a"},
      {"local CRC-32", with(M{.name = "a", .data = text, .local_crc = 1}), "yerel başlık merkezi dizinle uyuşmuyor (CRC-32): a"},
      {"local sizes", with(M{.name = "a", .data = text, .method = 0, .local_size = 99}),
       "yerel başlık merkezi dizinle uyuşmuyor (boyutlar): a"},
      {"zero local sizes without a descriptor", with(M{.name = "a", .data = text, .local_size = 0}),
       "yerel başlık merkezi dizinle uyuşmuyor (boyutlar): a"},
      {"ZIP64 extra field", with(M{.name = "a", .data = text, .central_extra = extra_record(0x0001, std::string(16, '\0'))}),
       "ZIP64 ek alanı desteklenmiyor: a"},
      {"Unicode Path renaming", with(M{.name = "a", .data = text, .local_extra = unicode_path("a", "b")}),
       "Unicode Path ek alanı girdinin adını değiştiriyor: a"},
      {"Unicode Path of another name's CRC", with(M{.name = "a", .data = text, .central_extra = unicode_path("z", "a")}),
       "Unicode Path ek alanı girdinin adını değiştiriyor: a"},
      {"extra field cut short", with(M{.name = "a", .data = text, .central_extra = "\x01\x02\x03"}), "ZIP ek alanı okunamadı: a"},
      {"local extra record too long", with(M{.name = "a", .data = text, .local_extra = extra_record(0x5455, "x").substr(0, 4)}),
       "ZIP ek alanı okunamadı: a"},
      {"case twins", t::build_zip({M{.name = "Belge.txt", .data = "1"}, M{.name = "BELGE.TXT", .data = "2"}}),
       "ZIP girdi adları açıldığında aynı yola düşüyor: Belge.txt ve BELGE.TXT"},
      {"dotless i twins", t::build_zip({M{.name = "ı.txt", .data = "1"}, M{.name = "I.txt", .data = "2"}}),
       "ZIP girdi adları açıldığında aynı yola düşüyor: ı.txt ve I.txt"},
      {"NFC and NFD twins", t::build_zip({M{.name = "Karar-ö.txt", .data = "1"}, M{.name = nfd, .data = "2"}}),
       "ZIP girdi adları açıldığında aynı yola düşüyor: Karar-ö.txt ve " + nfd},
      {"dot slash twin", t::build_zip({a, M{.name = "./a", .data = "2"}}), "ZIP girdi adları açıldığında aynı yola düşüyor: a ve ./a"},
      {"trailing dots", t::build_zip({a, M{.name = "a. .", .data = "2"}}), "ZIP girdi adları açıldığında aynı yola düşüyor: a ve a. ."},
      {"double slash", t::build_zip({M{.name = "k/a", .data = "1"}, M{.name = "k//a", .data = "2"}}),
       "ZIP girdi adları açıldığında aynı yola düşüyor: k/a ve k//a"},
      {"backslash", t::build_zip({M{.name = "k/a", .data = "1"}, M{.name = "k\\a", .data = "2"}}),
       "ZIP girdi adları açıldığında aynı yola düşüyor: k/a ve k\\a"},
      {"folder twins", t::build_zip({M{.name = "k/", .data = "", .method = 0}, M{.name = "K/", .data = "", .method = 0}}),
       "ZIP girdi adları açıldığında aynı yola düşüyor: k/ ve K/"},
      {"a file where a folder is needed", t::build_zip({a, M{.name = "A/b", .data = "2"}}),
       "ZIP girdi adları açıldığında aynı yola düşüyor: a ve A/b"},
      {"a file and a folder of one name", t::build_zip({a, M{.name = "a/", .data = "", .method = 0}}),
       "ZIP girdi adları açıldığında aynı yola düşüyor: a ve a/"},
      {"bytes after the DEFLATE stream", with(M{.name = "a", .data = text, .payload = packed + "gizli"}),
       "inflate: sıkıştırılmış verinin sonunda fazladan bayt var: a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.archive), c.error) << c.what;
    // The name listing and the prefix read walk the archive the same way.
    auto names = v::zip_list_names(c.archive, 4096);
    // Listing names does not inflate anything, so a fault inside the compressed data cannot show
    // there and the listing must succeed. Every other case is a fault of structure, which the
    // listing and the prefix read must refuse as well.
    if (c.error.starts_with("inflate:")) {
      EXPECT_TRUE(names) << c.what;
    } else {
      EXPECT_FALSE(names) << c.what;
      EXPECT_FALSE(v::zip_read_prefixes(c.archive, 16)) << c.what;
    }
  }
  // What does not change a reading is read: a harmless extra field, a Unicode Path holding the stored name, local
  // CRC-32 and sizes left zero before a truthful data descriptor.
  std::string truth;
  // The descriptor is CRC-32, compressed size, uncompressed size, four bytes each and here without
  // the optional signature. Its compressed size comes from raw_deflate, so it is truthful only
  // while build_zip packs the same text to the same length.
  t::put32(truth, t::crc_of(text));
  t::put32(truth, static_cast<std::uint32_t>(packed.size()));
  t::put32(truth, static_cast<std::uint32_t>(text.size()));
  // The counterpart of the refusals above: tightening a check too far breaks one of these three.
  // Flag value 8 in the last member is the bit that announces a data descriptor after the data.
  for (const M& m : {M{.name = "a", .data = text, .central_extra = extra_record(0x5455, "\x01\x02\x03\x04\x05"),
                       .local_extra = extra_record(0x7875, std::string(11, '\x01'))},
                     M{.name = "a", .data = text, .central_extra = unicode_path("a", "a"), .local_extra = unicode_path("a", "a")},
                     M{.name = "a", .data = text, .flags = 8, .descriptor = truth}}) {
    auto read = v::zip_open(t::build_zip({m}), kAsic);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->front().data, text);
  }
}

// The error text is the proof: inflating stops at 1025 bytes, the first byte beyond the declared
// 1024. A reader that unpacked everything before comparing would report 1073741824 instead.
TEST(ZipReader, BombCostsAtMostItsDeclaredSizePlusOne) {
  const std::string bomb = t::raw_deflate_zeros(1ull << 30);
  // .data supplies the declared size while .payload replaces the packed bytes, so the headers
  // promise 1024 bytes and the stream holds 1 GiB of zeros.
  const auto archive = t::build_zip({t::ZipMember{.name = "bomba", .data = std::string(1024, '\0'), .payload = bomb}});
  EXPECT_EQ(error_of(archive), "inflate boyutu beyanla uyuşmuyor (1025 ≠ 1024)");
}

TEST(ZipReader, AcceptsWhatTheLimitsAllow) {
  using M = t::ZipMember;
  // The ratio check is on here, unlike in kAsic. A mebibyte of zeros deflates to roughly a
  // thousandth of its size, well past the maximum of 100, so only the exemption by size lets it
  // through.
  const v::ZipLimits ratio{.ratio_check = true, .max_ratio = 100, .max_entries = 10, .max_entry_size = 1 << 30,
                           .max_total_size = 1 << 30};
  // Exactly 1 MiB is never refused for its ratio, however well it packs.
  auto mib = v::zip_open(t::build_zip({M{.name = "a", .data = std::string(1048576, '\0')}}), ratio);
  ASSERT_TRUE(mib) << mib.error();
  EXPECT_EQ(mib->front().data.size(), 1048576u);
  // Shows that the member really was deflated. A stored member has a ratio of 1 and would pass
  // without testing the exemption.
  EXPECT_FALSE(mib->front().stored);

  // A data descriptor that lies is refused: a streaming reader takes its sizes, not the central directory's.
  // One that tells the truth, with or without its signature, is read.
  const std::string text = "descriptor ile yazılmış";
  const std::string packed = t::raw_deflate(text);
  std::string lie;
  // The optional signature comes first, then a CRC-32 of 99 and sizes of 5 and 7, none of which
  // describe the text.
  t::put32(lie, 0x08074b50);
  t::put32(lie, 99);
  t::put32(lie, 5);
  t::put32(lie, 7);
  EXPECT_EQ(error_of(t::build_zip({M{.name = "d", .data = text, .flags = 8, .descriptor = lie}})),
            "veri tanımlayıcısı (data descriptor) merkezi dizinle uyuşmuyor: d");
  // The descriptor is 16 bytes long with the signature and 12 without it. Nothing in the header
  // says which form follows, so the reader has to accept both.
  for (const bool signature : {true, false}) {
    std::string truth;
    if (signature) t::put32(truth, 0x08074b50);
    t::put32(truth, t::crc_of(text));
    t::put32(truth, static_cast<std::uint32_t>(packed.size()));
    t::put32(truth, static_cast<std::uint32_t>(text.size()));
    auto described = v::zip_open(t::build_zip({M{.name = "d", .data = text, .flags = 8, .descriptor = truth}}), kAsic);
    ASSERT_TRUE(described) << described.error();
    EXPECT_EQ(described->front().data, text);
  }

  // A backslash is a plain name character here; names that would escape the folder an extractor writes into
  // are refused.
  auto backslash = v::zip_open(t::build_zip({M{.name = "a\\b", .data = "x"}}), kAsic);
  ASSERT_TRUE(backslash) << backslash.error();
  // The name comes back unchanged, not turned into "a/b". For the checks on escaping paths below,
  // however, a backslash does separate folders, as a\..\x shows.
  EXPECT_EQ(backslash->front().name, "a\\b");
  // Each name is paired with the reason expected in the message. "a/../../x" steps into a folder
  // and then out twice, ending above the start. "a/.. /x" has a space after the dots and still
  // counts as a step up.
  const std::pair<const char*, const char*> hostile[] = {
      {"../x", "üst klasöre çıkan yol"}, {"/etc/x", "mutlak yol"}, {"C:x", "sürücü harfli yol"},
      {"a/../../x", "üst klasöre çıkan yol"}, {"a\\..\\x", "üst klasöre çıkan yol"}, {"a/.. /x", "üst klasöre çıkan yol"},
  };
  for (const auto& [name, why] : hostile) {
    const std::string failure = error_of(t::build_zip({M{.name = name, .data = "x"}}));
    // The expected text is built by the same helper that callers can use, and the next check takes
    // the name back out of it. The two must stay inverse to each other: changing the wording in
    // one without the other breaks the pair.
    EXPECT_EQ(failure, v::zip_unsafe_name_failure(name, why));
    EXPECT_EQ(v::zip_unsafe_name_of(failure), std::optional<std::string>(name));
  }
  // The explicit length of 3 matters: built from a plain C string, the name would end at the NUL
  // and become a harmless "a".
  EXPECT_EQ(error_of(t::build_zip({M{.name = std::string("a\0b", 3), .data = "x"}})),
            v::zip_unsafe_name_failure(std::string("a\0b", 3), "adında NUL karakteri var"));
  // This message also ends in a member name, but it is a different failure, so no unsafe name may
  // be read out of it.
  EXPECT_EQ(v::zip_unsafe_name_of("yinelenen ZIP girdi adı: a"), std::nullopt);

  // A 22-byte empty archive reads as an empty list.
  auto empty = v::zip_open(t::build_zip({}), kAsic);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The end signature inside a comment, nearer the end, is taken first.
  auto decoy = t::build_zip({}, {.entries = 3});
  // The decoy is a well-formed empty end record that claims 3 entries. Used as the comment, it
  // ends exactly where the file ends, so it fits as well as the real record before it, which
  // counts 1.
  const auto real = t::build_zip({M{.name = "a", .data = "b"}}, {.comment = decoy});
  auto found = v::zip_find_eocd(real);
  ASSERT_TRUE(found);
  // A count of 3 proves the decoy was taken; the real record would give 1. zip_find_eocd only
  // locates a record, and refusing the ambiguity is left to zip_open.
  EXPECT_EQ(found->entries, 3u);
  // Whichever one a reader takes, the archive reads two ways: it is refused.
  EXPECT_EQ(error_of(real), "ZIP arşivinde birden çok bitiş kaydı (EOCD) var");
}

TEST(ZipReader, FilterSkipsMembersWithoutChecks) {
  using M = t::ZipMember;
  // The first two members would each stop an unfiltered read, one by its encryption flag and the
  // other by its ZIP64 size marker. The wanted member comes last, so the read has to get past
  // both.
  const auto archive = t::build_zip({M{.name = "gizli", .data = "x", .flags = 1},
                                     M{.name = "büyük", .data = "y", .uncompressed = 0xFFFFFFFF},
                                     M{.name = "content.xml", .data = "<template/>"}});
  EXPECT_EQ(error_of(archive), "şifreli ZIP girdisi desteklenmiyor");
  auto single = v::zip_read_single_entry(archive, "content.xml", 1024);
  ASSERT_TRUE(single) << single.error();
  // The result has two layers: the outer one holds a failure of the read, the inner one whether
  // the member exists.
  EXPECT_EQ(*single, std::optional<std::string>("<template/>"));
  auto missing = v::zip_read_single_entry(archive, "_rels/.rels", 1024);
  ASSERT_TRUE(missing);
  // A member that is not there is an empty inner value and not an error, so callers must test both
  // layers before using the data.
  EXPECT_FALSE(*missing);
  // "<template/>" is 11 bytes against a limit of 5. The size limit applies to the member asked
  // for, unlike the checks on the members skipped.
  auto small = v::zip_read_single_entry(archive, "content.xml", 5);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), "ZIP girdisi çok büyük (11 bayt)");

  // A sink's failure ends the read unchanged.
  auto r = v::zip_read_entries(t::build_zip({M{.name = "a", .data = "1"}, M{.name = "b", .data = "2"}}), kAsic,
                               std::nullopt, [](v::ZipEntry&& e) -> std::expected<void, std::string> {
                                 // An empty result tells the reader to go on, so "a" passes and
                                 // the failure comes only at the second member.
                                 if (e.name == "b") return std::unexpected(std::string("dur"));
                                 return {};
                               });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "dur");
}

TEST(ZipReader, PrefixesListEveryMemberWithItsDeclaredSize) {
  using M = t::ZipMember;
  // One folder, one deflated member and one stored member, so each path through the prefix read is
  // taken.
  const auto archive = t::build_zip({M{.name = "a/", .data = "", .method = 0},
                                     M{.name = "b.xml", .data = "<root>içerik</root>"},
                                     M{.name = "c", .data = "0123456789", .method = 0}});
  // A length of 0 still lists all three members, which makes this call a way to get names and
  // sizes without content.
  auto none = v::zip_read_prefixes(archive, 0);
  ASSERT_TRUE(none) << none.error();
  ASSERT_EQ(none->size(), 3u);
  for (const auto& e : *none) EXPECT_TRUE(e.data.empty());
  auto some = v::zip_read_prefixes(archive, 6);
  ASSERT_TRUE(some);
  EXPECT_EQ((*some)[1].data, "<root>");
  // The declared size is that of the whole member in bytes, not of the prefix: 6 + 7 + 7 = 20,
  // since ç takes two bytes in UTF-8.
  EXPECT_EQ((*some)[1].declared_size, std::string("<root>içerik</root>").size());
  EXPECT_EQ((*some)[2].data, "012345");
  // A stored member's CRC-32 is checked even when only a prefix is read: its bytes are at hand whole.
  EXPECT_EQ(v::zip_read_prefixes(t::build_zip({M{.name = "c", .data = "0123456789", .method = 0, .crc = 5}}), 6).error(),
            "ZIP girdisi CRC denetiminden geçmedi: c");
  // The method is checked for a prefix read too; the member is not passed over or returned empty.
  EXPECT_EQ(v::zip_read_prefixes(t::build_zip({M{.name = "x", .data = "1", .method = 14}}), 4).error(),
            "desteklenmeyen sıkıştırma yöntemi (14)");
  // No limits are passed to this call, so the maximum number of members is one it applies itself.
  EXPECT_EQ(v::zip_read_prefixes(t::build_zip({}, {.entries = 4097}), 4).error(), "çok fazla ZIP girdisi (4097)");
}

// Repeats two of the crafted refusals on archives from the real tool, so that the flag and method
// number set by hand above are known to match what zip writes.
TEST(ZipReader, RealEncryptedAndBzip2Archives) {
  t::TempDir dir;
  t::write_file(dir / "a.txt", std::string(5000, 'q'));
  const std::string cd = "cd '" + dir.path().string() + "' && ";
  ASSERT_EQ(std::system((cd + "zip -q -P parola enc.zip a.txt").c_str()), 0);
  EXPECT_EQ(error_of(t::read_file(dir / "enc.zip")), "şifreli ZIP girdisi desteklenmiyor");
  // The content must be repetitive: zip stores a member that compression would not shrink, and the
  // method would then be 0 instead of 12. The installed zip also has to be built with bzip2
  // support.
  ASSERT_EQ(std::system((cd + "zip -q -Z bzip2 bz.zip a.txt").c_str()), 0);
  EXPECT_EQ(error_of(t::read_file(dir / "bz.zip")), "desteklenmeyen sıkıştırma yöntemi (12)");
}

}  // namespace
