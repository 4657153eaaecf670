/*
 * Each TypeSet is a fixed 512-bit membership table, built from inclusive code ranges the first
 * time Members runs and kept in function-local statics after that. Two tables are derived from
 * others by removing codes: TypeCheck is one wide range minus two codes, and AfterVerify is
 * ComputeVerify minus one code. InSet is the only entry point, and it rejects any code of 512 or
 * more before looking anything up.
 */
#include "devices/type_sets.h"

#include <bitset>

namespace isp {
namespace {

struct Range {
    int lo, hi;
};

// Both ends of each range are included, and every code must be below 512 because bitset::set
// throws out_of_range otherwise.
std::bitset<512> Build(std::initializer_list<Range> ranges) {
    std::bitset<512> bits;
    for (auto r : ranges)
        for (int c = r.lo; c <= r.hi; ++c) bits.set(static_cast<size_t>(c));
    return bits;
}

const std::bitset<512>& Members(TypeSet set) {
    static const std::bitset<512> hidLink =
        Build({{100, 100}, {105, 105}, {131, 131}, {138, 138}, {141, 142}, {144, 144}, {154, 154},
               {159, 159}, {262, 262}});
    static const std::bitset<512> hidFramed =
        Build({{100, 100}, {105, 105}, {131, 131}, {141, 142}, {144, 144}, {154, 154}, {262, 262}});
    static const std::bitset<512> slowMode =
        Build({{1, 2}, {7, 7}, {11, 12}, {25, 25}, {27, 30}, {33, 34}, {36, 37}, {40, 42}, {45, 45},
               {58, 58}, {61, 61}, {99, 99}, {126, 126}, {135, 135}, {140, 140}});
    static const std::bitset<512> noReset =
        Build({{68, 75}, {80, 85}, {88, 88}, {97, 97}, {101, 102}, {109, 109}, {114, 118},
               {123, 123}, {134, 134}, {151, 151}, {193, 199}, {200, 207}});
    // The range 134..511 covers every code from 134 up, with 254 and 255 then taken out.
    static const std::bitset<512> typeCheck = [] {
        auto b = Build({{26, 26}, {95, 96}, {99, 100}, {105, 105}, {118, 118}, {124, 132},
                        {134, 511}});
        b.reset(254);
        b.reset(255);
        return b;
    }();
    static const std::bitset<512> computeVerify =
        Build({{26, 26}, {29, 30}, {37, 37}, {42, 42}, {99, 100}, {102, 102}, {105, 105},
               {116, 116}, {119, 125}, {131, 131}, {135, 138}, {140, 140}, {144, 144}, {146, 148},
               {150, 150}, {152, 154}, {157, 159}});
    // The copy keeps AfterVerify equal to ComputeVerify except for code 137.
    static const std::bitset<512> afterVerify = [] {
        auto b = computeVerify;
        b.reset(137);
        return b;
    }();
    static const std::bitset<512> skipVerify =
        Build({{29, 30}, {37, 37}, {42, 42}, {99, 99}, {131, 131}, {135, 135}, {138, 138},
               {140, 140}, {144, 144}, {146, 148}, {152, 154}, {157, 159}});
    static const std::bitset<512> setMember =
        Build({{100, 100}, {105, 105}, {131, 131}, {146, 148}, {152, 154}, {157, 158}, {193, 207}});
    switch (set) {
        case TypeSet::HidLink: return hidLink;
        case TypeSet::HidFramed: return hidFramed;
        case TypeSet::SlowMode: return slowMode;
        case TypeSet::NoResetOption: return noReset;
        case TypeSet::TypeCheck: return typeCheck;
        case TypeSet::ComputeVerify: return computeVerify;
        case TypeSet::AfterVerify: return afterVerify;
        case TypeSet::SkipVerify: return skipVerify;
        case TypeSet::FirmwareSetMember: return setMember;
    }
    // This return is reached only for a value outside the listed enumerators.
    return hidLink;
}

}  // namespace

bool InSet(TypeSet set, DeviceTypeCode code) {
    // The bound is tested first because bitset::test throws for a position of 512 or more, so
    // kType199Direct (30199) is in no set.
    return code < 512 && Members(set).test(code);
}

}  // namespace isp
