// The digests of a file's bytes taken on threads of their own while the caller reads the same bytes for
// everything else the prepare step needs.
#pragma once

#include <atomic>
#include <string_view>
#include <thread>

#include <openssl/types.h>

#include "pades/input_digests.h"

namespace dravik_qes_core::pades {

// A digest is one stream that no second core can share; the structure reads and byte scans of the same file
// are not, so they run on the calling thread meanwhile and the step takes about as long as the longest digest.
class InputDigestPass {
 public:
  // Starts SHA-256 over `bytes` and, when `content` is another algorithm, that digest too, each on a thread of
  // its own. The bytes must stay readable until finish() returns or the pass is destroyed.
  InputDigestPass(std::string_view bytes, const EVP_MD* content);
  // Stops a pass still running at its next chunk and waits for it; its states are thrown away.
  ~InputDigestPass();
  InputDigestPass(const InputDigestPass&) = delete;
  InputDigestPass& operator=(const InputDigestPass&) = delete;

  // The running states after every byte, waited for: SHA-256, and the content digest when it is another
  // algorithm (else null). Both null when a digest step failed. Called once.
  struct States {
    MdCtxPtr sha256;
    MdCtxPtr content;
  };
  States finish();

 private:
  // One digest over the bytes; the state stays null when a step fails or the pass was stopped.
  struct Digest {
    const EVP_MD* md = nullptr;
    MdCtxPtr state;
    std::jthread thread;  // empty when the digest runs in finish() instead (no thread could be started)
  };
  void start(Digest& d);
  void run(Digest& d);

  std::string_view bytes_;
  std::atomic<bool> stop_{false};
  Digest sha256_;
  Digest content_;
};

}  // namespace dravik_qes_core::pades
