// The entry of the signing child: the protocol choice on the command line.
#pragma once

namespace dravik_qes_core::sealrunner_child {

// Runs the protocol that argv[1] names and returns the process's exit code.
int sealrunner_main(int argc, char** argv);

}  // namespace dravik_qes_core::sealrunner_child
