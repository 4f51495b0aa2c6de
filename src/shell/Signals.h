#pragma once

#include <atomic>

namespace Corvane::Shell {

// The main loop's stop request: set by SIGINT, SIGTERM and
// ShutdownApplication, tested at the top of every main-loop pass.
extern std::atomic<bool> flagStop;

// The signal handlers only hand the signal to the signal thread (a byte
// through a pipe); the work runs there, never inside the handler:
// "SIGINT received." or "SIGTERM received.", then, for both, the orderly
// software shutdown (Shutdown::ShutdownSoftware): the program stopped on its
// ramp, the counters and a pending project change written, exit code 0. It
// sets flagStop, so the main loop ends and waits for it.
void SIGINT_Handler(int signal);
void SIGTERM_Handler(int signal);

// Starts the signal thread (once) and installs both handlers with
// signal(); a failed installation is logged and start-up goes on.
void InstallSignalHandlers();

// The main loop's software shutdown (command 99 with parameter 99).
void ShutdownApplication();

// What main does once the main loop saw flagStop: when an orderly shutdown
// is in progress it waits for it (it ends the process), so main never
// returns while the project and counters are being saved.
void WaitForOrderlyShutdown();

} // namespace Corvane::Shell
