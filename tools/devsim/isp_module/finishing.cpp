// Finishing commands and option bytes: the answers that are fixed per command (their log line and
// reply bytes are row data of the command table) and the option writes.
#include <string>

#include "tools/devsim/device_model.h"
#include "tools/devsim/isp_module/command_table.h"
#include "tools/devsim/model/byte_text.h"

namespace isp::devsim {

void DeviceModel::cmdFixedAnswer(const CommandRow& row, const Bytes&) {
    note(std::string(row.logLine));
    reply(Bytes(row.answer.begin(), row.answer.end()), replyTime());
}

void DeviceModel::cmdOption(const CommandRow&, const Bytes& p) {
    note("OPTION " + hexBytes(p));
    reply({kAck}, replyTime());
}

bool DeviceModel::answersOptionRead() const { return k_.kind == 27 || k_.kind == 28; }

}  // namespace isp::devsim
