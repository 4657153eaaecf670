#pragma once
#include "engine/context.h"

namespace isp {

// The update session: from the Program command to the end of one device update (or of a run
// over several expander addresses). Results go to the status panel and the exit code.
void Programowanie(Context& ctx);

// The second pass: the device finishes its programming by itself and the session waits for its
// sign, at the rate and within the limit of the device type's row ("Waiting for end of
// programming", then "ok"). False on Stop, when the limit passed (Aborted is then set) or when
// the port could not be opened.
bool SecondPassWait(Context& ctx);

}  // namespace isp
