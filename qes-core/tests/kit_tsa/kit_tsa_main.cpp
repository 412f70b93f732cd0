// The kit TSA as a program, for benchmarks by hand: listens on 127.0.0.1, prints its port and writes its
// root certificate (DER) to the given file, and serves until its standard input closes.
//   kit-tsa <root-out.der>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "kit/tsa_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kit-tsa <root-out.der>\n");
    return 2;
  }
  dravik_test::KitTsa tsa(dravik_test::make_tsa_identity());
  std::ofstream root(argv[1], std::ios::binary | std::ios::trunc);
  root.write(reinterpret_cast<const char*>(tsa.identity().root.der.data()),
             static_cast<std::streamsize>(tsa.identity().root.der.size()));
  root.close();
  std::printf("port %u\n", static_cast<unsigned>(tsa.port()));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
