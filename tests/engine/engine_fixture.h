#pragma once
// Test support for the programming engine: a recording user interface, a platform over the
// virtual loop and the simulated serial ports, and a context on top of them.
#include <memory>

#include "tests/support/fakes.h"
#include "tests/support/virtual_world.h"

namespace isp::test {

using support::NoHid;
using support::NoResources;
using support::RecordingUi;
// Deterministic numbers; secureBytes counts up from a seed.
using CountingRandom = support::LcgRandom;

// A context over the virtual loop and simulated ports. A benchmark may hand in a loop of its own.
struct SimWorld : support::VirtualWorld<RecordingUi, NoHid, CountingRandom, NoResources> {
    explicit SimWorld(std::unique_ptr<sim::VirtualLoop> l = std::make_unique<sim::VirtualLoop>())
        : VirtualWorld(support::kNoProgramFile, Settings{}, std::move(l)) {}
    std::unique_ptr<Context>& ctx = context;
};

}  // namespace isp::test
