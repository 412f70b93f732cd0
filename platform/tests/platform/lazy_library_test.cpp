// Libraries opened on first use: their functions reach the real library with every kind of argument, and
// without the library each answers as a failed set-up, which its feature reports, instead of crashing.
#include "platform/lazy/lazy_library.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <PCSC/winscard.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/secret/secret_service.h"

namespace {

namespace lazy = dravik_platform::lazy;

std::size_t keep(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Each test runs in a process of its own, so a library named missing here was never opened before.
TEST(LazyLibrary, CurlCallsReachTheLibraryWithPointerLongOffsetAndFunctionArguments) {
  const std::string file = ::testing::TempDir() + "lazy-curl-" + std::to_string(::getpid()) + ".txt";
  std::string content;
  for (int i = 0; i < 5000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  std::ofstream(file) << content;
  ASSERT_TRUE(lazy::available(lazy::Library::Curl));
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);

  // The resume offset is a curl_off_t: the transfer starts that far into the file.
  for (const curl_off_t from : {curl_off_t{0}, curl_off_t{4000}}) {
    CURL* h = curl_easy_init();
    ASSERT_NE(h, nullptr);
    std::string got;
    ASSERT_EQ(curl_easy_setopt(h, CURLOPT_URL, ("file://" + file).c_str()), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "file"), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, from), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keep), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(h, CURLOPT_WRITEDATA, &got), CURLE_OK);
    ASSERT_EQ(curl_easy_perform(h), CURLE_OK) << from;
    EXPECT_EQ(got, content.substr(static_cast<std::size_t>(from)));
    curl_off_t downloaded = 0;
    ASSERT_EQ(curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &downloaded), CURLE_OK);
    EXPECT_EQ(downloaded, static_cast<curl_off_t>(content.size()) - from);
    curl_easy_cleanup(h);
  }
  // A bad option value comes back from the library itself.
  CURL* h = curl_easy_init();
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_SSLVERSION, 9999L), CURLE_BAD_FUNCTION_ARGUMENT);
  curl_easy_cleanup(h);
  EXPECT_STREQ(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED), "Maximum file size exceeded");  // the library's own text
  std::remove(file.c_str());
}

TEST(LazyLibrary, WithoutItsFileEveryCurlFunctionAnswersAsAFailedSetUp) {
  lazy::set_library_file(lazy::Library::Curl, "/nonexistent/libcurl.so.4");
  EXPECT_FALSE(lazy::available(lazy::Library::Curl));
  EXPECT_EQ(lazy::library_file(lazy::Library::Curl), "/nonexistent/libcurl.so.4");
  EXPECT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_FAILED_INIT);
  EXPECT_EQ(curl_easy_init(), nullptr);
  EXPECT_EQ(curl_easy_setopt(nullptr, CURLOPT_URL, "https://example.invalid/"), CURLE_FAILED_INIT);
  EXPECT_EQ(curl_easy_perform(nullptr), CURLE_FAILED_INIT);
  EXPECT_EQ(curl_slist_append(nullptr, "Expect:"), nullptr);
  EXPECT_EQ(curl_url(), nullptr);
  EXPECT_EQ(curl_share_init(), nullptr);
  EXPECT_NE(curl_easy_strerror(CURLE_OK), nullptr);
  curl_easy_cleanup(nullptr);  // nothing to call, nothing happens
}

TEST(LazyLibrary, WithoutPcscliteTheReaderServiceCountsAsNotRunning) {
  lazy::set_library_file(lazy::Library::Pcsc, "/nonexistent/libpcsclite.so.1");
  SCARDCONTEXT context = 0;
  EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_E_NO_SERVICE);
  DWORD size = 0;
  EXPECT_EQ(SCardListReaders(context, nullptr, nullptr, &size), SCARD_E_NO_SERVICE);
}

TEST(LazyLibrary, WithoutLibsecretAKeyringCallFailsInsteadOfReadingAsNothingStored) {
  lazy::set_library_file(lazy::Library::Secret, "/nonexistent/libsecret-1.so.0");
  auto found = dravik_platform::secret::lookup("dravik-lazy-test", "kullanici");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(), "keyring: /nonexistent/libsecret-1.so.0 could not be loaded");
  auto stored = dravik_platform::secret::store("dravik-lazy-test", "kullanici", "gizli");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), found.error());
  EXPECT_FALSE(dravik_platform::secret::clear("dravik-lazy-test", "kullanici").has_value());
}

}  // namespace
