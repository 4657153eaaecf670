// The receiver card on the RS-485 line: it listens at its own rate and parity, answers only the
// questions addressed to its number, and prompts at its final rate once it has answered.
#include <algorithm>
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {

// The card is enabled only by a number of 0 or more, and it listens only when the host's parity
// and rate match the card's.
bool DeviceModel::cardListensAt(uint32_t hostBaud, char hostParity) const {
    return p_.card.number >= 0 && sameParity(hostParity, p_.card.parity) && sameRate(hostBaud, p_.card.baud);
}

void DeviceModel::cardByte(uint8_t b) {
    const CardProfile& card = p_.card;
    const uint8_t number = static_cast<uint8_t>(card.number);
    cardWindow_.push_back(b);
    // The window holds the last 2 + longest-command bytes, enough for the number byte and either
    // command; with commands of 3 and 5 bytes it keeps 7.
    const size_t keep = 2 + std::max(card.command.size(), card.altCommand.size());
    if (cardWindow_.size() > keep)
        cardWindow_.erase(cardWindow_.begin(), cardWindow_.end() - static_cast<std::ptrdiff_t>(keep));

    // The host's negative answer to the garbage byte: that byte, then "!".
    if (cardGarbageSent_ && p_.faults.cardGarbage) {
        const uint8_t nak[2] = {*p_.faults.cardGarbage, '!'};
        if (endsWith(cardWindow_, nak, 2)) {
            note("CARD " + std::to_string(card.number) + " nak");
            cardWindow_.clear();
            return;
        }
    }
    auto asked = [&](const Bytes& command) {
        if (command.empty()) return false;
        Bytes question{number};
        question.insert(question.end(), command.begin(), command.end());
        return endsWith(cardWindow_, question.data(), question.size());
    };
    // The main command is tested first, so it wins when both match; an alternative command without
    // its own reply gets the main reply.
    const Bytes* answer = nullptr;
    const Bytes* question = nullptr;
    if (asked(card.command)) {
        question = &card.command;
        answer = &card.reply;
    } else if (asked(card.altCommand)) {
        question = &card.altCommand;
        answer = card.altReply.empty() ? &card.reply : &card.altReply;
    }
    if (!answer) return;
    cardWindow_.clear();
    const uint64_t at = replyTime(uint64_t(card.replyDelayMs) * 1000);
    // With the garbage fault, only the first answered question gets the garbage byte instead of
    // the answer. No counters and no ISP entry follow, so the host has to ask again.
    if (p_.faults.cardGarbage && !cardGarbageSent_) {
        cardGarbageSent_ = true;
        note("CARD " + std::to_string(card.number) + " garbage 0x" + hex2(*p_.faults.cardGarbage));
        replyAt({*p_.faults.cardGarbage}, at, card.baud, card.parity);
        return;
    }
    Bytes r{number};
    r.insert(r.end(), answer->begin(), answer->end());
    ++c_.cardAnswers;
    ++c_.entries;
    note("CARD " + std::to_string(card.number) + " " + hexBytes(*question) + " -> " + hexBytes(r));
    replyAt(r, at, card.baud, card.parity);
    // Once it has answered, the card enters ISP at its final rate after the prompt delay.
    enterIspAt(card.finalBaud, uint64_t(p_.promptDelayMs) * 1000, true);
}

}  // namespace isp::devsim
