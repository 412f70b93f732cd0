/*
 * Checks the child side of the smart card status: how a report becomes JSON, how that JSON is
 * framed on one output descriptor or replaced by an error line on the other, and which text each
 * PC/SC code gets. Reports are built by hand and written into pipes, so no reader or card service
 * is needed. Exact strings are compared because the parent process parses this output.
 */
#include "reader/pcsc_child.h"
#include "reader/pcsc_errors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

using namespace dravik_sistem_kontrol::reader;

// Reads until end of file, so each write end must be closed first or the read would block forever.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(PcscChildJson, CompactWithFixedMemberOrder) {
  PcscChildReport ok;
  ok.context = PcscContext::Ok;
  EXPECT_EQ(*pcsc_report_json(ok), R"({"context":"ok","error":null,"readers":[]})");

  // The second name has quotes and a non-ASCII letter: the quotes must be escaped, the letter kept
  // as plain UTF-8.
  ok.readers = {{"Virtual PCD 00 00", false}, {"Okuyucu \"Ç\"", true}};
  EXPECT_EQ(*pcsc_report_json(ok),
            R"({"context":"ok","error":null,"readers":[{"name":"Virtual PCD 00 00","card_present":false},{"name":"Okuyucu \"Ç\"","card_present":true}]})");

  PcscChildReport no_service;
  no_service.context = PcscContext::NoService;
  EXPECT_EQ(*pcsc_report_json(no_service), R"({"context":"no_service","error":null,"readers":[]})");

  PcscChildReport err;
  err.context = PcscContext::Error;
  err.error = std::string(pcsc_error_text(0x80100006));
  EXPECT_EQ(*pcsc_report_json(err),
            R"({"context":"error","error":"Not enough memory available to complete this command","readers":[]})");
}

TEST(PcscChildOutput, OneFramedLineOrTheSerializeError) {
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  PcscChildReport r;
  r.context = PcscContext::Ok;
  write_pcsc_child_output(r, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  EXPECT_EQ(drain(out[0]), "<<DRAVIK_PCSC_BEGIN>>{\"context\":\"ok\",\"error\":null,\"readers\":[]}<<DRAVIK_PCSC_END>>\n");
  EXPECT_EQ(drain(err[0]), "");
  ::close(out[0]);
  ::close(err[0]);

  // A reader name that is not UTF-8 cannot be written as JSON.
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  // The byte 0xFF cannot occur in UTF-8. The descriptor for the record must then stay empty,
  // without even a begin marker.
  r.readers = {{"bad\xff", false}};
  write_pcsc_child_output(r, out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  EXPECT_EQ(drain(out[0]), "");
  EXPECT_TRUE(drain(err[0]).starts_with("pcsc serialize: "));
  ::close(out[0]);
  ::close(err[0]);
}

TEST(PcscErrors, EveryCodeOfBothRangesHasItsText) {
  // The two loops cover 49 and 14 codes, both ends included.
  for (std::uint32_t c = 0x80100001; c <= 0x80100031; ++c) EXPECT_FALSE(pcsc_error_text(c).empty()) << std::hex << c;
  for (std::uint32_t c = 0x80100065; c <= 0x80100072; ++c) EXPECT_FALSE(pcsc_error_text(c).empty()) << std::hex << c;
  EXPECT_EQ(pcsc_error_text(0x80100014), "An internal error has been detected, but the source is unknown");
  // Codes outside both ranges count as SCARD_F_UNKNOWN_ERROR.
  EXPECT_EQ(normalize_pcsc_code(0x80100032), kScardFUnknownError);
  EXPECT_EQ(normalize_pcsc_code(0x12345678), kScardFUnknownError);
  EXPECT_EQ(normalize_pcsc_code(0x8010001D), 0x8010001Du);
  // 0x80100064 lies just below the second range, so it shares the text of the unknown error.
  EXPECT_EQ(pcsc_error_text(0x80100064), pcsc_error_text(0x80100014));
}

}  // namespace
