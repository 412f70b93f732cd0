// Entry of the signing child.
#include "sealrunner_child/entry.h"

int main(int argc, char** argv) { return dravik_qes_core::sealrunner_child::sealrunner_main(argc, argv); }
