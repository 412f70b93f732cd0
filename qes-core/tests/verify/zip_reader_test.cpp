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

const v::ZipLimits kAsic{.ratio_check = false, .max_ratio = 0, .max_entries = 4096, .max_entry_size = 536870912,
                         .max_total_size = 536870912};

std::string error_of(const std::string& archive, const v::ZipLimits& limits = kAsic,
                     const std::optional<std::vector<std::string>>& filter = std::nullopt) {
  auto r = v::zip_open(archive, limits, filter);
  return r ? std::string("<ok>") : r.error();
}

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const auto nl = out.find('\n', start);
    lines.push_back(out.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

void check_against_unzip(const fs::path& archive) {
  SCOPED_TRACE(archive.string());
  const std::string bytes = t::read_file(archive);
  auto entries = v::zip_open(bytes, kAsic);
  ASSERT_TRUE(entries) << entries.error();
  const auto listed = t::run_command({"zipinfo", "-1", archive.string()});
  ASSERT_EQ(listed.exit_code, 0);
  auto names = v::zip_list_names(bytes, 4096);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, lines_of(listed.out));
  ASSERT_EQ(entries->size(), names->size());
  for (const v::ZipEntry& e : *entries) {
    if (!v::zip_entry_not_dir(e.name)) {
      EXPECT_TRUE(e.data.empty());
      continue;
    }
    const auto unzipped = t::run_command({"unzip", "-p", archive.string(), e.name});
    ASSERT_EQ(unzipped.exit_code, 0) << e.name;
    EXPECT_EQ(e.data, unzipped.out) << e.name;
  }
}

TEST(ZipReader, ReadsWhatZipAndPythonWrite) {
  t::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src / "klasör" / "alt");
  std::mt19937 rng(7);
  std::string random(300000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  t::write_file(src / "rastgele.bin", random);
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "satır " + std::to_string(i) + "\n";
  t::write_file(src / "klasör" / "metin.txt", text);
  t::write_file(src / "klasör" / "alt" / "boş", "");
  const std::string comment(65535, 'c');
  t::write_file(dir / "comment.txt", comment);

  const std::string cd = "cd '" + src.string() + "' && ";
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
  for (const std::string& c : commands) ASSERT_EQ(std::system(c.c_str()), 0) << c;
  for (const char* name : {"deflate.zip", "stored.zip", "plain.zip", "comment.zip", "py-deflate.zip", "py-stored.zip"}) {
    check_against_unzip(dir / name);
  }
  const auto eocd = v::zip_find_eocd(t::read_file(dir / "comment.zip"));
  ASSERT_TRUE(eocd);
  EXPECT_EQ(eocd->entries, 5u);  // three files and two folders
}

TEST(ZipReader, RefusesCraftedArchivesWithTheirText) {
  using M = t::ZipMember;
  const std::string small = "merhaba dünya merhaba dünya";
  std::string second_local;  // a whole member hidden inside the first one's stored data
  {
    const std::string inner = t::build_zip({M{.name = "b", .data = "gizli", .method = 0}});
    second_local = inner.substr(0, 30 + 1 + 5);
  }
  struct Case {
    const char* what;
    std::string archive;
    v::ZipLimits limits;
    std::string error;
  };
  const std::string data_1mib(1048576, 'a');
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
         const auto cd = z.rfind(std::string("PK\x01\x02", 4));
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
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.archive, c.limits), c.error) << c.what;
  }
}

TEST(ZipReader, BombCostsAtMostItsDeclaredSizePlusOne) {
  const std::string bomb = t::raw_deflate_zeros(1ull << 30);
  const auto archive = t::build_zip({t::ZipMember{.name = "bomba", .data = std::string(1024, '\0'), .payload = bomb}});
  EXPECT_EQ(error_of(archive), "inflate boyutu beyanla uyuşmuyor (1025 ≠ 1024)");
}

