// The fixed list of known vendor PKCS#11 modules per platform, and AKİS recognition by file name.
#include "pkcs11/known_modules.h"

#include <array>

#include "util/utf8.h"

namespace dravik_qes_core::pkcs11 {
namespace {

// Keeps one constant table of module paths per platform, each path tagged with a vendor, and
// answers two questions from them: which modules a platform may have, and whether a bare file name
// belongs to an Akis entry. The recognition walks the same tables through known_pkcs11_modules and
// cuts each path with module_file_name, so a row added to a table reaches both answers. The code
// works on strings alone and keeps no state between calls.
struct Row {
  std::string_view path;
  ProbeVendor vendor;
};

using V = ProbeVendor;

constexpr std::array<Row, 8> kWindows = {{
    {"C:\\Windows\\System32\\akisp11.dll", V::Akis},
    {"C:\\Windows\\System32\\eTPKCS11.dll", V::Etugra},
    {"C:\\Windows\\System32\\eToken.dll", V::Etugra},
    {"C:\\Program Files\\ArcSigner\\arksigner_p11.dll", V::Akis},
    {"C:\\Program Files\\E-Tuğra\\E-Zozo\\eimzap11.dll", V::Etugra},
    {"C:\\Program Files\\TürkTrust\\Arnica\\arnica_pkcs11.dll", V::Turktrust},
    {"C:\\Program Files\\E-Güven\\eguvenp11.dll", V::Eguven},
    {"C:\\Program Files\\EGM\\egmp11.dll", V::EgmSm},
}};

constexpr std::array<Row, 11> kMacOS = {{
    {"/usr/local/lib/libakisp11.dylib", V::Akis},
    {"/Library/AKİS/lib/libakisp11.dylib", V::Akis},
    {"/Library/AKİS/akisp11.dylib", V::Akis},
    {"/Library/E-Tuğra/eimzap11.dylib", V::Etugra},
    {"/usr/local/lib/libIDPrimePKCS11.dylib", V::Etugra},
    {"/Library/Frameworks/eToken.framework/Versions/Current/libIDPrimePKCS11.dylib", V::Etugra},
    {"/usr/local/lib/libeTPkcs11.dylib", V::Etugra},
    {"/Applications/ArcSigner.app/Contents/Resources/libakisp11.dylib", V::Akis},
    {"/Library/Frameworks/AkiS.framework/AkiS", V::Akis},
    {"/Applications/AKIS.app/Contents/Resources/libakisp11.dylib", V::Akis},
    {"/Applications/AKIS/libakisp11.dylib", V::Akis},
}};

constexpr std::array<Row, 9> kLinux = {{
    {"/usr/lib/libakisp11.so", V::Akis},
    {"/usr/lib/akisp11.so", V::Akis},
    {"/usr/lib/eimzap11.so", V::Etugra},
    {"/usr/lib/arnica_p11.so", V::Turktrust},
    {"/usr/local/lib/libakisp11.so", V::Akis},
    {"/usr/local/lib/eimzap11.so", V::Etugra},
    {"/opt/akis/libakisp11.so", V::Akis},
    {"/opt/etugra/eimzap11.so", V::Etugra},
    {"/usr/lib/aarch64-linux-gnu/libakisp11.so", V::Akis},
}};

template <std::size_t N>
void append(std::vector<KnownModule>& out, const std::array<Row, N>& rows) {
  for (const auto& r : rows) out.push_back(KnownModule{std::string(r.path), r.vendor});
}

// Folds only A to Z and compares the other bytes as they are: "AKISP11.DLL" equals "akisp11.dll",
// while the UTF-8 bytes of "İ" match nothing but themselves.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<KnownModule> known_pkcs11_modules(paths::Platform platform) {
  std::vector<KnownModule> out;
  switch (platform) {
    case paths::Platform::Windows: append(out, kWindows); break;
    case paths::Platform::MacOS: append(out, kMacOS); break;
    default: append(out, kLinux); break;
  }
  return out;
}

std::optional<std::string> module_file_name(std::string_view path) {
  if (!util::utf8_valid(path)) return std::nullopt;
  // Both separators count on every host, because is_known_akis_module passes Windows paths through
  // here on Linux too. Neither byte can occur inside a multi-byte UTF-8 character, so the cut
  // never splits a letter.
  const auto cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return std::string(path);
  return std::string(path.substr(cut + 1));
}

// Takes a bare name: the argument is not cut here, so a full path matches nothing. An empty name
// matches nothing either, since each Akis path ends in a file name.
bool is_known_akis_module(std::string_view file_name) {
  for (auto platform : {paths::Platform::Windows, paths::Platform::MacOS, paths::Platform::Linux}) {
    for (const auto& entry : known_pkcs11_modules(platform)) {
      if (entry.vendor != ProbeVendor::Akis) continue;
      const auto name = module_file_name(entry.path);
      if (name && equals_ascii_ci(*name, file_name)) return true;
    }
  }
  return false;
}

}  // namespace dravik_qes_core::pkcs11
