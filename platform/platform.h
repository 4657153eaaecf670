#pragma once
// The operating system as the program sees it: one reference per platform interface, created once
// by the program (or a test) and handed to the context.
#include <string>

#include "platform/event_loop.h"
#include "platform/hid.h"
#include "platform/random.h"
#include "platform/serial.h"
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

}  // namespace isp
