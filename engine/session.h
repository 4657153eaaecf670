#pragma once
#include "engine/context.h"

namespace isp {

// The update session: from the Program command to the end of one device update (or of a run
// over several expander addresses). Results go to the status panel and the exit code.
void Programowanie(Context& ctx);

}  // namespace isp
