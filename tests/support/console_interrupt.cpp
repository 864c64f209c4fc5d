// Presses Ctrl-C in the console of another program, as a person at that console would:
//   krw_console_interrupt PID
// leaves its own console, joins the console of process PID, ignores the event itself and sends it
// to every program of that console. Exit 0 when the event was sent. (A program must be in the
// console it sends to, and a test program that joined one would stay in it: hence a program of
// its own for the Windows suites.)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: krw_console_interrupt PID\n");
    return 2;
  }
  const auto pid = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
  FreeConsole();
  if (!AttachConsole(pid)) {
    std::fprintf(stderr, "AttachConsole(%lu): erro %lu\n", static_cast<unsigned long>(pid),
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  SetConsoleCtrlHandler(nullptr, TRUE);
  // To group 0, every program of the console: the one way that reaches a program under Wine
  // (an event for one process group is refused there).
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    std::fprintf(stderr, "GenerateConsoleCtrlEvent: erro %lu\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  FreeConsole();
  return 0;
}
