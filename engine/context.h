#pragma once
// The one context object of the program. The process-wide records (loader state, link state,
// session record) are its members; every procedure takes it by reference. Tests create a fresh
// one over a simulated platform.
#include <memory>
#include <string>

#include "components/status_panel.h"
#include "components/tamrs.h"
#include "engine/session_record.h"
#include "firmware/loader_state.h"
#include "link/link_state.h"
#include "platform/event_loop.h"
#include "platform/hid.h"
#include "platform/random.h"
#include "platform/serial.h"
#include "platform/settings.h"
#include "platform/ui.h"

namespace isp {

// Compiled-in resources of type "Data" (button pictures, the built-in ISP-module image).
class IResources {
public:
    virtual ~IResources() = default;
    // Bytes of the named resource; false when it does not exist.
    virtual bool find(const std::string& name, std::string& bytes) const = 0;
};

struct Platform {
    IEventLoop& loop;
    ISerialSystem& serial;
    IHidBus& hid;
    IRandom& random;
    IUserInterface& ui;
    const IResources& resources;
    std::string programPath;  // the running executable as the system resolves it
};

// Options of the main window that the engine reads.
struct WindowOptions {
    bool manualSelect = false;   // "&Manual program select"
    bool doNotScan = false;      // "Do &not scan COM ports"
};

struct Context {
    Context(Platform& platform, Settings s)
        : p(platform), settings(std::move(s)), rs(platform.serial, platform.loop) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Platform& p;
    Settings settings;
    LoaderState loader;
    LinkState link;
    SessionRecord session;
    WindowOptions window;
    TAMRS rs;

    IUserInterface& ui() { return p.ui; }
    IEventLoop& loop() { return p.loop; }
    // Unattended, or an unattended run already requested on the command line (the start-up
    // boxes are suppressed before the flags are set).
    bool quiet() const { return session.unattended || session.unattendedRequested; }
};

// A box with one OK button. In unattended runs it does not block: the text goes to the status
// panel (and so to the console) and the run goes on as if OK had been pressed.
inline void ShowMessage(Context& ctx, MsgKind kind, const std::string& text) {
    if (ctx.quiet()) {
        ctx.ui().status().add(text);
    } else {
        ctx.ui().message(kind, text);
    }
}

}  // namespace isp
