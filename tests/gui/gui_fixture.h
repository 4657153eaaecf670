#pragma once
#include <QDir>
#include <QImage>
#include <QWidget>

#include "app/qt/qt_ui.h"
#include "app/resources/button_pictures.h"
#include "engine/context.h"
#include "platform/sim/sim_hid.h"
#include "platform/sim/sim_serial.h"
#include "platform/sim/virtual_loop.h"

namespace isp::testing {

class Pictures : public IResources {
public:
    bool find(const std::string& name, std::string& bytes) const override {
        const char* x = ButtonPicture(name);
        if (!x) return false;
        bytes = x;
        return true;
    }
};

class FixedRandom : public IRandom {
public:
    void seed(uint32_t) override {}
    uint32_t next() override { return 7; }
    void secureBytes(uint8_t* out, unsigned n) override {
        for (unsigned i = 0; i < n; ++i) out[i] = 0;
    }
};

// The Qt front end over the simulated platform.
struct GuiFixture {
    sim::VirtualLoop loop;
    sim::SimSerialSystem serial{loop};
    sim::SimHidBus hid{loop};
    FixedRandom random;
    Pictures resources;
    QtUi ui{resources};
    Platform platform{loop, serial, hid, random, ui, resources, "/nonexistent/isp"};
    Context ctx{platform, Settings{}};
    GuiFixture() { ui.attach(ctx); }
};

inline void Screenshot(QWidget& w, const QString& name) {
    const QImage img = w.grab().toImage();
    img.save(QStringLiteral(ISP_SCREENSHOT_DIR) + "/" + name + ".png");
}

}  // namespace isp::testing
