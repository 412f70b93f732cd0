// The entry of the signing child.
#include "sealrunner_child/entry.h"

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "sealrunner_child/proto2_entry.h"
#include "sealrunner_child/proto3_entry.h"
#include "sealrunner_child/stdio_out.h"
#include "sign_proto/proto2.h"

namespace dravik_qes_core::sealrunner_child {

int sealrunner_main(int argc, char** argv) {
  // A parent that stops reading must not kill the run half-way: write errors
  // are ignored and the exit code still tells the outcome.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 2 && args[1] == sign_proto::kProto2Flag) {
    args.erase(args.begin() + 1);
    return run_proto2(args);
  }
  if (args.size() >= 2 && args[1] == sign_proto::kProto3Flag) {
    args.erase(args.begin() + 1);
    return run_proto3(args);
  }
  write_stderr("unsupported invocation: " + std::string(sign_proto::kProto2Flag) + " required\n");
  return 2;
}

}  // namespace dravik_qes_core::sealrunner_child
