// A module that finishes programming by itself: the run command that ends a session in which it
// was erased or written starts the finishing, and finishMs later it sends its sign at the
// second-pass rate. After "rdy" it takes its power-on entry again, as if switched off and on, so
// the host sends nothing and waits for the handshake; after "run" it stays in its application.
#include <string>

#include "tools/devsim/device_model.h"

namespace isp::devsim {

void DeviceModel::finishBySelf() {
    if (p_.secondPass.sign == FinishSign::None || !programmed_) return;
    programmed_ = false;
    t_.schedule(delayFromNow(uint64_t(p_.secondPass.finishMs) * 1000), [this] {
        if (state_ != DeviceState::Application) return;
        const bool rdy = p_.secondPass.sign == FinishSign::Rdy;
        const std::string sign = rdy ? "rdy" : "run";
        ++c_.finishSigns;
        note("FINISHED " + sign);
        replyAt(Bytes(sign.begin(), sign.end()), t_.nowUs(), p_.secondPass.baud, 'N');
        if (rdy) {
            note("POWER-ON");
            powerOnEntry(uint64_t(p_.powerCycleDelayMs) * 1000);
        }
    });
}

}  // namespace isp::devsim
