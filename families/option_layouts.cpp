/*
 * Finds an image's option-register layout by exact package length in a constant table; an unknown
 * length gives nullptr, meaning no option registers.
 */
#include "families/option_layouts.h"

namespace isp {
namespace {

using F = OptionFamily;

// Paired and Plain rows leave expected empty, and OptionKey rows compare no bytes.
constexpr std::array<OptionLayout, 16> kLayouts{{
    {6475, F::Paired, 5, {}},
    {8523, F::Paired, 5, {}},
    {34923, F::Paired, 7, {}},
    {105675, F::Paired, 7, {}},
    {132075, F::Paired, 7, {}},
    {137355, F::Paired, 7, {}},
    {135243, F::Paired, 7, {}},
    {33867, F::Plain, 7, {}},
    {67659, F::Plain, 7, {}},
    {54980, F::LockBytes, 3, {0x01, 0xF8, 0xF8}},
    {261956, F::LockBytes, 3, {0x01, 0xF8, 0xFC}},
    {725320, F::SixLock, 6, {0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFC}},
    {262088, F::SixLock, 6, {0xD9, 0x02, 0xFF, 0xFF, 0xFF, 0xFC}},
    {1064516, F::OptionKey, 0, {}},
    {1068740, F::OptionKey, 0, {}},
    {2145860, F::OptionKey, 0, {}},
}};

}  // namespace

// For example, length 54980 returns the LockBytes row expecting 0x01, 0xF8, 0xF8, while 54981
// returns nullptr.
const OptionLayout* OptionLayoutFor(uint32_t packageLength) {
    for (const OptionLayout& l : kLayouts)
        if (l.packageLength == packageLength) return &l;
    return nullptr;
}

std::span<const OptionLayout> OptionLayouts() { return kLayouts; }

}  // namespace isp
