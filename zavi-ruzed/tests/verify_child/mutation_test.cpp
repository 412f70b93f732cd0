// A seeded mutation run over valid frames and messages: truncations, bit flips, repeated and reordered
// members, deep nesting. Every case must end read or refused; what reads must read again the same after it
// is written back. The sanitizers of the test build catch any crash, leak or undefined step.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "platform/pipe_io.h"
#include "platform/unique_fd.h"
#include "support/random_report.h"
#include "verify_child/child_io.h"
#include "verify_child/frame.h"
#include "verify_child/messages.h"
#include "verify_child/wire_verified.h"

namespace {
namespace vc = dravik_zozo_derez::verify_child;
namespace v = dravik_qes_core::verify;
namespace j = dravik_qes_core::json;

// Damages valid serialized results, requests, asks, facts and whole frames at random and feeds
// them to their readers. Mutator is the one source of chance in the main loop: it picks the
// message type and the seed text as well as the damage, so its sequence of calls decides each case
// and an added call shifts those after it. The edits work on raw text without parsing it; some
// keep the JSON valid, others break it. Results, requests and asks that still read are written and
// read once more and must come out the same.
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}
  // Returns 0 for an empty range instead of dividing by zero, so callers can pass the size of an
  // empty text.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  std::string mutate(std::string text) {
    switch (below(6)) {
      // The extra one lets the cut keep anything from nothing to the whole text.
      case 0: return text.substr(0, below(text.size() + 1));
      case 1: {
        const int flips = 1 + static_cast<int>(below(3));
        // An empty text has no byte to flip. Two flips may hit the same bit and cancel out, so the
        // text can come back unchanged.
        for (int i = 0; i < flips && !text.empty(); ++i) text[below(text.size())] ^= static_cast<char>(1U << below(8));
        return text;
      }
      case 2: return repeat_member(std::move(text));
      case 3: return swap_members(std::move(text));
      case 4: return nest(std::move(text));
      default: {
        // A byte from the JSON alphabet put in at a random place.
        static constexpr char kBytes[] = "{}[]\",:0-1.e\\ nultrfa";
        // The one taken off the size leaves out the literal's closing zero byte. The position may
        // be the very end of the text.
        text.insert(below(text.size() + 1), 1, kBytes[below(sizeof(kBytes) - 1)]);
        return text;
      }
    }
  }

 private:
  // Positions just after the commas that separate members or elements.
  std::vector<std::size_t> boundaries(const std::string& text) {
    std::vector<std::size_t> out;
    // Written as i + 1 < size because size - 1 would wrap round for an empty text.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      // A plain search that knows nothing of nesting or of strings. In {"a":1,"b":2,"c":3} it
      // finds 7 and 13, the opening quotes of b and c; the first member has no comma before it and
      // is not found.
      if (text[i] == ',' && text[i + 1] == '"') out.push_back(i + 1);
    }
    return out;
  }

  std::string repeat_member(std::string text) {
    auto b = boundaries(text);
    if (b.size() < 2) return text;
    const std::size_t i = below(b.size() - 1);
    // The slice runs up to the next boundary and so includes its own comma. With the text above,
    // "b":2, is inserted again and gives {"a":1,"b":2,"b":2,"c":3}, still well-formed but with a
    // repeated key.
    const std::string member = text.substr(b[i], b[i + 1] - b[i]);
    text.insert(b[i], member);
    return text;
  }

  std::string swap_members(std::string text) {
    auto b = boundaries(text);
    // Two neighbouring slices need three boundaries, as the last one marks where the second slice
    // ends. With fewer the text goes back unchanged.
    if (b.size() < 3) return text;
    const std::size_t i = below(b.size() - 2);
    const std::string first = text.substr(b[i], b[i + 1] - b[i]);
    const std::string second = text.substr(b[i + 1], b[i + 2] - b[i + 1]);
    // Both slices end in a comma, so they can change places without harm to the syntax:
    // {"a":1,"b":2,"c":3,"d":4} becomes {"a":1,"c":3,"b":2,"d":4}.
    return text.substr(0, b[i]) + second + first + text.substr(b[i + 2]);
  }

  std::string nest(std::string text) {
    // Gives 400 to 699 levels.
    const std::size_t depth = 400 + below(300);  // around the reader's limit
    const std::size_t colon = text.find(':', below(text.size()));
    // With no colon at or after the random position, the whole text is wrapped in arrays.
    if (colon == std::string::npos) return std::string(depth, '[') + text + std::string(depth, ']');
    std::string open;
    std::string close;
    for (std::size_t i = 0; i < depth; ++i) {
      if (i % 2) {
        open += "{\"a\":";
        close += "}";
      } else {
        open += "[";
        close += "]";
      }
    }
    // The closers were gathered in opening order and must run the other way. For four levels the
    // openers are [ {"a": [ {"a": and the closers turn from ]}]} into }]}].
    std::reverse(close.begin(), close.end());
    // Whatever value follows the colon becomes the innermost one when it is a plain word or number.
    std::size_t end = colon + 1;
    while (end < text.size() && std::string_view("0123456789-.eEtruefalsn").find(text[end]) != std::string_view::npos) ++end;
    // For a value such as 3 the number ends up inside the innermost level. If a quote or bracket
    // follows the colon, the middle part is empty and the nest lands in front of the value, which
    // breaks the JSON.
    return text.substr(0, colon + 1) + open + text.substr(colon + 1, end - colon - 1) + close + text.substr(end);
  }

  // This engine's output is fixed by the C++ standard, and below() uses a plain remainder instead
  // of a library distribution, so a given seed yields the same numbers with any standard library.
  std::mt19937_64 rng_;
};

