#pragma once
// A context over the simulated platform with the scripted user interface.
#include "app/resources/button_pictures.h"
#include "app/scripted_ui.h"
#include "engine/context.h"
#include "platform/sim/sim_hid.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/virtual_loop.h"

namespace isp::testing {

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

class PictureResources : public IResources {
public:
    bool find(const std::string& name, std::string& bytes) const override {
        const char* x = ButtonPicture(name);
        if (!x) return false;
        bytes = x;
        return true;
    }
};

struct AppFixture {
    sim::VirtualLoop loop;
    sim::SimSerialSystem serial{loop};
    sim::SimHidBus hid{loop};
    CountingRandom random;
    ScriptedUi ui;
    PictureResources resources;
    Platform platform{loop, serial, hid, random, ui, resources, "/nonexistent/isp"};
    Context ctx{platform, Settings{}};
    AppFixture() { ui.attach(ctx); }
};

}  // namespace isp::testing
