#pragma once
// What the package loader works with: the platform, the settings, the loader's own state and the
// session record (the loader decides the device type and reads the unattended flags). The link
// and the engine extend it (link/link_context.h, engine/context.h); the program creates the
// engine's context once and every layer takes the part it needs.
#include "components/status_panel.h"
#include "firmware/loader_state.h"
#include "firmware/session_record.h"
#include "platform/platform.h"
#include "platform/settings.h"

namespace isp {

struct FirmwareContext {
    FirmwareContext(Platform& platform, Settings s) : p(platform), settings(std::move(s)) {}
    FirmwareContext(const FirmwareContext&) = delete;
    FirmwareContext& operator=(const FirmwareContext&) = delete;

    Platform& p;
    Settings settings;
    LoaderState loader;
    SessionRecord session;

    IUserInterface& ui() { return p.ui; }
    IEventLoop& loop() { return p.loop; }
    // Unattended, or an unattended run already requested on the command line (the start-up
    // boxes are suppressed before the flags are set).
    bool quiet() const { return session.unattended || session.unattendedRequested; }
};

// A box with one OK button. In unattended runs it does not block: the text goes to the status
// panel (and so to the console) and the run goes on as if OK had been pressed.
inline void ShowMessage(FirmwareContext& ctx, MsgKind kind, const std::string& text) {
    if (ctx.quiet()) {
        ctx.ui().status().add(text);
    } else {
        ctx.ui().message(kind, text);
    }
}

}  // namespace isp
