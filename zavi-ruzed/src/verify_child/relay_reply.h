// The frame the parent writes back to its verification child for one fetch request.
#pragma once

#include <string>

#include "verify_child/frame.h"

namespace dravik_zozo_derez::verify_child {

struct RelayReply {
  FrameKind kind = FrameKind::FetchError;
  std::string payload;
};

}  // namespace dravik_zozo_derez::verify_child
