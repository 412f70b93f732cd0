// Test helper: a root and a leaf made with the openssl command, CMS signatures made with `openssl cms -sign`,
// CRLs made with `openssl ca -gencrl`, and the openssl command's own verdict on them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/softhsm_fixture.h"
#include "support/temp_dir.h"

namespace dravik_test {

struct OpensslPki {
  std::filesystem::path root_pem, root_key, leaf_pem, leaf_key;
  std::vector<std::uint8_t> root_der, leaf_der;
};

// Output of the openssl command as bytes, or an empty list when it failed.
inline std::vector<std::uint8_t> openssl_output(const std::vector<std::string>& argv, const std::filesystem::path& out);

namespace detail {

inline std::vector<std::string> newkey_args(const std::string& key) {
  if (key.starts_with("ec:")) return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:" + key.substr(3)};
  return {"-newkey", key};
}

inline void run_ok(const std::vector<std::string>& argv) {
  if (run_command(argv).exit_code != 0) throw std::runtime_error("command failed: " + argv[0] + " " + argv[1]);
}

}  // namespace detail

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// `key` is "rsa:2048", "ec:P-256", "ec:P-384", "ec:P-521"; the root has a P-256 key. `tag` keeps names apart:
// the files' and, unless `name_tag` is given, the certificates' common names.
inline OpensslPki openssl_pki(const std::filesystem::path& dir, const std::string& tag, const std::string& key,
                              const std::vector<std::string>& leaf_addext = {}, const std::string& name_tag = {}) {
  const std::string names = name_tag.empty() ? tag : name_tag;
  OpensslPki p;
  p.root_pem = dir / (tag + "-root.pem");
  p.root_key = dir / (tag + "-root.key");
  p.leaf_pem = dir / (tag + "-leaf.pem");
  p.leaf_key = dir / (tag + "-leaf.key");
  // Names are given as UTF-8, so a tag outside ASCII reaches the certificates as written.
  std::vector<std::string> root = {"openssl", "req", "-utf8", "-x509"};
  for (auto& a : detail::newkey_args("ec:P-256")) root.push_back(a);
  for (const char* a : {"-nodes", "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"}) {
    root.emplace_back(a);
  }
  for (auto& a : std::vector<std::string>{"-keyout", p.root_key, "-subj", "/CN=Deneme Kok " + names, "-out", p.root_pem}) {
    root.push_back(a);
  }
  detail::run_ok(root);
  std::vector<std::string> leaf = {"openssl", "req", "-utf8", "-x509"};
  for (auto& a : detail::newkey_args(key)) leaf.push_back(a);
  for (const auto& ext : leaf_addext) {
    leaf.push_back("-addext");
    leaf.push_back(ext);
  }
  for (auto& a : std::vector<std::string>{"-nodes", "-days", "10", "-addext", "basicConstraints=critical,CA:FALSE",
                                          "-addext", "keyUsage=critical,digitalSignature,nonRepudiation",
                                          "-CA", p.root_pem, "-CAkey", p.root_key, "-keyout",
                                          p.leaf_key, "-subj", "/CN=Deneme Imzaci " + names, "-out", p.leaf_pem}) {
    leaf.push_back(a);
  }
  detail::run_ok(leaf);
  p.root_der = openssl_output({"openssl", "x509", "-in", p.root_pem, "-outform", "DER", "-out", dir / (tag + "-root.der")},
                              dir / (tag + "-root.der"));
  p.leaf_der = openssl_output({"openssl", "x509", "-in", p.leaf_pem, "-outform", "DER", "-out", dir / (tag + "-leaf.der")},
                              dir / (tag + "-leaf.der"));
  return p;
}

inline std::vector<std::uint8_t> openssl_output(const std::vector<std::string>& argv, const std::filesystem::path& out) {
  std::filesystem::remove(out);
  if (run_command(argv).exit_code != 0) return {};
  return read_bytes(out);
}

// `openssl cms -sign -binary -cades` of `content` with the leaf, DER out, with `extra` options.
inline std::vector<std::uint8_t> openssl_cms_sign(const std::filesystem::path& dir, const OpensslPki& pki,
                                           const std::filesystem::path& content, const std::vector<std::string>& extra) {
  const auto out = dir / "signed.p7s";
  std::vector<std::string> argv = {"openssl", "cms", "-sign", "-binary", "-cades", "-in", content, "-signer",
                                   pki.leaf_pem, "-inkey", pki.leaf_key, "-outform", "DER", "-out", out};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return openssl_output(argv, out);
}

// Whether `openssl cms -verify -binary -purpose any -CAfile root` accepts it (detached when `content` is given).
inline bool openssl_cms_verifies(const std::filesystem::path& dir, const std::vector<std::uint8_t>& signature,
                          const std::filesystem::path& root_pem, const std::filesystem::path* content) {
  const auto in = dir / "to-verify.p7s";
  write_bytes(in, signature);
  std::vector<std::string> argv = {"openssl", "cms", "-verify", "-binary", "-purpose", "any", "-CAfile", root_pem,
                                   "-in", in, "-inform", "DER", "-out", "/dev/null"};
  if (content != nullptr) {
    argv.push_back("-content");
    argv.push_back(*content);
  }
  return run_command(argv).exit_code == 0;
}

// The serial number as `openssl x509 -serial` prints it (upper-case hexadecimal), for `openssl ca` index lines.
inline std::string openssl_serial_hex(const std::filesystem::path& cert_pem) {
  const std::string line = run_command({"openssl", "x509", "-in", cert_pem, "-noout", "-serial"}).out;
  return line.substr(line.find('=') + 1, line.find_last_not_of("\r\n") - line.find('='));
}

// The CRL `openssl ca -gencrl` writes for the root of `pki` from these index lines, DER.
inline std::vector<std::uint8_t> openssl_gencrl(const std::filesystem::path& dir, const OpensslPki& pki,
                                                const std::string& index_lines) {
  const std::string tag = pki.root_pem.stem().string();
  const auto index = dir / (tag + "-index.txt");
  write_file(index, index_lines);
  write_file(dir / (tag + "-crlnumber"), "01\n");
  write_file(dir / (tag + "-ca.cnf"),
             "[ ca ]\ndefault_ca = kit\n[ kit ]\ndatabase = " + index.string() + "\ncrlnumber = " +
                 (dir / (tag + "-crlnumber")).string() + "\ncertificate = " + pki.root_pem.string() +
                 "\nprivate_key = " + pki.root_key.string() +
                 "\ndefault_md = sha256\ndefault_crl_days = 7\ncrl_extensions = ext\n[ ext ]\n"
                 "authorityKeyIdentifier = keyid:always\n");
  const auto pem = dir / (tag + "-crl.pem");
  if (run_command({"openssl", "ca", "-gencrl", "-batch", "-config", dir / (tag + "-ca.cnf"), "-out", pem}).exit_code != 0) {
    return {};
  }
  return openssl_output({"openssl", "crl", "-in", pem, "-outform", "DER", "-out", dir / (tag + "-crl.der")},
                        dir / (tag + "-crl.der"));
}

}  // namespace dravik_test
