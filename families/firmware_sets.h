#pragma once
// The firmware sets a program file may carry: the panel set, the pairs, the expander set; which
// member loads by default, and the caption each set shows.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "families/type_sets.h"

namespace isp {

// The panel set, and the order in which an incomplete panel set keeps its last present member.
inline constexpr std::array<uint16_t, 5> kPanelSet{146, 147, 148, 152, 153};
inline constexpr std::array<uint16_t, 5> kPanelKeepOrder{146, 152, 147, 148, 153};
// Set member loaded by default once reading is done: the first present wins.
inline constexpr std::array<uint16_t, 11> kSetPriority{105, 100, 158, 157, 154, 131,
                                                       153, 148, 147, 152, 146};
// Pairs of types that make a set of two.
struct TypePair {
    uint16_t a, b;
};
inline constexpr std::array<TypePair, 3> kTypePairs{{{131, 154}, {157, 158}, {100, 105}}};
// A device of type `a` that already holds the file's program is not finished: the session goes on
// from its start with the file's program for `b`, the other part of the same unit.
inline constexpr TypePair kSameGoesOnToPair{105, 100};

// The caption of a file holding members of a set: the title, then the version. The caption is
// frozen (later loads do not change it) when the file holds any of freezeWith.
struct SetCaptionRow {
    TypeSet members;
    std::string_view title;
    TypeSet freezeWith;
};
inline constexpr std::array<SetCaptionRow, 4> kSetCaptions{{
    {{146, 147, 148, 152, 153}, "PRIMALUX\r\n", {148}},
    {{131, 154}, "VENTO Plus firmware\r\n", {131, 154}},
    {{157, 158}, "OKT-220 / OKT-280\r\n", {157, 158}},
    {{100, 105}, "CELLIX System\r\n", {105}},
}};

// Expanders that make the file an expander set (code 199 alone does not).
inline constexpr TypeSet kCountingExpanderTypes = kExpanderTypes.without({kType199});
// Set members that are kept in a slot of their own (the expanders are not).
inline constexpr TypeSet kSlotTypes{100, 105, 131, {146, 148}, {152, 154}, {157, 158}};

}  // namespace isp
