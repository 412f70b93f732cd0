/*
 * Takes one snapshot of the smart-card readers through PC/SC and reduces it to a SHA-256 key in
 * hexadecimal, so two snapshots can be compared as strings. reader_watch_key_job opens a context,
 * lists the reader names, asks for all their states in one call and hands the records to
 * watch_key_from_records, which sorts and hashes them. After each of these PC/SC steps an absent
 * or stopped service is tested before the general failure, because it is an answer with a fixed
 * key and not an error.
 */
#include "commands/reader_watch_key.h"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace dravik_zozo_derez::commands {
namespace {

// Writes the most significant byte first, so the digest does not depend on the byte order of the
// machine: 5 becomes seven zero bytes and then 05.
void feed_u64(EVP_MD_CTX* ctx, std::uint64_t v) {
  std::array<unsigned char, 8> b{};
  for (int i = 7; i >= 0; --i) {
    b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v & 0xff);
    v >>= 8;
  }
  EVP_DigestUpdate(ctx, b.data(), b.size());
}

void feed_u32(EVP_MD_CTX* ctx, std::uint32_t v) {
  std::array<unsigned char, 4> b{static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                 static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  EVP_DigestUpdate(ctx, b.data(), b.size());
}

// LONG can be wider than 32 bits, where the same code may or may not be sign-extended; comparing
// the low 32 bits matches both forms.
bool service_error(LONG rv) {
  return static_cast<std::uint32_t>(rv) == static_cast<std::uint32_t>(SCARD_E_NO_SERVICE) ||
         static_cast<std::uint32_t>(rv) == static_cast<std::uint32_t>(SCARD_E_SERVICE_STOPPED);
}

struct ContextGuard {
  SCARDCONTEXT ctx = 0;
  // Set only once the context is established, so the destructor never releases a handle that was
  // not obtained.
  bool held = false;
  ~ContextGuard() {
    if (held) SCardReleaseContext(ctx);
  }
};

}  // namespace

WatchKey watch_key_from_records(std::vector<ReaderRecord> records) {
  WatchKey out;
  out.any_card = std::any_of(records.begin(), records.end(), [](const ReaderRecord& r) { return r.present; });
  // Byte order, a prefix first: std::string compares unsigned bytes through char_traits.
  std::stable_sort(records.begin(), records.end(),
                   [](const ReaderRecord& a, const ReaderRecord& b) { return a.name < b.name; });
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  for (const auto& r : records) {
    // The length before each variable field marks where it ends. Without it, bytes could move from
    // a name into the next field and still give the same digest.
    feed_u64(ctx.get(), r.name.size());
    EVP_DigestUpdate(ctx.get(), r.name.data(), r.name.size());
    const unsigned char flag = r.present ? 1 : 0;
    EVP_DigestUpdate(ctx.get(), &flag, 1);
    feed_u64(ctx.get(), r.atr.size());
    EVP_DigestUpdate(ctx.get(), r.atr.data(), r.atr.size());
    feed_u32(ctx.get(), r.counter);
  }
  std::array<unsigned char, 32> md{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  out.key.reserve(64);
  for (unsigned int i = 0; i < len; ++i) {
    out.key.push_back(kHex[md[i] >> 4]);
    out.key.push_back(kHex[md[i] & 0x0f]);
  }
  return out;
}

std::optional<WatchKey> reader_watch_key_job() {
  const WatchKey no_service{kNoServiceKey, false};
  ContextGuard guard;
  LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &guard.ctx);
  if (service_error(rv)) return no_service;
  if (rv != SCARD_S_SUCCESS) return std::nullopt;
  guard.held = true;

  std::vector<std::string> names;
  DWORD len = 0;
  // The call without a buffer only asks for the length of the list; the second call fills a buffer
  // of that size.
  rv = SCardListReaders(guard.ctx, nullptr, nullptr, &len);
  if (rv == SCARD_S_SUCCESS && len > 0) {
    std::string multi(len, '\0');
    rv = SCardListReaders(guard.ctx, nullptr, multi.data(), &len);
    if (rv == SCARD_S_SUCCESS) {
      multi.resize(std::min<std::size_t>(len, multi.size()));
      std::size_t pos = 0;
      // The list is a run of names each ended by a zero byte, with one more zero at the end: for
      // "A\0B\0\0" the loop takes A at 0 and B at 2, then stops at 4.
      while (pos < multi.size() && multi[pos] != '\0') {
        std::size_t end = multi.find('\0', pos);
        if (end == std::string::npos) end = multi.size();
        names.push_back(multi.substr(pos, end - pos));
        pos = end + 1;
      }
    }
  }
  if (service_error(rv)) return no_service;
  // Having no readers is not a failure: names stays empty and the key is the digest of no input,
  // which differs from "no-service".
  if (rv != SCARD_S_SUCCESS && static_cast<std::uint32_t>(rv) != static_cast<std::uint32_t>(SCARD_E_NO_READERS_AVAILABLE)) {
    return std::nullopt;
  }

  std::vector<ReaderRecord> records;
  if (!names.empty()) {
    std::vector<SCARD_READERSTATE> states(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      states[i] = SCARD_READERSTATE{};
      // Points into names, so that vector must not change while states is in use.
      states[i].szReader = names[i].c_str();
      states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    // A zero timeout with SCARD_STATE_UNAWARE reports the present state at once, and a timeout
    // still counts as a usable answer.
    rv = SCardGetStatusChange(guard.ctx, 0, states.data(), static_cast<DWORD>(states.size()));
    if (service_error(rv)) return no_service;
    if (rv != SCARD_S_SUCCESS && static_cast<std::uint32_t>(rv) != static_cast<std::uint32_t>(SCARD_E_TIMEOUT)) {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      ReaderRecord r;
      r.name = names[i];
      const auto event = static_cast<std::uint32_t>(states[i].dwEventState);
      r.present = (event & SCARD_STATE_PRESENT) != 0;
      const std::size_t atr_len = std::min<std::size_t>(states[i].cbAtr, 36);
      r.atr.assign(states[i].rgbAtr, states[i].rgbAtr + atr_len);
      // An event state of 0x00030022 gives counter 3, and its 0x20 bit means a card is present.
      // The counter lets the key change when the same card was removed and put back between two
      // snapshots.
      r.counter = event >> 16;
      records.push_back(std::move(r));
    }
  }
  return watch_key_from_records(std::move(records));
}

}  // namespace dravik_zozo_derez::commands
