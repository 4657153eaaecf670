#pragma once
// The USB HID link: the list of attached devices of the current type, the device in use, its
// re-attachment after a restart into update mode, and the reassembly of input reports into reply
// bytes for LinkRead. Every handler returns at once unless the current device type uses USB.
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/link_context.h"

namespace isp {

// The list text of a device: "V/I[/N][/S][/M] = vvvv pppp[ product][ serial][ manufacturer]",
// cut to 255 bytes (never inside a UTF-8 sequence).
std::string DeviceName(const HidDeviceInfo& device);

// The device filter: the maker's vendor ID and the product ID the loaded file or type asks for.
bool HidDeviceWanted(const LinkContext& ctx, const HidDeviceInfo& device);

// The device is the one known by its list text `text` and identity `known`: the same text, and
// without a serial number also the same place on the bus.
bool SameDevice(const HidDeviceInfo& device, const std::string& text, const HidDeviceInfo& known);

// Rebuilds the device list (ui().setHidList) and status-bar panel 1.
void HIDChange(LinkContext& ctx);
// Makes line index of the list the device in use (opens it; its reports then reach HIDData).
void HidSelect(LinkContext& ctx, int index);
// The list's double click and Enter key: selects the list's selected line, if any.
void LBhiddevsDblClick(LinkContext& ctx);
// A device appeared: re-attached when a restart is awaited and it is the same device.
void HIDArrival(LinkContext& ctx, const HidDeviceInfo& device);
// A device went away: when it is the device in use, the running wait ends (Aborted).
void HIDRemoval(LinkContext& ctx, const std::string& path);
// An input report of an open device (data after the report number).
void HIDData(LinkContext& ctx, HidHandle h, uint8_t reportNumber, const uint8_t* data, size_t size);
// Session end: stops the device's reader and forgets the device in use.
void HidReleaseCurrent(LinkContext& ctx);

// Installs HIDData, HIDChange, HIDArrival and HIDRemoval as the HID bus callbacks.
void HidAttach(LinkContext& ctx);

inline constexpr uint16_t kHidVendorId = 0x24D5;

}  // namespace isp
