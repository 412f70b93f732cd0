// Progress events: the bytes of every variant with their key order (checked
// again by Python's object_pairs_hook), the first output of the sink, and a
// closed channel that loses only the events.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bulk/progress.h"
#include "support/fake_host.h"
#include "support/run_process.h"

namespace {

using namespace dravik_zozo_derez::bulk;
namespace fs = std::filesystem;

// The expected bytes are the complete JSON text of one event, without a line break, so a change in
// key order or escaping fails the comparison.
struct Row {
  BulkProgressEvent event;
  std::string bytes;
};

// The texts also fix the escaping. Turkish letters stay as raw UTF-8 and a quote becomes \". The
// lone byte FF in "b\xff.pdf" is not valid UTF-8 and turns into the replacement character, EF BF
// BD. That row is an ordinary literal because a raw string would not read the \x escapes.
std::vector<Row> all_variants() {
  return {
      {progress::Started{12}, R"({"type":"started","total":12,"mode":"persistent_worker"})"},
      {pin_gate_event(PinGate::HardStopFinalTry), R"({"type":"pin_gate","gate":"hard_stop_final_try","remaining_hint":1})"},
      {progress::FileStarted{0, 12, "belge.pdf"}, R"({"type":"file_started","index":0,"total":12,"name":"belge.pdf"})"},
      {progress::FileSucceeded{1, "/çıktı/a.pdf", 2999, 2, 1, "B-T", "2026-03-01T10:20:30+03:00"},
       R"({"type":"file_succeeded","index":1,"output":"/çıktı/a.pdf","took_ms":2999,"fields":2,"timestamps":1,)"
       R"("level":"B-T","signed_at":"2026-03-01T10:20:30+03:00"})"},
      {progress::FileFailed{2, std::string("b\xff.pdf"), "TSA_HATASI", "Zaman damgası alınamadı", 0},
       "{\"type\":\"file_failed\",\"index\":2,\"name\":\"b\xEF\xBF\xBD.pdf\",\"code\":\"TSA_HATASI\","
       "\"reason_tr\":\"Zaman damgası alınamadı\",\"timestamps_used\":0}"},
      {progress::FileSkipped{3, "c\"d.pdf", "Hedefte aynı adlı dosya var, atlandı"},
       R"({"type":"file_skipped","index":3,"name":"c\"d.pdf","reason_tr":"Hedefte aynı adlı dosya var, atlandı"})"},
      {progress::FileNotSigned{4, "e.pdf", "TOKEN_CIKARILDI", "durduruldu"},
       R"({"type":"file_not_signed","index":4,"name":"e.pdf","code":"TOKEN_CIKARILDI","reason_tr":"durduruldu"})"},
      {progress::BatchAborted{"PIN_HATASI", "PIN hatalı, işlem durduruldu", 4},
       R"({"type":"batch_aborted","code":"PIN_HATASI","reason_tr":"PIN hatalı, işlem durduruldu","done":4})"},
      {progress::Finished{10, 1, 1, 48213, true},
       R"({"type":"finished","ok":10,"failed":1,"skipped":1,"elapsed_ms":48213,"report_ready":true})"},
  };
}

TEST(BulkProgress, EveryVariantWritesItsKeysInOrder) {
  std::string lines;
  for (const Row& r : all_variants()) {
    EXPECT_EQ(bulk_progress_json(r.event), r.bytes);
    // The script parses line by line, so each event must take exactly one line.
    lines += bulk_progress_json(r.event) + "\n";
  }
  // An independent reader keeps the order as written.
  fs::path file = fs::temp_directory_path() / ("dravik-progress-" + std::to_string(::getpid()) + ".jsonl");
  // The temporary stream closes at the end of this statement, so the text is on disk before Python
  // opens the file.
  std::ofstream(file) << lines;
  // The hook returns the list of pairs as it was read, without building a dict, so the printed
  // keys keep their order and a repeated key would show up twice.
  const char* script =
      "import json,sys\n"
      "for l in open(sys.argv[1], encoding='utf-8'):\n"
      "    print(','.join(k for k, _ in json.loads(l, object_pairs_hook=lambda p: p)))\n";
  using namespace dravik_zozo_derez::testsupport;
  auto out = run_process({"/usr/bin/python3", "-c", script, file.string()}, environment_with({}));
  // Removal comes before the expectations, so a failed one leaves no file behind.
  fs::remove(file);
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out,
            "type,total,mode\n"
            "type,gate,remaining_hint\n"
            "type,index,total,name\n"
            "type,index,output,took_ms,fields,timestamps,level,signed_at\n"
            "type,index,name,code,reason_tr,timestamps_used\n"
            "type,index,name,reason_tr\n"
            "type,index,name,code,reason_tr\n"
            "type,code,reason_tr,done\n"
            "type,ok,failed,skipped,elapsed_ms,report_ready\n");
}

// The key remaining_hint is written even without a number, as null, so a reader finds the same
// keys for each gate. A locked gate gives 0, and the final try in the list above gives 1.
TEST(BulkProgress, GateHints) {
  EXPECT_EQ(bulk_progress_json(pin_gate_event(PinGate::Ok)), R"({"type":"pin_gate","gate":"ok","remaining_hint":null})");
  EXPECT_EQ(bulk_progress_json(pin_gate_event(PinGate::WarnLow)),
            R"({"type":"pin_gate","gate":"warn_low","remaining_hint":null})");
  EXPECT_EQ(bulk_progress_json(pin_gate_event(PinGate::LockedRefuse)),
            R"({"type":"pin_gate","gate":"locked_refuse","remaining_hint":0})");
}

TEST(BulkProgress, SinkKeepsTheFirstOutputAndAClosedChannelLosesOnlyEvents) {
  dravik_test::FakeHost host;
  auto channel = std::make_shared<dravik_zozo_derez::ipc::Channel>(&host, "main", 7);
  ChannelProgressSink sink(channel);
  // This event carries no output path, so it must not count as the first output.
  sink.emit(progress::Started{2});
  sink.emit(progress::FileSucceeded{0, "/out/first.pdf", 1, 1, 0});
  sink.emit(progress::FileSucceeded{1, "/out/second.pdf", 1, 1, 0});
  EXPECT_EQ(sink.first_output(), "/out/first.pdf");
  auto sent = host.messages("main", "channel");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1]["message"]["output"], "/out/first.pdf");
  // This index belongs to the channel's envelope and counts messages from 0. The third message has
  // 2, while the event inside it has its own index, 1.
  EXPECT_EQ(sent[2]["index"], 2);

  channel->close();
  // Counting after the close leaves out whatever closing itself may send, so the last comparison
  // concerns only the two lost events.
  const auto delivered = host.messages("main", "channel").size();
  EXPECT_FALSE(bulk_progress_emit(channel.get(), progress::Finished{}));
  // A new sink is needed because the first one already holds "/out/first.pdf" and would keep it.
  ChannelProgressSink closed(channel);
  closed.emit(progress::FileSucceeded{0, "/out/late.pdf", 1, 1, 0});  // the event is lost, nothing else
  // The path is remembered whether or not the event was delivered, so the run still knows its
  // first output after the channel has gone.
  EXPECT_EQ(closed.first_output(), "/out/late.pdf");
  EXPECT_EQ(host.messages("main", "channel").size(), delivered);
}

}  // namespace
