// Bytes in ISP mode: the ready request and the sync request are spotted in the raw bytes, command
// frames are unframed, checked and (after a sync) deciphered, and their payloads go to the ISP
// module's command table.
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {
namespace {
const std::vector<uint8_t> kSyncRequest{0x00, 0x00, 0x01, 0x00, 0xBA};
}  // namespace

void DeviceModel::ispByte(uint8_t b) {
    promptActive_ = false;
    readyUnasked_ = false;
    window_.push_back(b);
    if (window_.size() > 32) window_.erase(window_.begin(), window_.end() - 32);
    watchReadyRequest();
    if (endsWith(window_, kSyncRequest.data(), kSyncRequest.size())) {
        // A sync is coming: its command frame travels in clear.
        ++c_.syncRequests;
        cipherOn_ = false;
    }
    frameByte(b);
}

void DeviceModel::frameByte(uint8_t b) {
    switch (parser_.push(b)) {
    case FrameParser::Step::Pending:
        break;
    case FrameParser::Step::Frame:
        frameEnd(parser_.takeBody());
        break;
    case FrameParser::Step::Broken:
        ++c_.badFrames;
        note("BADFRAME");
        break;
    }
}

bool DeviceModel::openFrame(const Bytes& body, LinkCipher* cipher, Bytes& payload) {
    size_t n = body.empty() ? 0 : body[0];
    if (n == 0 || body.size() != n + 3) return false;
    auto plain = [&](uint8_t wire) { return cipher ? cipher->decipher(wire) : wire; };
    uint8_t h = kFrameCheckH, l = kFrameCheckL;
    identStep(h, l, body[0]);
    payload.clear();
    for (size_t i = 1; i <= n; ++i) {
        uint8_t b = plain(body[i]);
        identStep(h, l, b);
        payload.push_back(b);
    }
    uint8_t c1 = plain(body[n + 1]);
    uint8_t c2 = plain(body[n + 2]);
    return c1 == h && c2 == l;
}

void DeviceModel::frameEnd(Bytes body) {
    Bytes payload;
    if (cipherOn_) {
        LinkCipher cs = cipher_;
        if (openFrame(body, &cs, payload)) {
            cipher_ = cs;
            command(payload);
            return;
        }
        // A sync command comes in clear while the cipher runs.
        if (openFrame(body, nullptr, payload) && payload.size() == 5 && payload[0] == 0xC4) {
            command(payload);
            return;
        }
    } else if (openFrame(body, nullptr, payload)) {
        command(payload);
        return;
    }
    ++c_.badFrames;
    note("BADFRAME");
}

}  // namespace isp::devsim
