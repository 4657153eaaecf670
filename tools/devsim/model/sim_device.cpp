/*
 * Connects a DeviceModel to one named port of the simulated serial system. Host events on the port
 * go into the model with the host's last rate and parity. The model's timers and sends go back out
 * through the virtual loop and the port's line.
 */
#include "tools/devsim/sim_device.h"

namespace isp::devsim {

SimDevice::SimDevice(sim::VirtualLoop& loop, sim::SimSerialSystem& ports, std::string portName,
                     DeviceProfile profile)
    : loop_(loop), ports_(ports), name_(std::move(portName)) {
    line_ = &ports_.addPort(name_, this);
    model_ = std::make_unique<DeviceModel>(std::move(profile), static_cast<DeviceTransport&>(*this));
}

SimDevice::~SimDevice() {
    *alive_ = false;
    if (line_ && line_->device() == this) line_->attach(nullptr);
}

void SimDevice::hostOpened(uint32_t baud, char parity) {
    hostBaud_ = baud;
    hostParity_ = parity;
    model_->hostOpened(baud, parity);
}

void SimDevice::hostClosed() { model_->hostClosed(); }

void SimDevice::hostByte(uint8_t b) { model_->hostBytes(&b, 1, hostBaud_, hostParity_); }

void SimDevice::schedule(uint64_t delayUs, std::function<void()> fn) {
    // A callback that outlives the device holds only a weak pointer, so it sees the device gone
    // instead of touching it.
    std::weak_ptr<bool> alive = alive_;
    loop_.after(delayUs, [alive, fn = std::move(fn)] {
        auto a = alive.lock();
        if (a && *a) fn();
    });
}

void SimDevice::send(const uint8_t* data, size_t n, uint32_t baud, char parity) {
    line_->deviceSend(data, n, baud, parity);
}

void SimDevice::vanish() { ports_.removePort(name_); }

void SimDevice::unplug() { ports_.removePort(name_); }

void SimDevice::plug() { line_ = &ports_.addPort(name_, this); }

}  // namespace isp::devsim
