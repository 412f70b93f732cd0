// Entry of the signing child.
#include <cstdio>

int main() {
  std::fputs("sealrunner: signing is not available in this build yet\n", stderr);
  return 1;
}
