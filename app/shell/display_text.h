#pragma once
// DisplayText lives with the platform so that the audit log and its tools read text the same way.
#include "platform/display_text.h"
