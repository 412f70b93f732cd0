// The e-Yazışma package model: the descriptive records read from the package's XML parts, the package as
// the reader leaves it (parts, digest manifests, signature files, warnings) and the package's verdict.
// Every record owns its texts; entry bytes are shared immutable buffers, so the model outlives the archive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "verify/report.h"

namespace dravik_qes_core::verify::eyp {

// The bytes of one package entry, shared between the entry store and the model.
using EypBytes = std::shared_ptr<const std::string>;

// ---- metadata (üstveri, nihai üstveri) ----

struct EypSdp {
  std::string kod;  // never empty
  std::string ad;
};

struct EypIletisim {
  std::optional<std::string> telefon;
  std::optional<std::string> telefon_diger;
  std::optional<std::string> eposta;
  std::optional<std::string> faks;
  std::optional<std::string> web_adresi;
};

struct EypKurumKurulus {
  std::optional<std::string> kkk;
  std::string adi;
  std::optional<EypIletisim> iletisim;
};

struct EypTuzelSahisId {
  std::string value;
  std::optional<std::string> scheme;
};

struct EypTuzelSahis {
  std::optional<EypTuzelSahisId> id;
  std::string adi;
  std::optional<EypIletisim> iletisim;
};

struct EypGercekSahis {
  std::string ad_soyad;
  std::optional<std::string> unvan;
  std::optional<std::string> tckn;  // masked
  std::optional<EypIletisim> iletisim;
};

using EypParty = std::variant<EypKurumKurulus, EypTuzelSahis, EypGercekSahis>;

struct EypDagitim {
  EypParty taraf;
  std::optional<std::string> ivedilik;
  std::optional<std::string> dagitim_turu;
  std::optional<std::string> miat;
};

// Kinds of an attachment: a file in the package, an external reference, a physical object.
inline constexpr std::uint8_t kEypEkDed = 0;
inline constexpr std::uint8_t kEypEkHrf = 1;
inline constexpr std::uint8_t kEypEkFzk = 2;

struct EypEk {
  std::string ad;
  std::optional<std::string> id;
  std::optional<std::string> belge_no;
  std::optional<std::string> dosya_adi;
  std::optional<std::string> mime_turu;
  std::optional<std::string> aciklama;
  std::optional<std::string> referans;
  std::optional<std::uint32_t> sira_no;
  bool eyazisma_id_mi = false;
  std::uint8_t tur = kEypEkDed;
  std::optional<bool> imzali_mi;
};

struct EypMetadata {
  std::string surum = "2";
  std::string belge_id;
  std::string konu;
  std::optional<std::string> dil;
  std::optional<std::string> guvenlik_kodu;
  std::optional<EypSdp> sdp;
  std::optional<std::string> dogrulama_adresi;
  EypParty olusturan = EypKurumKurulus{};
  std::optional<std::string> belge_no;
  std::optional<std::string> tarih;
  std::optional<std::string> dosya_adi;
  std::optional<std::string> mime_turu;
  std::vector<EypDagitim> dagitim;
  std::vector<EypEk> ekler;
};

struct EypSigner {
  std::string ad_soyad;
  std::optional<std::string> unvan;
  std::optional<std::string> gorev;
  std::optional<std::string> tckn;  // masked
  std::optional<std::string> aciklama;
  std::optional<std::string> tarih;
};

struct EypSignerInfo {
  std::optional<std::string> belge_no;
  std::optional<std::string> tarih;
  std::vector<EypSigner> imzalar;
};

struct EypRelationship {
  std::string type;
  std::string target;  // the resolved entry name
  std::string id;
};

// ---- digest manifests and signature files ----

// Manifest layers, in the order a package carries them.
inline constexpr std::uint8_t kEypPaketOzeti = 0;
inline constexpr std::uint8_t kEypNihaiOzet = 1;
inline constexpr std::uint8_t kEypParafOzeti = 2;

enum class EypDigestStatus : std::uint8_t {
  Ok = 0,
  Fail = 1,
  Eksik = 2,
  Harici = 3,
  AlgoritmaYok = 4,
  DegerBozuk = 5,
  Zayif = 6,
};

struct EypDigestReference {
  std::string uri;
  std::string algoritma;  // recognised algorithm names in document order, joined with ", "
  EypDigestStatus durum = EypDigestStatus::Eksik;
};

struct EypDigestManifest {
  std::vector<EypDigestReference> referanslar;
  std::vector<std::string> kapsanmayan;  // entries the manifest does not list, archive order
  bool mevcut = false;
  std::uint8_t katman = kEypPaketOzeti;
  std::string kok;  // local name of the part's root element, when it was read (not shown)
};

// Signature groups, in the order they are searched.
inline constexpr std::uint8_t kEypZozo = 0;
inline constexpr std::uint8_t kEypMuhur = 1;
inline constexpr std::uint8_t kEypParaf = 2;

struct EypSignatureFile {
  std::string imz_path;
  std::string icerik_path;
  std::uint8_t tur = kEypZozo;
  EypBytes imz;
  EypBytes icerik;
};

// ---- the package ----

enum class EypWarningKind : std::uint8_t {
  Surum1 = 0,
  CokluUstyazi = 1,
  OzetEksik = 2,
  ReferansEksik = 3,
  KapsanmayanEntry = 4,
  AlgoritmaBilinmiyor = 5,
  ZayifAlgoritma = 6,
  GuncellemePaketi = 7,
  IcEypDerinlik = 8,
  IcEypAcilamadi = 9,
  HrfEk = 10,
  FzkEk = 11,
  ZozoDosyasiEksik = 12,
  UstyaziKapsamDisi = 13,
  UstveriKapsamDisi = 14,
  NihaiustveriKapsamDisi = 15,
  EkKapsamDisi = 16,
  PaketozetiKapsamDisi = 17,
  ZozoKapsamDisi = 18,
  EkAdiUyusmuyor = 19,
  // Which part plays which role is decided by unsigned relationships; these say where that choice is not
  // the one the signed data makes.
  RolCakismasi = 20,           // two relationships give one part (detail: the part)
  CokluRol = 21,               // a one-part role named twice (detail: the relationship kind)
  RolUyusmuyor = 22,           // a role part that is not what the signed data names (detail: the part)
  RolsuzImzaliBilesen = 23,    // a signed part that no relationship gives any role (detail: the part)
  EkUstverideYok = 24,         // a covered attachment the signed metadata does not declare (detail: path)
  EkBagiImzasiz = 25,          // nothing signed ties the attachment's name to its file (detail: path)
  GuncellemeKapsamDisi = 26,   // the update information is not under the seal (detail: the part)
  OrijinalPaketDogrulanamadi = 27,  // the base package's own signatures do not pass (detail: its entry)
  ParafKapsamDisi = 28,        // the paraf file is not under the seal (detail: the file)
};
inline constexpr std::size_t kEypWarningKindCount = 29;

struct EypWarning {
  EypWarningKind kind = EypWarningKind::Surum1;
  std::optional<std::string> detay;
};

struct EypCoverLetter {
  std::string path;
  std::string mime;
  EypBytes data;
};

struct EypReference {
  std::optional<std::string> id;
  std::optional<std::string> url;
  bool eyazisma_id_mi = false;
};

// Declared signing state of an attachment.
inline constexpr std::uint8_t kEypUnsigned = 0;
inline constexpr std::uint8_t kEypSigned = 1;
inline constexpr std::uint8_t kEypUndeclared = 2;

struct EypPackage;

struct EypAttachment {
  std::string ad;
  std::optional<std::string> dosya_adi;
  std::optional<std::string> mime;
  std::optional<std::string> aciklama;
  std::optional<std::uint32_t> sira_no;
  std::uint8_t tur = kEypEkDed;
  std::uint8_t imzali_mi = kEypUndeclared;
  std::optional<EypReference> referans;
  std::optional<std::string> path;
  EypBytes data;  // null when the attachment has no file
  std::shared_ptr<const EypPackage> ic_eyp;  // the package read from the file, when it is one
  bool kapsam_disi = false;
};

struct EypField {
  std::string ad;
  std::string deger;
};

struct EypUpdateInfo {
  std::string path;
  std::vector<EypField> alanlar;
};

struct EypPackage {
  std::string surum = "2";
  std::string belge_id;
  std::string konu;
  std::optional<std::string> dil;
  std::optional<std::string> guvenlik_kodu;
  std::optional<EypSdp> sdp;
  std::optional<std::string> dogrulama_adresi;
  EypParty olusturan = EypKurumKurulus{};
  std::vector<EypDagitim> dagitim;
  std::optional<std::string> belge_no;
  std::optional<std::string> tarih;
  std::vector<EypSigner> imzalar;
  std::vector<EypCoverLetter> ust_yazi;
  std::vector<EypAttachment> ekler;
  std::vector<EypDigestManifest> ozet;
  std::vector<EypSignatureFile> zozo_dosyalari;
  std::vector<EypWarning> uyarilar;
  std::optional<EypUpdateInfo> guncelleme;
};

// ---- the verdict ----

struct PackageSummary {
  EypPackage package;
  std::optional<VerifyReport> zozo;
  std::optional<VerifyReport> muhur;
  std::optional<VerifyReport> paraf;
  SimpleVerdict verdict = SimpleVerdict::Indeterminate;
  Assurance assurance = Assurance::NotPassing;
  bool countersignature_unverified = false;
  bool ess_missing = false;
  bool embedded_content_mismatch = false;
  std::string note;
};

}  // namespace dravik_qes_core::verify::eyp
