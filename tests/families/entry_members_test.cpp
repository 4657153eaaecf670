// Every type of every entry family reaches its own row: the families below are typed out from the
// entry table's own lists of types (not read from the program), and each member is checked, not
// one representative per row. A type copied into a neighbouring row (a card type in the row of the
// card with other divisors, a keypad in the wrong prelude) changes what goes to the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "families/entry_rows.h"

namespace isp {
namespace {

using enum EntryProc;

// Types and ranges as the lists name them: {a} or {first, last}.
std::vector<uint16_t> Expand(std::initializer_list<std::initializer_list<uint16_t>> parts) {
    // Each part is one type or a first–last pair, and taking its first and last element covers
    // both: {5} adds 5, and {53, 55} adds 53, 54 and 55.
    std::vector<uint16_t> out;
    for (auto p : parts) {
        uint16_t first = *p.begin(), last = *(p.end() - 1);
        // The counter is 32-bit so that a range ending at 65535 still stops; a 16-bit counter
        // would wrap to 0 and never end.
        for (uint32_t t = first; t <= last; ++t) out.push_back(static_cast<uint16_t>(t));
    }
    return out;
}

// One expected entry row. Fields left out in the table below stay 0 and are compared as 0.
struct Family {
    std::vector<uint16_t> types;
    EntryProc proc;
    uint32_t entryBaud = 0;
    uint32_t pcEntryBaud = 0;  // 0: as the entry rate
    uint16_t entryWord = 0;
    uint16_t cardDivisor = 0, cardPcDivisor = 0;
    // Compared only for StartText families, against the row's pcDivisor.
    uint16_t startTextPcDivisor = 0;
};

// The braces fill the fields in declaration order, so in {..., Card, 0, 0, 0, 2, 6} the card
// divisors are 2 and 6. For StartText, the sixth number is the pc divisor: 24, 1 or 6.
const std::vector<Family> kFamilies{
    {Expand({{1}, {58}}), Standard, 4800, 9600, 0xFFB2},
    {Expand({{2}, {45}}), Listen, 38400, 19200},
    {Expand({{3}, {8}}), RateHalving, 19200, 0, 0xFFF3},
    {Expand({{4}, {44}, {110}}), Listen, 9600, 19200},
    {Expand({{5}}), Standard, 19200, 0, 0xFFEC},
    {Expand({{6}, {57}}), Standard, 4800, 9600, 0xFFB2},
    {Expand({{7}}), Challenge, 4800, 0, 0xFFB2},
    {Expand({{9}}), Standard, 4800, 0, 0xFFB2},
    {Expand({{10}}), RawCommand, 9600},
    {Expand({{11}}), Modem, 9600, 0, 0xFFB2},
    {Expand({{12}, {25}}), Cycling},
    {Expand({{13}}), Standard, 19200, 0, 0xFFD9},
    {Expand({{14}, {15}, {20}}), Card, 0, 0, 0, 2, 6},
    {Expand({{16}}), Card, 0, 0, 0, 4, 12},
    {Expand({{59}, {60}}), Card, 0, 0, 0, 1, 1},
    {Expand({{17}, {31}, {32}}), FixedWord},
    {Expand({{18}}), Standard, 57600, 0, 0xFFF3},
    {Expand({{19}, {56}, {104}}), Standard, 4800, 0, 0xFFB2},
    {Expand({{21}, {22}, {23}, {49}, {52}, {92}}), StartText, 0, 0, 0, 0, 0, 24},
    {Expand({{24}, {86}}), Code, 57600},
    {Expand({{26}}), StringThenHandshake, 115200},
    {Expand({{27}, {28}, {33}, {34}, {36}, {40}, {41}, {61}}), Cycling},
    {Expand({{29}, {30}, {37}, {42}}), Cycling},
    {Expand({{35}, {102}, {103}, {123}, {127}}), StartText, 0, 0, 0, 0, 0, 1},
    {Expand({{65}}), StartText, 0, 0, 0, 0, 0, 6},
    {Expand({{43}}), SendOnly, 115200},
    {Expand({{46}}), ByteWise, 38400, 0, 0xFFF6},
    {Expand({{47}, {48}}), TypeByte, 19200, 0, 0xFFEC},
    {Expand({{50}, {62}}), SendOnly, 115200},
    {Expand({{51}}), Handshake},
    {Expand({{63}, {64}}), StringThenReady, 115200},
    {Expand({{66}}), Standard, 38400, 9600, 0xFFF6},
    {Expand({{87}, {96}, {98}, {130}}), SendOnly, 115200},
    {Expand({{99}}), RawCommand, 19200},
    {Expand({{116}}), SendOnly, 115200},
    {Expand({{117}}), SendOnly, 115200},
    {Expand({{135}, {140}}), Alternating, 19200},
    {Expand({{137}}), StringThenHandshake, 19200},
    {Expand({{146}, {147}, {148}, {152}, {153}}), SecurePanel, 19200},
    {Expand({{157}, {158}}), StringThenHandshake, 38400},
    {Expand({{254}, {255}}), Rotating},
    {Expand({{53, 55}, {67, 85}, {88, 91}, {93, 95}, {97}, {101}, {109}, {111, 115}, {118, 122},
             {124, 126}, {128}, {129}, {132, 134}, {136}, {143}, {149, 151}}),
     Keypad},
};

TEST(EntryMembers, EveryListedTypeHasItsFamilysRow) {
    for (const Family& f : kFamilies) {
        // The first listed type is the reference for the fields this table does not spell out.
        const EntryRow* first = EntryRowOf(f.types.front());
        for (uint16_t t : f.types) {
            SCOPED_TRACE("type " + std::to_string(t));
            const EntryRow* r = EntryRowOf(t);
            // ASSERT ends the whole test at the first type with no row, since the checks below
            // would dereference a null pointer.
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->proc, f.proc);
            EXPECT_EQ(r->entryBaud, f.entryBaud);
            // A zero pc entry rate means the entry rate on either side. So type 3, with 19200 and
            // 0, expects 19200 for both rates, while type 1 expects 4800 and 9600.
            EXPECT_EQ(r->pcEntryBaud ? r->pcEntryBaud : r->entryBaud,
                      f.pcEntryBaud ? f.pcEntryBaud : f.entryBaud);
            EXPECT_EQ(r->entryWord, f.entryWord);
            EXPECT_EQ(r->cardDivisor, f.cardDivisor);
            EXPECT_EQ(r->cardPcDivisor, f.cardPcDivisor);
            if (f.proc == StartText) {
                EXPECT_EQ(r->pcDivisor, f.startTextPcDivisor);
            }
            // A family's members share the settings of one row, whatever else it holds.
            EXPECT_EQ(r->splitDelay, first->splitDelay);
            EXPECT_EQ(r->cycling, first->cycling);
            EXPECT_EQ(r->ffTail, first->ffTail);
        }
    }
    // Details that tell neighbouring families apart.
    EXPECT_EQ(EntryRowOf(29)->cycling, CyclingMode::ModeByte);
    EXPECT_EQ(EntryRowOf(42)->cycling, CyclingMode::ModeByte);
    EXPECT_EQ(EntryRowOf(12)->cycling, CyclingMode::EntryWord);
    EXPECT_EQ(EntryRowOf(61)->cycling, CyclingMode::EntryWord);
    // Only the split delay and the FF tail tell these members from families with the same
    // procedure and rates.
    for (uint16_t t : std::initializer_list<uint16_t>{19, 56, 104}) EXPECT_EQ(EntryRowOf(t)->splitDelay, 200) << t;
    for (uint16_t t : std::initializer_list<uint16_t>{50, 62}) EXPECT_EQ(EntryRowOf(t)->ffTail, 30) << t;
    // Types 135 and 140 also carry a 2000 ms timeout.
    EXPECT_EQ(EntryRowOf(135)->timeoutMs, 2000u);
    EXPECT_EQ(EntryRowOf(140)->timeoutMs, 2000u);
}

TEST(EntryMembers, UsbAndExpanderTypesHaveNoSerialEntry) {
    // None of these types may have a serial entry row; {193, 207} expands to every type in
    // between.
    for (uint16_t t : Expand({{100}, {105}, {131}, {141}, {142}, {144}, {154}, {193, 207}, {262}}))
        EXPECT_EQ(EntryRowOf(t), nullptr) << t;
}

// The keypad and module group, step by step.
TEST(EntryMembers, EveryKeypadTypeHasItsPreludeAndHandshake) {
    // One group of keypad types and the row settings they all share.
    struct Expect {
        std::vector<uint16_t> types;
        KeypadPrelude prelude;
        uint32_t preludeBaud;
        KeypadFinal final;
        uint16_t divisor;
        bool moduleRequest;
        bool keepPort;
    };
    using P = KeypadPrelude;
    using F = KeypadFinal;
    // Each group gives the prelude and its baud, the final step, the divisor, and the
    // module-request and keep-port flags, in that order. The last group is the single named
    // constant kType199Direct.
    const std::vector<Expect> groups{
        {Expand({{94}}), P::AaStart, 0, F::Handshake, 1, true, true},
        {Expand({{91}}), P::AaStart, 9600, F::Handshake, 12, false, true},
        {Expand({{113}, {128}, {133}}), P::AaStart, 0, F::Handshake, 1, false, true},
        {Expand({{67}, {89}}), P::StartText, 1200, F::Handshake, 1, false, false},
        {Expand({{76, 78}, {111}, {119, 122}, {124}, {125}, {136}, {150}}), P::Preamble, 9600,
         F::Handshake, 1, false, false},
        {Expand({{79}}), P::Preamble, 115200, F::Handshake, 1, false, false},
        {Expand({{80}, {88}}), P::None, 0, F::Handshake, 1, false, false},
        {Expand({{90}, {112}, {126}, {143}, {149}}), P::Name, 4800, F::Handshake, 24, false, false},
        {Expand({{93}, {132}}), P::Name, 4800, F::Handshake, 24, false, true},
        {Expand({{81}, {82}, {97}}), P::None, 0, F::Handshake, 24, false, false},
        {Expand({{109}}), P::None, 0, F::FixedHandshake, 24, false, false},
        {Expand({{101}}), P::None, 0, F::Handshake, 12, false, false},
        {Expand({{114}, {115}}), P::None, 0, F::Direct9600, 12, false, true},
        {Expand({{95}, {129}}), P::None, 0, F::Challenge, 1, true, false},
        {Expand({{53, 55}, {68, 75}, {83, 85}}), P::None, 0, F::Challenge, 1, false, false},
        {Expand({{118}, {134}, {151}}), P::None, 0, F::Challenge, 1, false, false},
        {{kType199Direct}, P::Name, 19200, F::Handshake, 24, false, false},
    };
    for (const Expect& g : groups)
        for (uint16_t t : g.types) {
            SCOPED_TRACE("type " + std::to_string(t));
            // A missing row ends the test here rather than dereferencing null below.
            const KeypadRow* r = KeypadRowOf(t);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->prelude, g.prelude);
            EXPECT_EQ(r->preludeBaud, g.preludeBaud);
            EXPECT_EQ(r->final, g.final);
            EXPECT_EQ(r->divisor, g.divisor);
            EXPECT_EQ(r->moduleRequest, g.moduleRequest);
            EXPECT_EQ(r->keepPort, g.keepPort);
            // Only 199 driven directly tries a second time, its name at 4800 bd.
            EXPECT_EQ(r->retryBaud, t == kType199Direct ? 4800u : 0u);
        }
    // Power-cycle mode: 24 for the challenge types named with the name-prelude divisors.
    for (uint16_t t : std::initializer_list<uint16_t>{118, 134, 151}) EXPECT_EQ(KeypadRowOf(t)->pcDivisor, 24) << t;
}

TEST(EntryMembers, PromptAndReadySetsHoldEveryListedType) {
    // The types that get the power-off prompt, written as ranges.
    const std::vector<uint16_t> powerOff =
        Expand({{26}, {29, 30}, {37}, {42}, {53, 55}, {63, 64}, {67, 85}, {88, 91}, {93, 95},
                {97}, {99, 102}, {109}, {111, 113}, {117, 126}, {128, 129}, {132, 137}, {140},
                {143}, {146, 153}, {157, 158}});
    // Every type from 1 to 299 is checked both ways, so a missing member and an extra one both
    // fail.
    for (uint16_t t = 1; t < 300; ++t) {
        bool listed = std::find(powerOff.begin(), powerOff.end(), t) != powerOff.end();
        EXPECT_EQ(kPowerOffPromptTypes.has(t), listed) << t;
    }
    for (uint16_t t = 1; t < 300; ++t) {
        // Only 14, 15, 16 and 20 are card types. 59 and 60 use the Card procedure above but are
        // not in this set.
        bool card = t == 14 || t == 15 || t == 16 || t == 20;
        EXPECT_EQ(kCardTypes.has(t), card) << t;
    }
}

}  // namespace
}  // namespace isp
