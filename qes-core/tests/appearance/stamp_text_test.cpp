// What the stamp says: names from certificate texts, placeholders, initials, the default stamp and the emblem rules.
#include <gtest/gtest.h>

#include "appearance/stamp_text.h"

namespace {

using namespace dravik_qes_core::appearance;

// The emblem and legal note switches keep their defaults, so a test that needs one off sets it
// itself. The ratio of 30 lies inside the range 10 to 70 and passes through unclamped.
AppearancePolicy policy_with(std::vector<TextLine> lines) {
  AppearancePolicy p;
  p.text_lines = std::move(lines);
  p.image_ratio = 30;
  return p;
}

const SignerNames kAyse{"AYŞE KAYA", "Dravik Test CA"};
// The 3 after the seconds is the offset from UTC in hours, so the default date line prints
// 14:07:09 unchanged with +03:00.
const StampTime kTime{2026, 3, 5, 14, 7, 9, 3, 0, 0};

TEST(Names, DnAttributes) {
  EXPECT_EQ(signer_issuer_cn("CN=AHMET YILMAZ,SERIALNUMBER=12345678901,C=TR", "CN=Kamu SM,O=TUBITAK").subject_name,
            "AHMET YILMAZ");
  EXPECT_EQ(signer_issuer_cn("O=Dravik A.S.,C=TR", "").subject_name, "Dravik A.S.");
  EXPECT_EQ(signer_issuer_cn("C=TR", "").subject_name, "");
  EXPECT_EQ(dn_attribute("cn=Ali", "CN"), "Ali");
  EXPECT_FALSE(dn_attribute("CN =Ali", "CN"));
  // An escaped comma does not end the value, and the backslash stays in the result.
  EXPECT_EQ(dn_attribute("CN=Kaya\\, Ayşe,C=TR", "CN"), "Kaya\\, Ayşe");
  // A present but empty value is an empty string; a part without an equals sign counts as no
  // attribute.
  EXPECT_EQ(dn_attribute("CN=,C=TR", "CN"), "");
  EXPECT_FALSE(dn_attribute("CN,C=TR", "CN"));
}

TEST(Lines, SourcesKeysAndPlaceholders) {
  // Five lines go in and two come out. The key Signer_Name matches despite its capitals; the
  // unknown certificate key, the e-mail key and the unticked line are dropped, the e-mail one
  // although it carries a custom value.
  auto r = fill_placeholders(policy_with({{"Signer_Name", LineSource::FromCert, std::nullopt, true},
                                          {"unknown", LineSource::FromCert, std::nullopt, true},
                                          {"x", LineSource::Custom, "Ad: {signer_name} ({sign_date})", true},
                                          {"E-Posta", LineSource::Custom, "a@b.c", true},
                                          {"tarih", LineSource::FromCert, std::nullopt, false}}),
                             kAyse, {2026, 3, 5});
  EXPECT_EQ(r.lines, (std::vector<std::string>{"AYŞE KAYA", "Ad: AYŞE KAYA (2026-03-05)"}));
  // The signer name is itself a placeholder here. The result is X, so text inserted for the name
  // is still open to the issuer replacement.
  EXPECT_EQ(replace_placeholders("{signer_name}", {"{eshs_issuer}", "X"}, "d"), "X");
  EXPECT_TRUE(email_key_alias("MAIL"));
  EXPECT_FALSE(email_key_alias("e-mail"));
}

// The lines a new template place starts with: each ticked line shows, the date one included.
TEST(Lines, TemplatePlaceDefaultsAllShow) {
  auto r = fill_placeholders(policy_with({{"signer_name", LineSource::FromCert, std::nullopt, true},
                                          {"issuer", LineSource::FromCert, std::nullopt, true},
                                          {"sign_time", LineSource::FromCert, std::nullopt, true},
                                          {"statement", LineSource::Custom, "E-imza ile imzalanmıştır", true}}),
                             kAyse, {2026, 3, 5});
  EXPECT_EQ(r.lines, (std::vector<std::string>{"AYŞE KAYA", "Dravik Test CA", "2026-03-05", "E-imza ile imzalanmıştır"}));
}

TEST(Initials, TurkishUpperCase) {
  // Dotted i becomes İ and dotless ı becomes I, which an upper-casing without Turkish rules would
  // get wrong.
  EXPECT_EQ(initials_of("ilker ışık"), "İI");
  EXPECT_EQ(initials_of("Zeynep"), "Z");
  EXPECT_FALSE(initials_of("   "));
  // ß upper-cases to two letters, so two words give three characters.
  EXPECT_EQ(initials_of("ßeyda Ali"), "SSA");
}

TEST(TextLines, DefaultStampWhenNothingShows) {
  // The one line is unticked, so nothing shows and the default stamp takes over; that brings the
  // legal note back even though it is switched off here.
  auto p = policy_with({{"name", LineSource::FromCert, std::nullopt, false}});
  p.show_legal_note = false;
  auto r = appearance_text_lines(p, kAyse, kTime, std::nullopt);
  EXPECT_EQ(r.heading, "AYŞE KAYA");
  EXPECT_FALSE(r.title);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Dravik Test CA", "Tarih: 05.03.2026 14:07:09 +03:00"}));
  EXPECT_EQ(r.legal_note, std::string(kLegalNote));
  EXPECT_EQ(r.initials, "AK");
  // 23:30 at UTC: the date placeholder keeps the time's own date, the default line moves to +03:00.
  StampTime late{2026, 3, 5, 23, 30, 0, 0, 0, 0};
  EXPECT_EQ(default_date_line(late), "Tarih: 06.03.2026 02:30:00 +03:00");
  auto custom = policy_with({{"x", LineSource::Custom, "{sign_date}", true}});
  EXPECT_EQ(appearance_text_lines(custom, kAyse, late, std::nullopt).lines, (std::vector<std::string>{"2026-03-05"}));
}

TEST(TextLines, EmblemRules) {
  auto p = policy_with({{"x", LineSource::Custom, "E-İMZALIDIR", true}, {"y", LineSource::Custom, "Ek", true}});
  // With a logo the line E-İMZALIDIR is left out and Ek stays; without a logo both remain.
  auto with_logo = appearance_text_lines(p, kAyse, kTime, std::string("PNG"));
  EXPECT_EQ(with_logo.image, "PNG");
  EXPECT_EQ(with_logo.lines, (std::vector<std::string>{"Ek"}));
  auto without = appearance_text_lines(p, kAyse, kTime, std::nullopt);
  EXPECT_EQ(without.lines.size(), 2u);
  p.show_emblem = false;
  auto no_emblem = appearance_text_lines(p, kAyse, kTime, std::string("PNG"));
  EXPECT_FALSE(no_emblem.image);
  EXPECT_FALSE(no_emblem.image_ref);
  EXPECT_FALSE(no_emblem.initials);
  p.image_ratio = 5;
  EXPECT_EQ(appearance_text_lines(p, kAyse, kTime, std::nullopt).image_ratio, 10);
  p.image_ratio = 90;
  EXPECT_EQ(appearance_text_lines(p, kAyse, kTime, std::nullopt).image_ratio, 70);
}

TEST(StripCertLineValues, OnlyFromCertLines) {
  std::vector<TextLine> lines{{"a", LineSource::Custom, "keep", true}};
  // The result tells whether a value was removed: false with the custom line alone, true once a
  // certificate line holds a text.
  EXPECT_FALSE(strip_cert_line_values(lines));
  lines.push_back({"name", LineSource::FromCert, "old", true});
  EXPECT_TRUE(strip_cert_line_values(lines));
  EXPECT_EQ(lines[0].custom_value, "keep");
  EXPECT_FALSE(lines[1].custom_value);
}

}  // namespace
