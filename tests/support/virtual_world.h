#pragma once
// A context over virtual time: the virtual loop, the simulated serial ports, a HID bus, a random
// source, resources, a user interface, the platform over them and the context on top. The types
// of the replaceable parts are parameters; a benchmark may hand in a loop of its own.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/context.h"
#include "platform/sim/sim_hid.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/virtual_loop.h"
#include "tests/support/fakes.h"

namespace isp::support {

inline constexpr const char* kNoProgramFile = "/nonexistent/isp";

template <class Ui, class Hid = NoHid, class Random = LcgRandom, class Resources = NoResources>
struct VirtualWorld {
    explicit VirtualWorld(std::string programPath = kNoProgramFile, Settings settings = {},
                          std::unique_ptr<sim::VirtualLoop> ownLoop = nullptr)
        : loopOwner(ownLoop ? std::move(ownLoop) : std::make_unique<sim::VirtualLoop>()),
          platform{loop, serial, hid, random, ui, resources, std::move(programPath)},
          context(std::make_unique<Context>(platform, std::move(settings))) {}

    std::unique_ptr<sim::VirtualLoop> loopOwner;
    sim::VirtualLoop& loop = *loopOwner;
    sim::SimSerialSystem serial{loop};
    sim::SimSerialSystem& ports = serial;
    Hid hid = Make<Hid>(loop);
    Random random;
    Resources resources;
    Ui ui = Make<Ui>(resources);  // a front end that shows pictures takes the resources
    Platform platform;
    std::unique_ptr<Context> context;

private:
    template <class T, class Arg>
    static T Make(Arg& arg) {
        if constexpr (std::is_constructible_v<T, Arg&>) return T(arg);
        else return T();
    }
};

}  // namespace isp::support
