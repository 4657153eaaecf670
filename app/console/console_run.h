#pragma once
// The console front end's run: start-up, then (in attended runs) commands typed on stdin, then
// the result line. Returns the process exit status.
namespace isp {

struct Context;
class ConsoleUi;
class Shell;
class IFdLoop;
class SignalPipe;

int RunConsole(Context& ctx, ConsoleUi& ui, Shell& shell, IFdLoop& loop, SignalPipe& signals);

}  // namespace isp
