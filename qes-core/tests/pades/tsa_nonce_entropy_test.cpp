// The timestamp nonce where getrandom is refused: a child process behind a system-call filter that answers
// getrandom with EPERM, as a strict container profile does (the filter needs no privilege).
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "kit/unprivileged.h"
#include "pades/tsa.h"

namespace {

using namespace dravik_qes_core;

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif

// getrandom answers EPERM, and with `no_files` so does every opening of a file; every other call is allowed.
bool refuse_getrandom(bool no_files) {
  const std::uint32_t open_call = no_files ? SYS_openat : SYS_getrandom;
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, open_call, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// tsa_nonce in a child behind the filter, as "ok <8 bytes in hex>" or "error <display text>". With
// `no_files`, the child cannot open any file either, the older generator's device included.
std::string nonce_behind_the_filter(bool no_files) {
  auto got = dravik_test::run_unprivileged([no_files]() -> std::string {
    unsigned char probe[8];
    if (!refuse_getrandom(no_files)) return "the filter could not be installed";
    if (::syscall(SYS_getrandom, probe, sizeof probe, 0) >= 0 || errno != EPERM) {
      return "the filter does not refuse getrandom";
    }
    auto nonce = pades::tsa_nonce();
    if (!nonce) return "error " + nonce.error().display();
    static const char* hex = "0123456789abcdef";
    std::string out = "ok ";
    for (std::uint8_t b : *nonce) {
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    }
    return out;
  });
  return got.value_or("the child failed");
}

TEST(TsaNonceEntropy, ARefusedGetrandomFallsBackToTheOlderGenerator) {
  std::string first = nonce_behind_the_filter(false);
  std::string second = nonce_behind_the_filter(false);
  for (const std::string* got : {&first, &second}) {
    ASSERT_TRUE(got->starts_with("ok ")) << *got;
    ASSERT_EQ(got->size(), 3u + 16u) << *got;
    // Positive read big-endian and never all zero, as every nonce.
    EXPECT_LT(std::stoi(got->substr(3, 2), nullptr, 16), 0x80) << *got;
    EXPECT_NE(got->substr(3), "0000000000000000") << *got;
  }
  EXPECT_NE(first, second) << "two draws of the older generator gave the same nonce";
}

TEST(TsaNonceEntropy, BothGeneratorsFailingIsMalformedWithTheSourcesReason) {
  EXPECT_EQ(nonce_behind_the_filter(true), "error tsa: malformed response: nonce entropy: Operation not permitted");
}

}  // namespace
