// The bulk-list registry lives in bulk/list_session; this name stays for its older includers.
#pragma once

#include "bulk/list_session.h"
