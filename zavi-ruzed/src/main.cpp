// Entry of the desktop program.
#include <cstdio>

int main() {
  std::fputs("dravik-zavi-ruzed: the windowed mode is not available in this build yet\n", stderr);
  return 1;
}
