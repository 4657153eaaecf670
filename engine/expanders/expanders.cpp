#include "engine/expanders/expanders.h"

#include <algorithm>
#include <cstdio>

#include "components/status_panel.h"
#include "devices/signature.h"
#include "families/type_sets.h"
#include "firmware/catalogue.h"
#include "link/link.h"

namespace isp {
namespace {

StatusPanel& Panel(LinkContext& ctx) { return ctx.ui().status(); }
bool Stopped(const LinkContext& ctx) { return ctx.link.aborted; }

std::string Hex4(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
    return buf;
}

// Sends one payload at the current bus address.
void Send(LinkContext& ctx, Bytes payload) { LinkSend(ctx, payload); }

// Listens with the countdown armed at `ms` until it falls below 200 ms, or until `want` bytes
// came (0 = listen the whole time). Returns the delivered bytes.
Bytes Listen(LinkContext& ctx, uint32_t ms, size_t want) {
    // The listening time counts from now, not from the last wait step before the query.
    ctx.link.lastTick = ctx.loop().nowMs();
    ctx.link.countdown = ms;
    Bytes got;
    for (;;) {
        uint8_t b;
        while ((want == 0 || got.size() < want) && LinkRead(ctx, b)) {
            if (got.size() < 255) got.push_back(b);
        }
        if (want != 0 && got.size() >= want) break;
        if (ctx.link.aborted || ctx.link.countdown < 200) break;
        TimerTick(ctx);
    }
    ctx.link.countdown = 0;
    return got;
}

// Drains the port for ms milliseconds, then one wait step; false when stopped.
bool ClearAndTick(LinkContext& ctx, uint16_t ms) {
    ctx.rs.RSclear(ms);
    // The step only looks for Stop: no reply is awaited, so no countdown runs out here.
    ctx.link.countdown = 0;
    TimerTick(ctx);
    return !Stopped(ctx);
}

std::string ExpanderName(uint16_t type) { return std::string(DeviceTypeNameOf(type).name); }

// The type query: up to 9 "Y" until three identical good replies in a row came. The two check
// bytes and their complements are normalised before the comparison. Returns the type code, or
// kSlotConflict.
uint16_t QueryType(LinkContext& ctx) {
    Bytes previous;
    int same = 0;
    for (int q = 0; q < 9 && same < 3; ++q) {
        Send(ctx, {'Y'});
        Bytes r = Listen(ctx, 500, 11);
        if (Stopped(ctx)) return kSlotConflict;
        const bool good = r.size() == 11 && r[0] == 'V' && r[2] == '.' &&
                          r[9] == static_cast<uint8_t>(~r[7]) && r[10] == static_cast<uint8_t>(~r[8]);
        if (!good) {
            same = 0;
            continue;
        }
        r[7] = r[8] = 0x00;
        r[9] = r[10] = 0xFF;
        same = (same > 0 && r == previous) ? same + 1 : 1;
        previous = r;
    }
    if (same < 3) return kSlotConflict;
    return static_cast<uint16_t>(previous[5] << 8 | previous[6]);
}

// The version query: up to 3 "W" until the 65-byte reply came; its first 64 bytes are the
// expander's signature.
void QueryVersion(LinkContext& ctx, ExpanderSlot& slot) {
    for (int q = 0; q < 3; ++q) {
        Send(ctx, {'W'});
        Bytes r = Listen(ctx, 500, 65);
        if (Stopped(ctx)) return;
        if (r.size() < 65) continue;
        uint16_t type = 0;
        ParseSignature(std::span<const uint8_t>(r.data(), 64), slot.identText, type, slot.language);
        return;
    }
}

// "d.dd date" reads as "d.dd.000 date", so that both strings compare as version.build and date.
std::string Widened(const std::string& s) {
    if (s.size() >= 5 && s[4] == ' ') {
        std::string t = s.substr(0, 15);
        return t.insert(std::min<size_t>(4, t.size()), ".000");
    }
    return s;
}

}  // namespace

bool ExpanderRun::IsTicked(uint16_t address) const {
    return std::any_of(items.begin(), items.end(),
                       [&](const ExpanderItem& i) { return i.address == address && i.enabled && i.checked; });
}

int ExpanderRun::TickedCount() const {
    return static_cast<int>(std::count_if(items.begin(), items.end(),
                                          [](const ExpanderItem& i) { return i.enabled && i.checked; }));
}

bool ScanExpanderBus(LinkContext& ctx, const std::string& title, ExpanderTable& table, uint8_t command) {
    for (ExpanderSlot& slot : table) slot = ExpanderSlot{};
    Panel(ctx).add(title);
    ctx.link.targetAddress = kBroadcastAddress;
    uint16_t mask = 0x200;
    uint16_t step = 512;
    for (int level = 0; level < 10; ++level) {
        Panel(ctx).progress(level, 10, 1);
        for (uint32_t value = 0; value < kBusAddresses; value += step) {
            auto inRange = [&](uint32_t a) { return (a & mask) == value; };
            bool live = false;
            for (uint32_t a = 0; a < kBusAddresses && !live; ++a) live = inRange(a) && table[a].state != kSlotSilent;
            if (!live) continue;
            bool answered = false;
            for (int q = 0; q < 3 && !answered; ++q) {
                Send(ctx, {command, static_cast<uint8_t>(mask >> 8), static_cast<uint8_t>(mask & 0xFF),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
                Listen(ctx, 280, 0);
                if (Stopped(ctx)) return false;
                answered = ctx.link.addrRxCount > 1;
            }
            if (!answered)
                for (uint32_t a = 0; a < kBusAddresses; ++a)
                    if (inRange(a)) table[a].state = kSlotSilent;
        }
        mask = static_cast<uint16_t>(mask | (mask >> 1));
        step = static_cast<uint16_t>(step / 2);
    }
    Panel(ctx).progress(100, 100, 1);
    return true;
}

namespace {

// Ten ISP-start broadcasts, each followed by a shorter pause.
bool StartBusIspMode(LinkContext& ctx) {
    Panel(ctx).add("Starting ISP mode");
    for (int i = 0; i < 10; ++i) {
        Panel(ctx).progress(i, 9, 1);
        Send(ctx, {kIspStart});
        if (!ClearAndTick(ctx, static_cast<uint16_t>(860 - 60 * i))) return false;
    }
    Panel(ctx).status("ok", 0, kAttrResult);
    return true;
}

// Addresses that answered before the ISP start but not after it count as answered and are marked
// late (identified last). Returns how many addresses answered.
int MarkLateAnswers(const ExpanderTable& first, ExpanderTable& table, std::array<bool, kBusAddresses>& late) {
    int count = 0;
    for (size_t a = 0; a < kBusAddresses; ++a) {
        if (first[a].state == kSlotAnswered && table[a].state == kSlotSilent) {
            table[a].state = kSlotAnswered;
            late[a] = true;
        }
        if (table[a].state != kSlotSilent) ++count;
    }
    return count;
}

// Type and version of every answering address: the punctual ones first, then the late ones.
bool ReadExpanderVersions(LinkContext& ctx, ExpanderTable& table, const std::array<bool, kBusAddresses>& late,
                          int count) {
    LinkState& link = ctx.link;
    Panel(ctx).add("Reading expander versions");
    int n = 0;
    for (int pass = 0; pass < 2; ++pass) {
        bool firstOfPass = true;
        for (uint16_t a = 0; a < kBusAddresses; ++a) {
            if (late[a] != (pass == 1) || table[a].state != kSlotAnswered) continue;
            Panel(ctx).progress(n, count, 1);
            if (pass == 1 && firstOfPass) {
                // Everybody leaves the ISP mode; the late ones are then woken one by one.
                link.targetAddress = kBroadcastAddress;
                Send(ctx, {kBusRun});
                ctx.rs.RSclear(2400);
                Send(ctx, {kBusRun});
                ctx.rs.RSclear(2400);
                if (Stopped(ctx)) return false;
            } else if (pass == 0 && n % 5 == 4) {
                // Keeps the bus in ISP mode (at the address still set).
                Send(ctx, {kIspStart});
                ctx.rs.RSclear(100);
            }
            firstOfPass = false;
            link.targetAddress = a;
            if (pass == 1) {
                for (int s = 0; s < 5; ++s) {
                    Send(ctx, {kIspStart});
                    if (!ClearAndTick(ctx, static_cast<uint16_t>(600 - 100 * s))) return false;
                }
            }
            table[a].state = QueryType(ctx);
            if (Stopped(ctx)) return false;
            if (table[a].state < kSlotConflict) QueryVersion(ctx, table[a]);
            if (Stopped(ctx)) return false;
            ++n;
        }
    }
    Panel(ctx).progress(100, 100, 1);
    return true;
}

// The operator ticks the expanders to update until at least one is ticked; false on Cancel.
// Without an item to tick the list is not shown; unattended runs keep the initial ticks.
bool ChooseExpanders(LinkContext& ctx, ExpanderRun& run) {
    const bool anyEnabled =
        std::any_of(run.items.begin(), run.items.end(), [](const ExpanderItem& i) { return i.enabled; });
    if (!anyEnabled || ctx.session.unattended) return true;
    for (;;) {
        std::vector<ExpanderItem> chosen = run.items;
        if (!ctx.ui().chooseExpanders(kExpanderCaption, chosen)) {
            ctx.link.aborted = true;
            return false;
        }
        for (size_t i = 0; i < chosen.size() && i < run.items.size(); ++i)
            run.items[i].checked = run.items[i].enabled && chosen[i].checked;
        if (run.TickedCount() > 0) return true;
    }
}

}  // namespace

bool IdentifyExpanders(LinkContext& ctx, ExpanderRun& run) {
    LinkState& link = ctx.link;
    ctx.session.expanderResults.fill(0);
    run.items.clear();

    link.targetAddress = kBroadcastAddress;
    ExpanderTable first;
    if (!ScanExpanderBus(ctx, "Expanders identification 1/2", first, kScanFirst)) return false;
    if (!StartBusIspMode(ctx)) return false;
    ExpanderTable& table = run.table;
    if (!ScanExpanderBus(ctx, "Expanders identification 2/2", table, kScanSecond)) return false;

    std::array<bool, kBusAddresses> late{};
    const int count = MarkLateAnswers(first, table, late);
    if (count == 0) {
        if (ctx.session.unattended) Panel(ctx).add(kNoExpanderText);
        else ctx.ui().message(MsgKind::Information, kNoExpanderText);
        link.aborted = true;
        link.stoppedByOperator = true;
        return false;
    }
    if (!ReadExpanderVersions(ctx, table, late, count)) return false;
    run.items = ExpanderLines(table, ctx.loader.programList);
    return ChooseExpanders(ctx, run);
}

bool ExpanderNewerThanFile(const std::string& displayName, const std::string& identText,
                           const std::vector<std::string>& programList) {
    const std::string device = Widened(IdentTextBytes(identText, 2, 19));
    const std::string prefix = displayName + " v";
    for (const std::string& entry : programList) {
        if (entry.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string file = Widened(entry.substr(prefix.size(), 19));
        if (device > file) return true;
    }
    return false;
}

std::vector<ExpanderItem> ExpanderLines(const ExpanderTable& table,
                                        const std::vector<std::string>& programList) {
    size_t width = 0;
    for (const ExpanderSlot& slot : table)
        if (kExpanderTypes.has(slot.state)) width = std::max(width, ExpanderName(slot.state).size());
    std::vector<ExpanderItem> items;
    for (uint16_t a = 0; a < kBusAddresses; ++a) {
        const ExpanderSlot& slot = table[a];
        if (slot.state == kSlotSilent) continue;
        ExpanderItem item;
        item.address = a;
        item.text = "0x" + Hex4(a) + " (";
        if (kExpanderTypes.has(slot.state)) {
            const std::string name = ExpanderName(slot.state);
            item.text += name + std::string(width - name.size(), ' ') + "): ";
            if (IdentOrigin(slot.identText) == kOriginBlock)
                item.text += " v" + IdentTextBytes(slot.identText, 2, slot.identText.size());
            else
                item.text += " ???";
            item.enabled = true;
            item.checked = !ExpanderNewerThanFile(name, slot.identText, programList);
        } else if (slot.state == kSlotConflict) {
            item.text += kConflictText;
            item.enabled = false;
            item.checked = false;
        } else {
            item.text += "UNKNOWN TYPE " + std::to_string(slot.state) + ")";
            item.enabled = false;
            item.checked = false;
        }
        items.push_back(std::move(item));
    }
    return items;
}

int NextExpanderAddress(const ExpanderRun& run, int from) {
    for (const ExpanderItem& i : run.items)
        if (i.enabled && i.checked && i.address >= from) return i.address;
    return -1;
}

ExpanderSummary SummariseExpanders(const ExpanderRun& run, const std::array<uint32_t, 1024>& results) {
    ExpanderSummary s;
    for (const ExpanderItem& i : run.items) {
        if (!i.enabled || !i.checked) continue;
        const uint8_t result = static_cast<uint8_t>(results[i.address] & 0xFF);
        const std::string head = "0x" + Hex4(i.address) + ": " + ExpanderName(run.table[i.address].state) + " - ";
        s.anyLine = true;
        if (result == 5) s.others += head + "the same\n";
        else if (result == 6) s.others += head + "updated\n";
        else {
            s.errors += head + "error, not updated\n";
            s.anyError = true;
        }
    }
    return s;
}

uint8_t ConcludeExpanderRun(LinkContext& ctx, const ExpanderRun& run) {
    const ExpanderSummary s = SummariseExpanders(run, ctx.session.expanderResults);
    auto show = [&](MsgKind kind, const std::string& text) {
        if (text.empty()) return;
        if (!ctx.session.unattended) {
            ctx.ui().message(kind, text);
            return;
        }
        size_t from = 0;
        for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
            Panel(ctx).add(text.substr(from, nl - from));
    };
    show(MsgKind::Error, s.errors);
    show(MsgKind::Information, s.others);
    return (s.anyError || !s.anyLine) ? 4 : 6;
}

std::string ExpanderBanner(const ExpanderRun& run, uint16_t address) {
    return "0x" + Hex4(address) + ": " + ExpanderName(run.table[address % kBusAddresses].state);
}

}  // namespace isp