TEST(ZipReader, AcceptsWhatTheLimitsAllow) {
  using M = t::ZipMember;
  const v::ZipLimits ratio{.ratio_check = true, .max_ratio = 100, .max_entries = 10, .max_entry_size = 1 << 30,
                           .max_total_size = 1 << 30};
  // Exactly 1 MiB is never refused for its ratio, however well it packs.
  auto mib = v::zip_open(t::build_zip({M{.name = "a", .data = std::string(1048576, '\0')}}), ratio);
  ASSERT_TRUE(mib) << mib.error();
  EXPECT_EQ(mib->front().data.size(), 1048576u);
  EXPECT_FALSE(mib->front().stored);

  // A data descriptor that lies: the central directory holds.
  const std::string text = "descriptor ile yazılmış";
  std::string lie;
  t::put32(lie, 0x08074b50);
  t::put32(lie, 99);
  t::put32(lie, 5);
  t::put32(lie, 7);
  auto described = v::zip_open(t::build_zip({M{.name = "d", .data = text, .flags = 8, .descriptor = lie}}), kAsic);
  ASSERT_TRUE(described) << described.error();
  EXPECT_EQ(described->front().data, text);

  // Names that would escape a folder stay plain names: nothing is written anywhere.
  std::vector<M> hostile;
  for (const char* n : {"../x", "/etc/x", "a\\b", "C:x"}) hostile.push_back(M{.name = n, .data = n});
  auto names = v::zip_open(t::build_zip(hostile), kAsic);
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*names)[i].name, hostile[i].name);

  // A 22-byte empty archive reads as an empty list.
  auto empty = v::zip_open(t::build_zip({}), kAsic);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The end signature inside a comment, nearer the end, is taken first.
  auto decoy = t::build_zip({}, {.entries = 3});
  const auto real = t::build_zip({M{.name = "a", .data = "b"}}, {.comment = decoy});
  auto found = v::zip_find_eocd(real);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->entries, 3u);
}

TEST(ZipReader, FilterSkipsMembersWithoutChecks) {
  using M = t::ZipMember;
  const auto archive = t::build_zip({M{.name = "gizli", .data = "x", .flags = 1},
                                     M{.name = "büyük", .data = "y", .uncompressed = 0xFFFFFFFF},
                                     M{.name = "content.xml", .data = "<template/>"}});
  EXPECT_EQ(error_of(archive), "şifreli ZIP girdisi desteklenmiyor");
  auto single = v::zip_read_single_entry(archive, "content.xml", 1024);
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(*single, std::optional<std::string>("<template/>"));
  auto missing = v::zip_read_single_entry(archive, "_rels/.rels", 1024);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto small = v::zip_read_single_entry(archive, "content.xml", 5);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), "ZIP girdisi çok büyük (11 bayt)");

  // A sink's failure ends the read unchanged.
  auto r = v::zip_read_entries(t::build_zip({M{.name = "a", .data = "1"}, M{.name = "b", .data = "2"}}), kAsic,
                               std::nullopt, [](v::ZipEntry&& e) -> std::expected<void, std::string> {
                                 if (e.name == "b") return std::unexpected(std::string("dur"));
                                 return {};
                               });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "dur");
}

TEST(ZipReader, PrefixesListEveryMemberWithItsDeclaredSize) {
  using M = t::ZipMember;
  const auto archive = t::build_zip({M{.name = "a/", .data = "", .method = 0},
                                     M{.name = "b.xml", .data = "<root>içerik</root>"},
                                     M{.name = "c", .data = "0123456789", .method = 0, .crc = 5}});
  auto none = v::zip_read_prefixes(archive, 0);
  ASSERT_TRUE(none) << none.error();
  ASSERT_EQ(none->size(), 3u);
  for (const auto& e : *none) EXPECT_TRUE(e.data.empty());
  auto some = v::zip_read_prefixes(archive, 6);
  ASSERT_TRUE(some);
  EXPECT_EQ((*some)[1].data, "<root>");
  EXPECT_EQ((*some)[1].declared_size, std::string("<root>içerik</root>").size());
  EXPECT_EQ((*some)[2].data, "012345");  // no CRC check on prefixes
  EXPECT_EQ(v::zip_read_prefixes(t::build_zip({M{.name = "x", .data = "1", .method = 14}}), 4).error(),
            "desteklenmeyen sıkıştırma yöntemi (14)");
  EXPECT_EQ(v::zip_read_prefixes(t::build_zip({}, {.entries = 4097}), 4).error(), "çok fazla ZIP girdisi (4097)");
}

TEST(ZipReader, RealEncryptedAndBzip2Archives) {
  t::TempDir dir;
  t::write_file(dir / "a.txt", std::string(5000, 'q'));
  const std::string cd = "cd '" + dir.path().string() + "' && ";
  ASSERT_EQ(std::system((cd + "zip -q -P parola enc.zip a.txt").c_str()), 0);
  EXPECT_EQ(error_of(t::read_file(dir / "enc.zip")), "şifreli ZIP girdisi desteklenmiyor");
  ASSERT_EQ(std::system((cd + "zip -q -Z bzip2 bz.zip a.txt").c_str()), 0);
  EXPECT_EQ(error_of(t::read_file(dir / "bz.zip")), "desteklenmeyen sıkıştırma yöntemi (12)");
}

}  // namespace