std::vector<std::string> seed_results() {
  dravik_test::RandomReports random(2026);
  std::vector<std::string> out;
  // The 24 results split evenly by i % 3: eight with an eyp part, eight with an edefter part and
  // eight with neither, so mutations reach each shape.
  for (int i = 0; i < 24; ++i) {
    vc::WireVerified w;
    w.report = random.report(3);
    // Derived from the report just made, so the two agree in the seed.
    w.state = random.state_for(w.report);
    if (i % 3 == 0) {
      const auto verdict = random.pick<v::SimpleVerdict>();
      nlohmann::json json = nlohmann::json::object();
      json["verdict"] = std::string(v::enum_name(verdict));
      json["liste"] = nlohmann::json::array({1, "iki", nullptr});
      w.eyp = v::eyp::EypView{verdict, std::move(json)};
    } else if (i % 3 == 1) {
      v::BulkVerifyEntry row;
      row.file_name = "defter.xml";
      row.verdict = "GECERLI";
      row.report = random.report(1);
      w.edefter = std::vector<v::BulkVerifyEntry>{row};
    }
    out.push_back(vc::serialize_wire_verified(w));
  }
  return out;
}

// Reads one frame from a pipe holding exactly `bytes`.
std::expected<vc::Frame, vc::FrameError> frame_from(const std::string& bytes) {
  int fds[2];
  // A failed setup or write is reported like a refused frame, through a default error.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(vc::FrameError{});
  dravik_platform::UniqueFd r(fds[0]);
  {
    // The write end lives in this inner block and is closed before the read, so a frame whose
    // header announces too much meets the end of the stream and does not hang. The whole input is
    // written before any reading and so must fit the pipe's buffer.
    dravik_platform::UniqueFd w(fds[1]);
    if (!dravik_platform::write_all(w.get(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})) {
      return std::unexpected(vc::FrameError{});
    }
  }
  return vc::read_frame(r.get(), [](std::uint8_t k) { return vc::parent_frame_limit(vc::ChildMode::Verify, k); });
}

