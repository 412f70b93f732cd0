/*
 * Follows the parent side of the smart card check from raw child output to the rows shown to the
 * user. Output is parsed into a report, the report is condensed to a state, a message and a reader
 * list, and the engine steps turn that status into a service row and a token row. The early tests
 * feed each stage by hand; the ChildPcscEnv tests run shell scripts in place of the real child, so
 * launching, environment and time limit are covered as well.
 */
#include "reader/reader_status.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/reader_steps.h"

namespace dravik_sistem_kontrol::reader {
namespace {

namespace fs = std::filesystem;
using engine::RemedyCode;
using engine::StepStatus;

// Owns a temporary directory for one test and removes it with its contents at the end. The scripts
// live there, so it must outlast the ChildPcscEnv objects that run them.
class Scratch {
 public:
  Scratch() {
    // mkdtemp replaces the six X characters in place, which is why the template is a writable
    // string.
    std::string tmpl = (fs::temp_directory_path() / "sk-reader-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which matters inside a
    // destructor.
    fs::remove_all(path_, ec);
  }
  // An executable shell script with `body`.
  std::string script(const std::string& name, const std::string& body) const {
    const fs::path p = path_ / name;
    // The stream is a temporary, closed at the end of this statement. The script is therefore
    // complete before it is run, and a second call with the same name overwrites the first.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p.string();
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A complete record without a line end; the tests add the newline or surrounding text themselves.
constexpr const char* kOkEmpty = R"(<<DRAVIK_PCSC_BEGIN>>{"context":"ok","error":null,"readers":[]}<<DRAVIK_PCSC_END>>)";

// Draws the line between what the parser tolerates and what it rejects. Text around the block,
// white space, member order, unknown keys and a missing error are accepted. Repeated markers,
// duplicate keys, missing members, wrong types and invalid UTF-8, even outside the block, make the
// whole output unreadable.
TEST(ReadPcscChildOutput, EdgeCasesOfTheBlock) {
  struct Case {
    std::string name;
    std::string out;
    bool readable;
    // Defaults to 0, so only the row that has a reader needs to give a count.
    std::size_t readers = 0;
  };
  const std::string begin = kPcscBeginMarker;
  const std::string end = kPcscEndMarker;
  const std::vector<Case> cases = {
      {"plain", std::string(kOkEmpty) + "\n", true},
      {"text around", "gürültü\n" + std::string(kOkEmpty) + "\nson", true},
      {"white space and order", begin + " {\"readers\":[ {\"card_present\":true,\"name\":\"A\",\"x\":1} ],\n\t\"context\":\"ok\"} " + end, true, 1},
      {"error missing", begin + R"({"context":"error","readers":[]})" + end, true},
      {"unknown key ignored", begin + R"({"context":"ok","readers":[],"extra":{"a":[1]}})" + end, true},
      {"two blocks", std::string(kOkEmpty) + std::string(kOkEmpty), false},
      {"end before begin", end + begin + R"({"context":"ok","readers":[]})", false},
      {"no end", begin + R"({"context":"ok","readers":[]})", false},
      {"nothing", "", false},
      {"empty record", begin + end, false},
      {"white space only", begin + " \n " + end, false},
      {"duplicate key", begin + R"({"context":"ok","context":"ok","readers":[]})" + end, false},
      {"duplicate key in a reader", begin + R"({"context":"ok","readers":[{"name":"a","name":"b","card_present":true}]})" + end, false},
      {"context missing", begin + R"({"readers":[]})" + end, false},
      {"readers missing", begin + R"({"context":"ok"})" + end, false},
      {"name missing", begin + R"({"context":"ok","readers":[{"card_present":true}]})" + end, false},
      {"card_present missing", begin + R"({"context":"ok","readers":[{"name":"a"}]})" + end, false},
      {"unknown context", begin + R"({"context":"OK","readers":[]})" + end, false},
      {"wrong type", begin + R"({"context":"ok","readers":[{"name":"a","card_present":1}]})" + end, false},
      {"error not text", begin + R"({"context":"error","error":5,"readers":[]})" + end, false},
      {"trailing text", begin + R"({"context":"ok","readers":[]} x)" + end, false},
      {"not utf-8 outside the block", "\xff" + std::string(kOkEmpty), false},
  };
  for (const Case& c : cases) {
    auto report = read_pcsc_child_output(c.out);
    EXPECT_EQ(report.has_value(), c.readable) << c.name;
    // The reader count is compared only after a successful parse; rejected output has no report to
    // look into.
    if (report && c.readable) {
      EXPECT_EQ(report->readers.size(), c.readers) << c.name;
    }
  }
}

// The message depends on the context, and readers survive only for Ok. The other two reports carry
// a reader on purpose, to show that it is dropped.
TEST(CondensePcscReport, MessagesByContext) {
  PcscChildReport ok{PcscContext::Ok, std::nullopt, {{"A", false}, {"B", true}}};
  auto s = condense_pcsc_report(ok, false);
  EXPECT_EQ(s.state, PcscContext::Ok);
  EXPECT_EQ(s.message, "PC/SC bağlamı kuruldu.");
  EXPECT_EQ(s.readers.size(), 2u);

  PcscChildReport stopped{PcscContext::NoService, std::nullopt, {{"A", true}}};
  // The flag changes only the wording: the state stays NoService whether the socket is enabled or
  // not.
  s = condense_pcsc_report(stopped, true);
  EXPECT_EQ(s.message, "PC/SC servisi çalışmıyor (pcscd.socket etkin: true).");
  EXPECT_TRUE(s.readers.empty());
  EXPECT_EQ(condense_pcsc_report(stopped, false).message, "PC/SC servisi çalışmıyor (pcscd.socket etkin: false).");

  PcscChildReport failed{PcscContext::Error, std::nullopt, {{"A", true}}};
  s = condense_pcsc_report(failed, false);
  // Without an error text the message simply ends after the colon and the space.
  EXPECT_EQ(s.message, "PC/SC bağlamı kurulamadı: ");
  EXPECT_TRUE(s.readers.empty());
  failed.error = "Not enough memory available to complete this command";
  EXPECT_EQ(condense_pcsc_report(failed, false).message,
            "PC/SC bağlamı kurulamadı: Not enough memory available to complete this command");
}

TEST(PcscdSocket, EnabledWhenTheLinkExists) {
  Scratch dir;
  // The link does not exist yet, so the first check covers the disabled case before the link is
  // created.
  const fs::path wants = dir.path() / "pcscd.socket";
  EXPECT_FALSE(pcscd_socket_enabled(wants.c_str()));
  // A dangling link counts: the unit is enabled whatever its target.
  fs::create_symlink(dir.path() / "gone", wants);
  EXPECT_TRUE(pcscd_socket_enabled(wants.c_str()));
}

// Stub children stand in for the program: what they print decides the status; the block is printed
// only when the child mode is selected and the variables of other child modes are gone.
TEST(ChildPcscEnv, StubChildren) {
  Scratch dir;
  // Each script starts with this guard. If any condition fails, the script exits without printing,
  // which the parent sees as a failed child, so the cases expecting a block would fail. The form
  // ${VAR+x} gives x even for a variable set to the empty string, so -z here means unset, not
  // merely empty.
  const std::string guard =
      "[ \"$DRAVIK_PCSC_STATUS\" = 1 ] && [ -z \"${DRAVIK_LIST_CERTS_MODULE+x}\" ] && "
      "[ -z \"${DRAVIK_TOKEN_FLAGS_MODULE+x}\" ] && [ -z \"${DRAVIK_TOKEN_FLAGS_SLOT+x}\" ] && "
      "[ -z \"${DRAVIK_MODULE_TRIAL_TOKEN+x}\" ] || exit 0\n";
  ::setenv("DRAVIK_LIST_CERTS_MODULE", "/usr/lib/x.so", 1);
  ::setenv("DRAVIK_TOKEN_FLAGS_SLOT", "3", 1);
  struct Case {
    std::string name;
    std::string body;
    PcscContext state;
    std::string message;
    std::size_t readers;
  };
  // Only a readable block counts, not the way the child ended: exit code 3 after a good block
  // still gives Ok, while exit code 0 without a block is an Error. A crash, silence and a
  // malformed block all share kChildFailedText.
  const std::vector<Case> cases = {
      {"no readers", "printf '%s\\n' '" + std::string(kOkEmpty) + "'", PcscContext::Ok, "PC/SC bağlamı kuruldu.", 0},
      {"non-zero exit is irrelevant",
       "printf '%s' '<<DRAVIK_PCSC_BEGIN>>{\"context\":\"ok\",\"error\":null,\"readers\":[{\"name\":\"R\",\"card_present\":true}]}<<DRAVIK_PCSC_END>>'; exit 3",
       PcscContext::Ok, "PC/SC bağlamı kuruldu.", 1},
      {"no service",
       "printf '%s' '<<DRAVIK_PCSC_BEGIN>>{\"context\":\"no_service\",\"error\":null,\"readers\":[{\"name\":\"R\",\"card_present\":true}]}<<DRAVIK_PCSC_END>>'",
       PcscContext::NoService, "PC/SC servisi çalışmıyor (pcscd.socket etkin: false).", 0},
      {"duplicate key",
       "printf '%s' '<<DRAVIK_PCSC_BEGIN>>{\"context\":\"ok\",\"readers\":[],\"readers\":[]}<<DRAVIK_PCSC_END>>'",
       PcscContext::Error, std::string(kChildFailedText), 0},
      {"crash", "kill -SEGV $$", PcscContext::Error, std::string(kChildFailedText), 0},
      {"silent", "exit 0", PcscContext::Error, std::string(kChildFailedText), 0},
  };
  for (const Case& c : cases) {
    // The same script name is rewritten for each case. The second argument is a link path that
    // does not exist, which makes the "no service" message say "etkin: false".
    ChildPcscEnv env(dravik_qes_core::child::fixed_program(dir.script("child", guard + c.body)),
                     (dir.path() / "no-such-link").string());
    const real::ReaderStatus s = env.reader_status();
    EXPECT_EQ(s.state, c.state) << c.name;
    EXPECT_EQ(s.message, c.message) << c.name;
    EXPECT_EQ(s.readers.size(), c.readers) << c.name;
  }
  ::unsetenv("DRAVIK_LIST_CERTS_MODULE");
  ::unsetenv("DRAVIK_TOKEN_FLAGS_SLOT");

  // A program that cannot be started ends in the same text as one that crashes or stays silent.
  ChildPcscEnv missing(dravik_qes_core::child::fixed_program((dir.path() / "absent").string()));
  EXPECT_EQ(missing.reader_status().message, kChildFailedText);
}

// A child that never answers is killed at the 5-second limit; the service row fails and the token
// row is skipped by the engine's prerequisite rule.
TEST(ChildPcscEnv, SleeperIsKilledAtTheLimit) {
  Scratch dir;
  // exec replaces the shell with sleep, so the process that gets killed is the sleeper itself and
  // no grandchild is left behind.
  ChildPcscEnv env(dravik_qes_core::child::fixed_program(dir.script("sleeper", "exec sleep 60")));
  const real::ReaderStatus s = env.reader_status();
  EXPECT_EQ(s.state, PcscContext::Error);
  EXPECT_EQ(s.message, kChildFailedText);
  const auto row = engine::reader_service_step(s);
  EXPECT_EQ(row.status, StepStatus::Fail);
  EXPECT_EQ(row.remedy, RemedyCode::KartServisiKapali);
  // The technical message goes into raw, while the status and remedy are what the row tells the
  // user.
  EXPECT_EQ(row.raw, std::string(kChildFailedText));
}

// Runs both steps on the same status. The service row follows the state, while the token row
// follows the reader list: the stopped and error cases, both without readers, get the same token
// row as a working service with no reader.
TEST(ReaderSteps, ServiceAndTokenRows) {
  struct Case {
    std::string name;
    real::ReaderStatus status;
    StepStatus service;
    std::string service_detail;
    StepStatus token;
    // Empty only for the row that passes; both Warn and Fail name a remedy.
    std::optional<RemedyCode> token_remedy;
    std::string token_detail;
    std::string token_raw;
  };
  // One card is enough: with readers A (empty) and B (card present) the token row passes and raw
  // reads 2 readers, 1 card. Readers without a card give Warn, no reader at all gives Fail.
  const std::vector<Case> cases = {
      {"no reader", {{}, "PC/SC bağlamı kuruldu.", PcscContext::Ok}, StepStatus::Pass,
       "Kart okuyucu servisi çalışıyor.", StepStatus::Fail, RemedyCode::OkuyucuYok,
       "Takılı kart okuyucu ya da USB token görünmüyor.", "okuyucu sayısı: 0; kart takılı: 0"},
      {"empty reader", {{{"A", false}}, "PC/SC bağlamı kuruldu.", PcscContext::Ok}, StepStatus::Pass,
       "Kart okuyucu servisi çalışıyor.", StepStatus::Warn, RemedyCode::KartTakiliDegil,
       "Kart okuyucu görünüyor ama içinde kart yok.", "okuyucu sayısı: 1; kart takılı: 0"},
      {"two readers, no card", {{{"A", false}, {"B", false}}, "m", PcscContext::Ok}, StepStatus::Pass,
       "Kart okuyucu servisi çalışıyor.", StepStatus::Warn, RemedyCode::KartTakiliDegil,
       "Kart okuyucu görünüyor ama içinde kart yok.", "okuyucu sayısı: 2; kart takılı: 0"},
      {"card in the second", {{{"A", false}, {"B", true}}, "m", PcscContext::Ok}, StepStatus::Pass,
       "Kart okuyucu servisi çalışıyor.", StepStatus::Pass, std::nullopt, "2 okuyucu görünüyor, kart takılı.",
       "okuyucu sayısı: 2; kart takılı: 1"},
      {"service stopped", {{}, "PC/SC servisi çalışmıyor (pcscd.socket etkin: false).", PcscContext::NoService},
       StepStatus::Warn,
       "Kart okuyucu servisi şu an çalışmıyor. Okuyucu ya da USB token takıldığında kendiliğinden başlaması "
       "beklenir.",
       StepStatus::Fail, RemedyCode::OkuyucuYok, "Takılı kart okuyucu ya da USB token görünmüyor.",
       "okuyucu sayısı: 0; kart takılı: 0"},
      {"error", {{}, "PC/SC bağlamı kurulamadı: ", PcscContext::Error}, StepStatus::Fail,
       "Kart okuyucu servisi çalışmıyor.", StepStatus::Fail, RemedyCode::OkuyucuYok,
       "Takılı kart okuyucu ya da USB token görünmüyor.", "okuyucu sayısı: 0; kart takılı: 0"},
  };
  for (const Case& c : cases) {
    const auto service = engine::reader_service_step(c.status);
    EXPECT_EQ(service.status, c.service) << c.name;
    EXPECT_EQ(service.detail, c.service_detail) << c.name;
    // The status message is passed through unchanged, including the placeholder "m" of the
    // two-reader cases.
    EXPECT_EQ(service.raw, c.status.message) << c.name;
    // A remedy must be present exactly when the service row is not a Pass, so the stopped service,
    // only a Warn, needs one too.
    EXPECT_EQ(service.remedy.has_value(), c.service != StepStatus::Pass) << c.name;
    const auto token = engine::reader_token_step(c.status);
    EXPECT_EQ(token.status, c.token) << c.name;
    EXPECT_EQ(token.remedy, c.token_remedy) << c.name;
    EXPECT_EQ(token.detail, c.token_detail) << c.name;
    EXPECT_EQ(token.raw, c.token_raw) << c.name;
  }
}

}  // namespace
}  // namespace dravik_sistem_kontrol::reader
