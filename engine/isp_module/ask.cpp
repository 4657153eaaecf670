/*
 * Asks a question only when its answerMemory counter is zero; otherwise one remembered Yes is used
 * up and the question is skipped.
 */
#include "engine/isp_module/ask.h"

namespace isp {

bool AskRemembered(LinkContext& ctx, const std::string& message, AskKind kind, Question counter) {
    uint8_t& memory = ctx.session.answerMemory[static_cast<size_t>(counter)];
    if (memory > 0) {
        --memory;
        return true;
    }
    Reply r = ctx.ui().ask(kind, message);
    if (r == Reply::Yes) {
        // A Yes to any other kind remembers nothing.
        if (kind == AskKind::Confirm || kind == AskKind::Warning) memory = 3;
        return true;
    }
    if (r == Reply::YesToAll) {
        memory = 130;
        return true;
    }
    return false;
}

}  // namespace isp
