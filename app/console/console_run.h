#pragma once
// The console front end's run: start-up, then (in attended runs) commands typed on stdin, then
// the result line. Returns the process exit status.
namespace isp {

struct Context;
class ConsoleUi;
class Shell;
class IEventLoop;
class IStopRequests;

int RunConsole(Context& ctx, ConsoleUi& ui, Shell& shell, IEventLoop& loop, IStopRequests& stops);

}  // namespace isp
