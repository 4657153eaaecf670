// The ISP module's own area. The module receives an image of itself the way it receives a
// program: erase, blank check, blocks, block checks. While an image arrives the module keeps the
// program that was in the program area; at the run command it looks at the identification block
// of what arrived: its own image goes into its own area (its version is the one "Y" reports from
// then on) and the program area gets its program back; anything else stays as the program.
#include <algorithm>
#include <string>

#include "tools/devsim/device_model.h"

namespace isp::devsim {

void DeviceModel::keepProgram() {
    if (keptProgram_.empty()) keptProgram_ = mem_;
}

void DeviceModel::takeModuleImage() {
    Bytes kept;
    kept.swap(keptProgram_);
    const std::string& name = p_.moduleImageName;
    if (kept.empty() || name.empty()) return;
    const size_t nameAt = size_t(k_.identOffset) + 20;
    if (name.size() > 32 || nameAt + name.size() > mem_.size() ||
        !std::equal(name.begin(), name.end(), mem_.begin() + static_cast<std::ptrdiff_t>(nameAt)))
        return;
    moduleArea_ = mem_;
    mem_.swap(kept);
    // "d.dd" at bytes 4..7 of the image's identification block.
    const auto version = moduleArea_.begin() + static_cast<std::ptrdiff_t>(k_.identOffset) + 4;
    p_.moduleVersion.assign(version, version + 4);
    note("MODULE-IMAGE " + p_.moduleVersion);
}

}  // namespace isp::devsim
