// genTime texts of timestamp tokens as Unix seconds, offsets applied.
#include <gtest/gtest.h>

#include "asn1/time.h"

namespace {

using dravik_qes_core::asn1::timestamp_gentime_check;

TEST(TimestampGentimeCheck, Table) {
  const std::int64_t noon = 1767268800;  // 2026-01-01T12:00:00Z
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"20260101120000Z", noon},
      {"20260101120000.123Z", noon},
      {"20260101120000", noon},
      {"20260101120000ZZ", noon},
      {"20260101150000+0300", noon},            // three hours ahead of UTC
      {"20260101150000.25+0300", noon},
      {"20260101083000-0330", noon},
      {"20260101120000+0000", noon},
      {"20260101150000+03", noon},              // hours only
      {"20260101120000+030", std::nullopt},     // an offset is two or four digits
      {"20260101120000+2400", std::nullopt},
      {"20260101120000+0360", std::nullopt},
      {"19700101000000Z", 0},
      {"19691231235959Z", -1},
      {"20240229000000Z", 1709164800},          // leap day
      {"20230229000000Z", std::nullopt},
      {"21000229000000Z", std::nullopt},        // not a leap year
      {"20000229000000Z", 951782400},
      {"20261301000000Z", std::nullopt},
      {"20260100000000Z", std::nullopt},
      {"20260101240000Z", std::nullopt},
      {"20260101126000Z", std::nullopt},
      {"20260101120060Z", std::nullopt},        // no leap second
      {"2026010112000Z", std::nullopt},
      {"", std::nullopt},
      {"2026-01-01T12:00:00Z", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(timestamp_gentime_check(text), expected) << text;
}

}  // namespace
