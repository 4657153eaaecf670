#pragma once
// The real procedures behind the shell's commands: the update session, package loading, the USB
// device list and the keep-alive. The program and the window tests wire the shell with these.
#include "app/shell/shell.h"

namespace isp {

ShellServices ProgramServices();

}  // namespace isp
