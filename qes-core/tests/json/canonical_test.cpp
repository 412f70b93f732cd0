// The canonical checksum text against an independent writer of the same rules in Python.
#include <gtest/gtest.h>

#include "json/strict.h"
#include "json/record_text.h"
#include "support/temp_dir.h"

namespace {
using namespace dravik_qes_core::json;

// Python's json module reads the text; this script writes the canonical form
// from the rules: sorted names by UTF-8 bytes, shortest digits laid out by
// five cases, escapes only where JSON requires them.
const char* kPythonCanonical = R"PY(
import json, sys, math
def num(x):
    if isinstance(x, bool): return 'true' if x else 'false'
    if isinstance(x, int): return str(x)
    if math.isnan(x) or math.isinf(x): return 'null'
    neg = math.copysign(1.0, x) < 0
    r = repr(abs(x))
    mant, e = (r.split('e') + ['0'])[:2]
    e = int(e)
    ip, fp = (mant.split('.') + [''])[:2]
    d = (ip + fp).lstrip('0')
    k = e - len(fp)
    if d == '':
        d, k = '0', 0
    else:
        t = d.rstrip('0'); k += len(d) - len(t); d = t
    n = len(d); m = n + k
    if k >= 0 and m <= 16: s = d + '0' * k + '.0'
    elif 0 < m <= 16: s = d[:m] + '.' + d[m:]
    elif -5 < m <= 0: s = '0.' + '0' * (-m) + d
    elif n == 1: s = d + 'e' + str(m - 1)
    else: s = d[0] + '.' + d[1:] + 'e' + str(m - 1)
    return ('-' if neg else '') + s
def st(s):
    out = '"'
    for c in s:
        o = ord(c)
        if c == '"': out += '\\"'
        elif c == '\\': out += '\\\\'
        elif c in '\b\t\n\f\r': out += {'\b':'\\b','\t':'\\t','\n':'\\n','\f':'\\f','\r':'\\r'}[c]
        elif o < 0x20: out += '\\u%04x' % o
        else: out += c
    return out + '"'
def canon(v):
    if v is None: return 'null'
    if isinstance(v, str): return st(v)
    if isinstance(v, (bool, int, float)): return num(v)
    if isinstance(v, list): return '[' + ','.join(canon(e) for e in v) + ']'
    keys = sorted(v.keys(), key=lambda s: s.encode('utf-8'))
    return '{' + ','.join(st(k) + ':' + canon(v[k]) for k in keys) + '}'
v = json.loads(sys.stdin.buffer.read().decode('utf-8'))
sys.stdout.buffer.write(canon(v).encode('utf-8'))
)PY";

std::string python_canonical(const std::string& text) {
  auto r = dravik_test::run_command({"/usr/bin/python3", "-c", kPythonCanonical}, text);
  EXPECT_EQ(r.exit_code, 0) << text;
  return r.out;
}

TEST(CanonicalJson, EqualsAnIndependentWriterOfTheRules) {
  const char* samples[] = {
      R"([612.0, 1e15, 1e16, 1e-7, 1.234e33, -0.0, 0.0, 5e-324, 0.00001, 0.0001, 0.25, 12.34, 1.7976931348623157e308])",
      R"([1, -1, 0, 18446744073709551615, -9223372036854775808, 1.0, 1e0, 0.50, 123456789012345680000.0])",
      R"({"b":1,"a":{"d":[],"c":{}},"aa":null,"A":true,"é":false,"z\u0000":"x"})",
      R"({"s":"\u0001\u001f\b\t\n\f\r \" \\ / \u007f ş İ 😀 \u2028"})",
  };
  for (const char* text : samples) {
    auto v = parse_strict(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(canonical_json(*v), python_canonical(text)) << text;
  }
  // Every escape at every offset around two eight-byte steps of a long run.
  std::string runs = "[";
  for (const char* special : {"\\\"", "\\\\", "\\u0001", "\\u001f", "\\n", "\\u007f", "\\u00e9", "/"}) {
    for (std::size_t offset = 0; offset < 20; ++offset) {
      if (runs.size() > 1) runs += ',';
      runs += "\"" + std::string(offset, 'a') + special + std::string(19 - offset, 'b') + special + "\"";
    }
  }
  runs += "]";
  auto v = parse_strict(runs);
  ASSERT_TRUE(v) << runs;
  EXPECT_EQ(canonical_json(*v), python_canonical(runs));
}

TEST(CanonicalJson, RecordNumberStyleCases) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{595, "595.0"},     {612, "612.0"},   {1e15, "1000000000000000.0"}, {1e16, "1e16"},
               {1e-7, "1e-7"},     {1.234e33, "1.234e33"}, {-0.0, "-0.0"},       {0.00001, "0.00001"},
               {12.34, "12.34"},   {5e-324, "5e-324"}, {-2.5e-9, "-2.5e-9"}};
  for (const auto& c : cases) EXPECT_EQ(record_number_text(c.value), c.text);
  // The pretty and compact writers use it on request and keep Python's layout otherwise.
  Value v = Value::array({1e16, 0.00001});
  EXPECT_EQ(*dump_record_compact(v), "[1e16,0.00001]");
  EXPECT_EQ(*dump_compact(v), "[1e+16,1e-05]");
}

}  // namespace
