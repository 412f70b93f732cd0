// The reader-status child of the built program against a private pcscd with vpcd readers and a
// virtual card: what the parent reads and what the two reader steps make of it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "child/child_program_locator.h"
#include "engine/reader_steps.h"
#include "reader/reader_status.h"
#include "support/private_pcscd.h"
#include "support/run_process.h"
#include "support/scratch_home.h"
#include "support/virtual_card.h"

namespace {

namespace fs = std::filesystem;
namespace sk = dravik_sistem_kontrol;
using dravik_zozo_derez::testsupport::PrivatePcscd;
using dravik_zozo_derez::testsupport::VirtualCard;
using dravik_zozo_derez::testsupport::VpcdPorts;
using sk::engine::RemedyCode;
using sk::engine::StepStatus;

class ReaderStatusPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/sbin/pcscd")) GTEST_SKIP() << "pcscd is not installed";
  }
  void TearDown() override { ::unsetenv("PCSCLITE_CSOCK_NAME"); }

  // The status through the built program's child mode, with the daemon at `socket`.
  sk::real::ReaderStatus status(const fs::path& socket) {
    ::setenv("PCSCLITE_CSOCK_NAME", socket.c_str(), 1);
    // A generous limit: on a loaded machine the sanitizer build of the program may take longer than
    // the production 5 s to start, and these tests judge the answer, not the time.
    sk::reader::ChildPcscEnv env(dravik_qes_core::child::fixed_program(dravik_zozo_derez::testsupport::desktop_binary()),
                                 (home.path() / "sockets.target.wants" / "pcscd.socket").string(),
                                 std::chrono::seconds(60));
    return env.reader_status();
  }
  // Asks again until `done` holds (a daemon loads its drivers and sees a card after a while).
  sk::real::ReaderStatus status_until(const fs::path& socket,
                                      const std::function<bool(const sk::real::ReaderStatus&)>& done) {
    sk::real::ReaderStatus s;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    do {
      s = status(socket);
      if (done(s)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return s;
  }
  static std::pair<std::size_t, std::size_t> counts(const sk::real::ReaderStatus& s) {
    std::size_t cards = 0;
    for (const auto& r : s.readers) cards += r.card_present ? 1 : 0;
    return {s.readers.size(), cards};
  }

  dravik_zozo_derez::testsupport::ScratchHome home;
};

TEST_F(ReaderStatusPeer, NoDaemonSocket) {
  const auto s = status(home.path() / "no-daemon.comm");
  EXPECT_EQ(s.state, sk::real::PcscContext::NoService);
  const auto service = sk::engine::reader_service_step(s);
  EXPECT_EQ(service.status, StepStatus::Warn);
  EXPECT_EQ(service.remedy, RemedyCode::KartServisiKapali);
  EXPECT_EQ(service.raw, "PC/SC servisi çalışmıyor (pcscd.socket etkin: false).");

  // The socket unit's link decides the flag.
  fs::create_directories(home.path() / "sockets.target.wants");
  fs::create_symlink("/lib/systemd/system/pcscd.socket", home.path() / "sockets.target.wants" / "pcscd.socket");
  EXPECT_EQ(status(home.path() / "no-daemon.comm").message, "PC/SC servisi çalışmıyor (pcscd.socket etkin: true).");
}

TEST_F(ReaderStatusPeer, DaemonWithoutReaders) {
  PrivatePcscd daemon(home.path(), 0);
  ASSERT_TRUE(daemon.started());
  const auto s = status_until(daemon.socket_path(), [](const auto& s) { return s.state == sk::real::PcscContext::Ok; });
  ASSERT_EQ(s.state, sk::real::PcscContext::Ok);
  const auto service = sk::engine::reader_service_step(s);
  EXPECT_EQ(service.status, StepStatus::Pass);
  EXPECT_EQ(service.raw, "PC/SC bağlamı kuruldu.");
  const auto token = sk::engine::reader_token_step(s);
  EXPECT_EQ(token.status, StepStatus::Fail);
  EXPECT_EQ(token.remedy, RemedyCode::OkuyucuYok);
  EXPECT_EQ(token.raw, "okuyucu sayısı: 0; kart takılı: 0");
}

// One vpcd entry shows two readers (its port and the next); the card goes into the second.
TEST_F(ReaderStatusPeer, EmptyReadersThenACardInTheSecond) {
  const VpcdPorts ports;
  const int port = ports.first();
  PrivatePcscd daemon(home.path(), port);
  ASSERT_TRUE(daemon.started());
  auto s = status_until(daemon.socket_path(), [](const auto& s) { return s.readers.size() == 2; });
  ASSERT_EQ(counts(s), (std::pair<std::size_t, std::size_t>{2, 0})) << s.message;
  auto token = sk::engine::reader_token_step(s);
  EXPECT_EQ(token.status, StepStatus::Warn);
  EXPECT_EQ(token.remedy, RemedyCode::KartTakiliDegil);
  EXPECT_EQ(token.detail, "Kart okuyucu görünüyor ama içinde kart yok.");
  EXPECT_EQ(token.raw, "okuyucu sayısı: 2; kart takılı: 0");

  VirtualCard card(port + 1);
  s = status_until(daemon.socket_path(), [](const auto& s) { return counts(s) == std::pair<std::size_t, std::size_t>{2, 1}; });
  ASSERT_EQ(counts(s), (std::pair<std::size_t, std::size_t>{2, 1})) << s.message;
  EXPECT_FALSE(s.readers[0].card_present);
  EXPECT_TRUE(s.readers[1].card_present);
  token = sk::engine::reader_token_step(s);
  EXPECT_EQ(token.status, StepStatus::Pass);
  EXPECT_EQ(token.detail, "2 okuyucu görünüyor, kart takılı.");
  EXPECT_EQ(token.raw, "okuyucu sayısı: 2; kart takılı: 1");
}

}  // namespace
