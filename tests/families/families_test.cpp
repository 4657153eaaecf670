// The family tables against each other and against the catalogue: every catalogue code has a link
// family and either an entry row or an explicit "not supported" place; set members are catalogue
// codes; no type sits in two rows of one table; the rows' chip kinds and access names exist.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "families/access_constants.h"
#include "families/chip_kinds.h"
#include "families/entry_rows.h"
#include "families/hid_rows.h"
#include "families/firmware_sets.h"
#include "families/link_families.h"
#include "families/policy_rows.h"
#include "families/type_sets.h"
#include "families/session_traits.h"
#include "families/type_sets.h"
#include "firmware/catalogue.h"

namespace isp {
namespace {

std::set<uint16_t> CatalogueCodes() {
    std::set<uint16_t> codes;
    for (uint16_t c = 1; c < kTypeSetSize; ++c)
        if (IsKnownDeviceType(c)) codes.insert(c);
    return codes;
}

// Codes that devices report in their signature blocks and that the catalogue has no name for;
// the sets over reported types (time budget, restore offer) name them.
const std::set<uint16_t> kReportedOnly{38, 39, 106, 107, 108};

bool KnownCode(const std::set<uint16_t>& codes, uint16_t t) {
    return codes.count(t) != 0 || kReportedOnly.count(t) != 0;
}

// A catalogue code, or the one code that stands for a form of one (199 driven directly).
bool CatalogueOrDirect(const std::set<uint16_t>& codes, uint16_t t) {
    return codes.count(t) != 0 || t == kType199Direct;
}

std::set<uint16_t> Members(const TypeSet& s) {
    std::set<uint16_t> out;
    s.forEach([&](DeviceTypeCode t) { out.insert(t); });
    return out;
}

// Codes beyond the catalogue range are held one by one beside the bit set: adding, removing,
// listing and comparing must treat them like any other member.
TEST(TypeSets, CodesBeyondTheCatalogueAreMembersLikeAnyOther) {
    constexpr TypeSet a{5, 30199, {510, 520}, 30001};
    EXPECT_EQ(Members(a), (std::set<uint16_t>{5, 510, 511, 30001, 30199}));
    EXPECT_TRUE(a.has(30199));
    EXPECT_FALSE(a.has(30198));
    EXPECT_FALSE(a.has(512));  // a range stops at the last catalogue code
    std::vector<uint16_t> order;
    a.forEach([&](DeviceTypeCode t) { order.push_back(t); });
    EXPECT_EQ(order, (std::vector<uint16_t>{5, 510, 511, 30001, 30199}));
    // The same members in another order make the same set.
    EXPECT_EQ(a, (TypeSet{30001, {510, 511}, 30199, 5}));
    EXPECT_EQ(a.with({30199}), a);
    const TypeSet fewer = a.without({30001});
    EXPECT_EQ(Members(fewer), (std::set<uint16_t>{5, 510, 511, 30199}));
    EXPECT_EQ(fewer.with({30001}), a);
    EXPECT_TRUE((TypeSet{30199}.without({30199}).empty()));
    EXPECT_FALSE(TypeSet{30199}.empty());
}

TEST(FamilyTables, EveryCatalogueCodeHasAnEntryOrIsListedAsUnsupported) {
    const auto codes = CatalogueCodes();
    ASSERT_GT(codes.size(), 100u);
    for (uint16_t c : codes) {
        const bool entered = EntryRowOf(c) != nullptr;
        const bool unsupported = kUnsupportedEntryTypes.has(c);
        EXPECT_NE(entered, unsupported) << "type " << c << (entered ? " has both" : " has neither");
        // Without a serial entry a device is reached over USB or the bus; only 139 has no way in.
        if (unsupported && c != 139) {
            EXPECT_TRUE(kHidLinkTypes.has(c) || kExpanderTypes.has(c)) << "type " << c;
        }
        // Every code has a link family: a row of its own, or the plain framing.
        const LinkRow& link = LinkRowOf(c);
        EXPECT_TRUE(link.types.has(c) || link.family == LinkFamily::Plain) << "type " << c;
    }
}

TEST(FamilyTables, SetMembersAreCatalogueCodes) {
    const auto codes = CatalogueCodes();
    // Sets written as lists of codes; the type check's open range (every code from 134 on) is a
    // rule over codes, not a list, and is checked at every catalogue code (a new one included).
    const std::map<std::string, TypeSet> sets = {
        {"expanders", kExpanderTypes},
        {"hid", kHidLinkTypes},
        {"hid framed", kHidFramedTypes},
        {"slow mode", kSlowModeTypes},
        {"no reset option", kNoResetOptionTypes},
        {"type check", kTypeCheckTypes},  // a rule over codes: checked against the catalogue below
        {"compute verify", kComputeVerifyTypes},
        {"after verify", kAfterVerifyTypes},
        {"skip verify", kSkipVerifyTypes},
        {"set members", kFirmwareSetMemberTypes},
        {"no erase", kNoEraseTypes},
        {"write erased blocks", kWriteErasedBlocksTypes},
        {"sync pause", kSyncPauseTypes},
        {"control command", kControlCommandTypes},
        {"skip unlock", kSkipUnlockTypes},
        {"unlock key A", kUnlockKeyATypes},
        {"double budget", kDoubleBudgetDeviceTypes},
        {"single budget", kSingleBudgetFileTypes},
        {"no sync", kNoSyncTypes},
        {"plain run", kPlainRunCommandTypes},
        {"unsupported entry", kUnsupportedEntryTypes},
        {"power-off prompt", kPowerOffPromptTypes},
        {"no ready in power cycle", kNoReadyInPowerCycleTypes},
        {"no start text", kNoStartTextTypes},
        {"cards", kCardTypes},
        {"no second speed change", kNoSecondSpeedChangeTypes},
        {"network modules", kNetworkModuleTypes},
        {"identity", kDeviceIdentityTypes},
        {"hardware letter", kHardwareLetterTypes},
        {"no two-part record", kNoTwoPartRecordTypes},
        {"settings loss", kSettingsLossTypes},
        {"slots", kSlotTypes},
    };
    for (const auto& [name, set] : sets) {
        EXPECT_FALSE(set.empty()) << name;
        if (name == "type check") {
            // A rule over codes (every code from 134 on), not a list: the catalogue codes it holds.
            for (uint16_t t : codes)
                EXPECT_EQ(set.has(t), (t == 26 || t == 95 || t == 96 || t == 99 || t == 100 ||
                                       t == 105 || t == 118 || (t >= 124 && t <= 132) ||
                                       t >= 134) && t != 254 && t != 255) << t;
            continue;
        }
        for (uint16_t t : Members(set))
            EXPECT_TRUE(KnownCode(codes, t) || t == kType199Direct) << name << ": " << t;
    }
    for (uint16_t t : kPanelSet) EXPECT_TRUE(codes.count(t)) << t;
    for (uint16_t t : kSetPriority) EXPECT_TRUE(kFirmwareSetMemberTypes.has(t)) << t;
    for (const TypePair& p : kTypePairs) {
        EXPECT_TRUE(kFirmwareSetMemberTypes.has(p.a) && kFirmwareSetMemberTypes.has(p.b));
    }
}

// Each table's rows hold disjoint sets of types, and their members are catalogue codes.
template <class Rows, class TypesOf>
void ExpectOneRowPerType(const std::string& table, const Rows& rows, TypesOf typesOf) {
    const auto codes = CatalogueCodes();
    std::map<uint16_t, int> seen;
    int index = 0;
    for (const auto& row : rows) {
        for (uint16_t t : Members(typesOf(row))) {
            EXPECT_TRUE(CatalogueOrDirect(codes, t)) << table << " row " << index << ": " << t;
            auto [it, fresh] = seen.emplace(t, index);
            EXPECT_TRUE(fresh) << table << ": type " << t << " in rows " << it->second << " and "
                               << index;
        }
        ++index;
    }
}

TEST(FamilyTables, NoTypeInTwoRowsOfOneTable) {
    ExpectOneRowPerType("entry", EntryRows(), [](const EntryRow& r) { return r.types; });
    ExpectOneRowPerType("speed", SpeedRows(), [](const SpeedRow& r) { return r.types; });
    ExpectOneRowPerType("speed word", SpeedWordRows(), [](const SpeedWordRow& r) { return r.types; });
    ExpectOneRowPerType("floors", FloorRows(), [](const FloorRow& r) { return r.types; });
    ExpectOneRowPerType("link", LinkRows(), [](const LinkRow& r) { return r.types; });
    ExpectOneRowPerType("set captions", kSetCaptions, [](const SetCaptionRow& r) { return r.members; });
    ExpectOneRowPerType("unlock", TypeUnlockRows(), [](const TypeUnlockRow& r) { return r.types; });
    std::set<std::pair<uint16_t, uint16_t>> pairs;
    for (const CrossGrade& c : CrossGrades()) {
        EXPECT_NE(c.device, c.file);
        EXPECT_TRUE(pairs.insert({c.device, c.file}).second) << c.device << "->" << c.file;
    }
}

TEST(FamilyTables, ChipKindRowsAreCompleteAndConsistent) {
    std::set<uint32_t> lengths;
    for (const ChipRow& r : ChipRows()) {
        SCOPED_TRACE(r.kind);
        EXPECT_TRUE(lengths.insert(r.packageLength).second) << "two kinds share N";
        EXPECT_EQ(ChipRowForLength(r.packageLength), &r);
        EXPECT_EQ(ChipRowByNumber(r.kind), &r);
        EXPECT_GT(r.blocks, r.firstBlock);
        EXPECT_LE(r.compareEnd, r.blocks);
        EXPECT_LE(r.verifyEnd, r.blocks);
        EXPECT_GT(r.progressReplyMs, 0u);
        EXPECT_GT(r.plainReplyMs, 0u);
        EXPECT_GE(r.eraseCount, 1);
        if (r.expected == Expected::Stored) {
            EXPECT_LE(r.tableOffset + 4u * r.verifyEnd, r.packageLength - 4u);
        }
        if (r.expected == Expected::Split) {
            EXPECT_GT(r.split.computedFrom, 0);
        }
    }
    EXPECT_EQ(ChipRowOf(ChipKind::None), nullptr);
    EXPECT_EQ(ChipRowOf(ChipKind::Classic)->packageLength, 32772u);
}

TEST(FamilyTables, EveryEntryRowHasItsAccessConstants) {
    Settings s;
    AddAccessDefaults(s);
    for (const EntryRow& row : EntryRows()) {
        // Procedures with an entry string of their own; the others name theirs below.
        const bool sends = row.proc != EntryProc::Listen && row.proc != EntryProc::Challenge &&
                           row.proc != EntryProc::Card && row.proc != EntryProc::Handshake &&
                           row.proc != EntryProc::SecurePanel && row.proc != EntryProc::Keypad;
        row.types.forEach([&](DeviceTypeCode t) {
            // The module that takes its ISP mode when the host opens the port sends nothing.
            if (sends && t != 117) {
                EXPECT_FALSE(AccessBytes(s, access::Entry(t)).empty()) << "type " << t;
            }
            for (std::string_view more : row.moreKeys) {
                if (!more.empty()) {
                    EXPECT_FALSE(AccessBytes(s, access::Entry(more)).empty()) << more;
                }
            }
            if (row.proc == EntryProc::Card) {
                EXPECT_FALSE(AccessBytes(s, access::CardCommand(t)).empty()) << t;
                EXPECT_FALSE(AccessBytes(s, access::CardReply(t)).empty()) << t;
            }
            if (row.proc == EntryProc::StartText) {
                const Bytes& attempts = AccessBytes(s, access::StartAttempts(t));
                EXPECT_TRUE(!attempts.empty() && attempts.size() % 4 == 0) << t;
            }
            if (row.proc == EntryProc::Challenge) {
                EXPECT_FALSE(AccessBytes(s, access::ChallengeRequest(t)).empty()) << t;
                EXPECT_FALSE(AccessBytes(s, access::ChallengeReply(t)).empty()) << t;
                EXPECT_FALSE(AccessBytes(s, access::ChallengeFixed(t)).empty()) << t;
            }
            if (row.proc == EntryProc::Keypad) {
                const KeypadRow* k = KeypadRowOf(t);
                ASSERT_NE(k, nullptr) << t;
                if (k->prelude == KeypadPrelude::Name) {
                    EXPECT_EQ(AccessBytes(s, access::Entry(t)).size(), 16u) << t;
                }
                if (k->moduleRequest) {
                    EXPECT_FALSE(AccessBytes(s, access::ModuleRequest(t)).empty()) << t;
                }
                if (k->final == KeypadFinal::Challenge) {
                    EXPECT_EQ(AccessBytes(s, access::KeyStart(t)).size(), 1u) << t;
                    EXPECT_EQ(AccessBytes(s, access::KeyAddend(t)).size(), 1u) << t;
                    EXPECT_EQ(AccessBytes(s, access::ModulePrefix(t)).size(), k->framedResponse ? 6u : 0u) << t;
                }
            }
        });
    }
    // The USB modules that are asked into their update mode have their request, the network
    // modules also their start command.
    kHidLinkTypes.forEach([&](DeviceTypeCode t) {
        const HidEntryProc proc = HidRowOf(t).proc;
        if (proc == HidEntryProc::ModuleRequest || proc == HidEntryProc::NetworkModule) {
            EXPECT_FALSE(AccessBytes(s, access::Entry(t)).empty()) << t;
        }
        if (proc == HidEntryProc::NetworkModule) {
            EXPECT_FALSE(AccessBytes(s, access::ModuleStart(t)).empty()) << t;
        }
    });
    // Every access default belongs to a type that has an entry row or a USB request.
    for (const auto& [name, bytes] : s.access) {
        const auto t = static_cast<uint16_t>(std::stoi(name.substr(6, name.find('.', 6) - 6)));
        const HidEntryProc usb = HidRowOf(t).proc;
        const bool usbRequest = kHidLinkTypes.has(t) &&
                                (usb == HidEntryProc::ModuleRequest || usb == HidEntryProc::NetworkModule);
        EXPECT_TRUE(EntryRowOf(t) != nullptr || usbRequest) << name;
    }
}

TEST(FamilyTables, SessionTraitRowsNameCatalogueCodes) {
    const auto codes = CatalogueCodes();
    for (uint16_t c : codes) {
        const SessionTraits& row = SessionTraitsOf(c);
        for (uint16_t t : row.types) {
            if (t == 0) break;
            EXPECT_TRUE(KnownCode(codes, t)) << t;
        }
    }
}

}  // namespace
}  // namespace isp
