#pragma once
// A context over the simulated platform with the scripted user interface.
#include "app/scripted_ui.h"
#include "tests/support/picture_resources.h"
#include "tests/support/virtual_world.h"

namespace isp::testing {

// Counts its seeds; next() counts up from 250.
class CountingRandom : public IRandom {
public:
    void seed(uint32_t s) override { seeded = s; ++seeds; }
    uint32_t next() override { return value++; }
    void secureBytes(uint8_t* out, unsigned n) override {
        for (unsigned i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
    }
    uint32_t seeded = 0, value = 250;
    int seeds = 0;
};

using PictureResources = support::PictureResources;

struct AppFixture : support::VirtualWorld<ScriptedUi, sim::SimHidBus, CountingRandom, PictureResources> {
    Context& ctx = *context;
    AppFixture() { ui.attach(ctx); }
};

}  // namespace isp::testing