TEST(WireMutation, TwentyThousandMutatedFramesAndMessagesEndReadOrRefused) {
  const std::vector<std::string> results = seed_results();
  const std::vector<std::string> requests = {
      vc::serialize_request(vc::Request{true, vc::OnlineConfig{1700000000, 120000, true}, false}),
      vc::serialize_request(vc::Request{}), "[false,null,true]"};
  const std::vector<std::string> asks = {
      vc::serialize_fetch_ask(vc::FetchAsk{"http://ocsp.example/", std::vector<std::uint8_t>{48, 3, 2, 1, 0}, 5000}),
      vc::serialize_fetch_ask(vc::FetchAsk{"http://crl.example/a.crl", std::nullopt, UINT64_MAX})};
  const std::vector<std::string> facts = {vc::serialize_scan_facts(vc::ScanFacts{12, "Başlık \"x\"", std::nullopt}),
                                          vc::serialize_scan_facts(vc::ScanFacts{})};
  Mutator mutate(0x5eed31);
  std::size_t read = 0;
  std::size_t refused = 0;
  constexpr int kCases = 20000;
  for (int i = 0; i < kCases; ++i) {
    // Values 0 to 5 go to results, so about 12000 of the 20000 cases; requests, asks, facts and
    // whole frames get about 2000 each.
    const std::size_t pick = mutate.below(10);
    bool ok = false;
    if (pick < 6) {
      const std::string text = mutate.mutate(results[mutate.below(results.size())]);
      auto got = vc::read_wire_verified(11, text);
      ok = got.has_value();
      if (ok) {
        // The state is worked out anew from the report on both sides before writing, so the two
        // texts depend on what was read and not on a state left unset.
        got->state = v::signature_summaries(got->report);
        const std::string again = vc::serialize_wire_verified(*got);
        auto second = vc::read_wire_verified(11, again);
        ASSERT_TRUE(second.has_value()) << text;
        second->state = v::signature_summaries(second->report);
        // Compares the written texts, so a difference in any written field shows up.
        ASSERT_EQ(vc::serialize_wire_verified(*second), again) << text;
      }
    } else if (pick == 6) {
      const std::string text = mutate.mutate(requests[mutate.below(requests.size())]);
      auto got = vc::read_request(text);
      ok = got.has_value();
      if (ok) {
        // A second read that is refused differs from the value too, so this one check covers both
        // failures.
        ASSERT_EQ(vc::read_request(vc::serialize_request(*got)), *got) << text;
      }
    } else if (pick == 7) {
      const std::string text = mutate.mutate(asks[mutate.below(asks.size())]);
      auto got = vc::read_fetch_ask(text);
      ok = got.has_value();
      if (ok) {
        ASSERT_EQ(vc::read_fetch_ask(vc::serialize_fetch_ask(*got)), *got) << text;
      }
    } else if (pick == 8) {
      const std::string text = mutate.mutate(facts[mutate.below(facts.size())]);
      // Facts are read and counted here without being written back.
      ok = vc::read_scan_facts(12, text).has_value();
    } else {
      // Whole frames, header included.
      const std::string& payload = asks[mutate.below(asks.size())];
      std::string bytes(5, '\0');
      bytes[0] = 10;
      // Two length bytes are enough because these payloads are far shorter than 65536; the upper
      // two keep the zeros they were created with.
      bytes[1] = static_cast<char>(payload.size() & 0xFF);
      bytes[2] = static_cast<char>(payload.size() >> 8);
      bytes += payload;
      // The damage may hit the header as well, changing the kind or the announced length.
      auto frame = frame_from(mutate.mutate(bytes));
      ok = frame.has_value();
      if (ok) {
        // The limit is looked up by the kind that was read, which may differ from the 10 put in.
        ASSERT_LE(frame->payload.size(), vc::parent_frame_limit(vc::ChildMode::Verify, frame->kind));
      }
    }
    (ok ? read : refused) += 1;
  }
  EXPECT_EQ(read + refused, static_cast<std::size_t>(kCases));
  // The mutations neither always break nor always spare the input.
  EXPECT_GT(read, 100u);
  // Together these bounds guard the test itself: a mutator that left most texts intact, or readers
  // that refused nearly everything, would fail here.
  EXPECT_GT(refused, 10000u);
  std::cout << "read " << read << ", refused " << refused << "\n";
}

}  // namespace
