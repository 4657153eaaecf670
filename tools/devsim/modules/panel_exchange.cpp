// The panel's secure exchange before its handshake: the host's request (text FF 00 00 00 00) is
// answered with the panel's reply text in a secure message; the host sends that text back in one,
// and the panel starts its handshake. Messages whose CRC fails are ignored.
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {
namespace {
const std::vector<uint8_t> kPanelRequest{0xFF, 0x00, 0x00, 0x00, 0x00};

// The panel's filler bytes: a 32-bit xorshift, the top byte of each step.
uint8_t nextFiller(uint32_t& s) {
    if (s == 0) s = 1;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<uint8_t>(s >> 24);
}
}  // namespace

void DeviceModel::panelByte(uint8_t b) {
    if (panelReader_.push(b)) panelMessage();
}

void DeviceModel::panelMessage() {
    ++c_.secureMessages;
    const PanelProfile& panel = p_.panel;
    auto text = openSecureBody(panelReader_.lenHi(), panelReader_.lenLo(), panelReader_.sealed(),
                               panelReader_.length(), panel.key);
    if (!text) {
        note("SECURE bad-crc");
        return;
    }
    if (*text == kPanelRequest) {
        note("SECURE request " + hexBytes(*text));
        const size_t body = replyBodyLength(panel.replyText.size());
        Bytes filler;
        for (size_t i = panel.replyText.size(); i < body; ++i) filler.push_back(nextFiller(fillerState_));
        Bytes message = sealSecureMessage(panel.replyText, panel.key, body, filler);
        note("SECURE reply " + hexBytes(panel.replyText));
        replyAt(std::move(message), replyTime(), panel.baud, 'N');
        panelStage_ = PanelStage::Echo;
        return;
    }
    if (panelStage_ != PanelStage::Echo || *text != panel.replyText) {
        note("SECURE unknown " + hexBytes(*text));
        return;
    }
    note("SECURE echo ok");
    panelStage_ = PanelStage::Request;
    powerOnEntry(uint64_t(p_.handshake.delayMs) * 1000);
}

}  // namespace isp::devsim
