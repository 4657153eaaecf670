#pragma once
// The port choice before a serial session: fills the port dialog's model, shows it, and stores
// the chosen port and the link options.
#include "engine/context.h"

namespace isp {

// Builds the port list into the dialog model (the dialog's show and its Scan button): the list is
// rebuilt with accelerators, probed unless "Do not scan" is ticked, and the previously checked
// caption is checked again when it still exists.
void FillPortDialog(Context& ctx, PortDialogModel& model);

// True when a port is chosen (at once when one already is). A cancelled dialog clears the port,
// the slow-mode and restart options and the manual program choice, sets StoppedByOperator and
// returns false.
bool ChoosePort(Context& ctx);

}  // namespace isp
