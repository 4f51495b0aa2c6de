#include "shell/Signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include "shell/Shutdown.h"
#include "foundation/Log.h"

namespace Corvane::Shell {

std::atomic<bool> flagStop{false};

namespace {

// The write end of the signal pipe; -1 until the signal thread runs.
volatile std::sig_atomic_t s_SignalPipe = -1;

void PassOn(int signal)
{
    int const fd = s_SignalPipe;
    if (fd < 0) {
        return;
    }
    int const savedErrno = errno;
    char const byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t const written = ::write(fd, &byte, 1);
    errno = savedErrno;
}

void SignalThread(int readFd)
{
    for (;;) {
        char byte = 0;
        ssize_t const n = ::read(readFd, &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        // Both are the same orderly shutdown: SIGTERM is what a service
        // manager sends, SIGINT what a console's Ctrl+C does.
        if (byte == SIGINT || byte == SIGTERM) {
            Log::addInfo(byte == SIGINT ? "SIGINT received." : "SIGTERM received.");
            Shutdown::ShutdownSoftware(true, &flagStop);
        }
    }
}

bool StartSignalThread()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        Log::addError("Could not create the signal pipe");
        return false;
    }
    std::thread(SignalThread, fds[0]).detach();
    s_SignalPipe = fds[1];
    return true;
}

} // namespace

void SIGINT_Handler(int signal) { PassOn(signal); }
void SIGTERM_Handler(int signal) { PassOn(signal); }

void InstallSignalHandlers()
{
    static bool const started = StartSignalThread();
    if (!started) {
        // Without the signal thread the default actions stay in force.
        Log::addError("Could not install SIGINT signal handler");
        Log::addError("Could not install SIGTERM signal handler");
        return;
    }
    if (std::signal(SIGINT, SIGINT_Handler) == SIG_ERR) {
        Log::addError("Could not install SIGINT signal handler");
    }
    if (std::signal(SIGTERM, SIGTERM_Handler) == SIG_ERR) {
        Log::addError("Could not install SIGTERM signal handler");
    }
}

void ShutdownApplication()
{
    Log::addInfo("Shutdown requested...");
    Shutdown::ShutdownSoftware(true, &flagStop);
}

void WaitForOrderlyShutdown() { Shutdown::WaitWhileInProgress(); }

} // namespace Corvane::Shell
