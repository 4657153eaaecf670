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

void DeviceModel::frameEnd(Bytes body) {
    size_t n = body.empty() ? 0 : body[0];
    if (n == 0 || body.size() != n + 3) {
        ++c_.badFrames;
        note("BADFRAME");
        return;
    }
    auto decode = [&](bool enciphered, LinkCipher& cs, Bytes& out) {
        uint8_t h = kFrameCheckH, l = kFrameCheckL;
        identStep(h, l, body[0]);
        out.clear();
        for (size_t i = 1; i <= n; ++i) {
            uint8_t b = enciphered ? cs.decipher(body[i]) : body[i];
            identStep(h, l, b);
            out.push_back(b);
        }
        uint8_t c1 = enciphered ? cs.decipher(body[n + 1]) : body[n + 1];
        uint8_t c2 = enciphered ? cs.decipher(body[n + 2]) : body[n + 2];
        return c1 == h && c2 == l;
    };
    Bytes payload;
    if (cipherOn_) {
        LinkCipher cs = cipher_;
        if (decode(true, cs, payload)) {
            cipher_ = cs;
            command(payload);
            return;
        }
        LinkCipher unused;
        if (decode(false, unused, payload) && n == 5 && payload[0] == 0xC4) {
            command(payload);
            return;
        }
    } else {
        LinkCipher unused;
        if (decode(false, unused, payload)) {
            command(payload);
            return;
        }
    }
    ++c_.badFrames;
    note("BADFRAME");
}

}  // namespace isp::devsim
