#pragma once
// The status panel as the session's steps write it: a line with its caption, the result at its
// right end, and a line that holds only a coloured text.
#include <cstdint>
#include <string>

#include "components/status_panel.h"
#include "engine/context.h"

namespace isp {

inline void Line(Context& ctx, const std::string& text) { ctx.ui().status().add(text); }

inline void Result(Context& ctx, const std::string& text, uint8_t attr = kAttrResult) {
    ctx.ui().status().status(text, 0, attr);
}

inline void ColouredLine(Context& ctx, const std::string& text, uint8_t attr) {
    Line(ctx, "");
    Result(ctx, text, attr);
}

}  // namespace isp
