#include "app/windowed.h"

#include <cstdio>

namespace dravik_zozo_derez::app {

int windowed_main(int, char**) {
  std::fputs("dravik-zavi-ruzed: the windowed mode is not available in this build yet\n", stderr);
  return 1;
}

}  // namespace dravik_zozo_derez::app
