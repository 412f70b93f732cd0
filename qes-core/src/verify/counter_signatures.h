// Counter-signatures (serial signatures) of CMS signers: found in the unsigned attributes, each evaluated as a
// signature over its parent's signature value, nested at most five deep and at most 64 in one input.
#pragma once

#include <cstdint>
#include <vector>

#include "cms/signed_data.h"
#include "verify/lt_level.h"
#include "verify/report.h"

namespace dravik_qes_core::verify {

inline constexpr std::uint64_t kCounterSignatureMaxDepth = 5;
inline constexpr std::uint64_t kCounterSignatureMaxCount = 64;

struct CounterSignatureRun {
  std::uint64_t added = 0;
  bool limit_reached = false;
  bool unreadable = false;
};

struct CounterSignatureEnv {
  const std::vector<x509::Der>& parent_certificates;  // the certificates of the parent's SignedData
  const std::vector<x509::Der>& anchors;
  std::int64_t now = 0;
};

// A copy of the validation material for the nested evaluations.
inline SignerEvidence counter_sig_context(const SignerEvidence& material) { return material; }

// Depth-first: a counter-signer's own counter-signatures follow it, before its next sibling.
void evaluate_counter_signatures(CounterSignatureRun& run, const cms::SignerInfo& parent, std::uint64_t parent_index,
                                 std::uint64_t depth, const SignerEvidence& material, const CounterSignatureEnv& env,
                                 std::vector<SignatureReport>& reports);

}  // namespace dravik_qes_core::verify
