#pragma once

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The real corvane program as a child process: its working directory, its
// standard input as a pipe the test writes lines into, its standard output
// and error in one file the test reads while it runs.
namespace Corvane::Test {

class ControllerProcess {
public:
    static constexpr char const* BINARY = CORVANE_BINARY_DIR "/src/corvane";

    ControllerProcess(std::filesystem::path dir, std::vector<std::string> const& args,
                      std::string const& outputName = "corvane-output.txt")
        : m_Dir(std::move(dir)), m_OutputFile(m_Dir / outputName)
    {
        // A write to a controller that has ended must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        int input[2];
        if (::pipe(input) != 0) {
            return;
        }
        std::vector<std::string> argv{BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        // A controller in simulation listens for CRI clients; unless the test
        // names a port, the system picks a free one, so controllers of tests
        // running side by side never compete for the default port.
        bool const simulated = std::find(args.begin(), args.end(), "--simulate") != args.end();
        if (simulated && std::find(args.begin(), args.end(), "--port") == args.end()) {
            argv.insert(argv.end(), {"--port", "0"});
        }
        // Likewise the app API: on a port the system picks, unless the test
        // set the variable itself.
        std::vector<std::string> environment;
        bool appPortSet = false;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment.emplace_back(*entry);
            appPortSet = appPortSet || environment.back().rfind("CORVANE_APP_API_PORT=", 0) == 0;
        }
        if (!appPortSet) {
            environment.emplace_back("CORVANE_APP_API_PORT=0");
        }
        std::vector<char*> rawEnvironment;
        for (std::string& e : environment) {
            rawEnvironment.push_back(e.data());
        }
        rawEnvironment.push_back(nullptr);
        std::string const output = m_OutputFile.string();
        std::string const dirText = m_Dir.string();
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::close(input[0]);
            ::close(input[1]);
            int const out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::close(out);
            if (::chdir(dirText.c_str()) != 0) {
                ::_exit(126);
            }
            std::vector<char*> raw;
            for (std::string& a : argv) {
                raw.push_back(a.data());
            }
            raw.push_back(nullptr);
            ::execve(BINARY, raw.data(), rawEnvironment.data());
            ::_exit(127);
        }
        ::close(input[0]);
        m_Input = input[1];
    }

    ~ControllerProcess()
    {
        CloseInput();
        if (m_Pid > 0 && !m_Exited) {
            ::kill(m_Pid, SIGKILL);
            int status = 0;
            ::waitpid(m_Pid, &status, 0);
        }
    }

    ControllerProcess(ControllerProcess const&) = delete;
    ControllerProcess& operator=(ControllerProcess const&) = delete;

    bool Started() const { return m_Pid > 0 && m_Input >= 0; }
    pid_t Pid() const { return m_Pid; }

    void Send(std::string const& line)
    {
        std::string const text = line + "\n";
        [[maybe_unused]] ssize_t const n = ::write(m_Input, text.data(), text.size());
    }

    void CloseInput()
    {
        if (m_Input >= 0) {
            ::close(m_Input);
            m_Input = -1;
        }
    }

    void Signal(int signal) { ::kill(m_Pid, signal); }

    std::string Output() const
    {
        std::ifstream in(m_OutputFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // How often text occurs in the output so far.
    std::size_t Count(std::string const& text) const
    {
        std::string const output = Output();
        std::size_t count = 0;
        for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    // The port the CRI server listens on, from its log line; -1 until the
    // line is out.
    int CriPort() const
    {
        static constexpr std::string_view LINE = "CRIServerManager: port ";
        std::string const output = Output();
        std::size_t const at = output.find(LINE);
        return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + LINE.size());
    }

    // True once the output holds text `times` times; false after timeout.
    // The ceilings are generous: a controller on a machine busy with other
    // work starts and answers slowly, and a wait that holds ends at once.
    bool WaitFor(std::string const& text, std::chrono::milliseconds timeout = std::chrono::seconds(120),
                 std::size_t times = 1, std::chrono::milliseconds poll = std::chrono::milliseconds(20)) const
    {
        auto const end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (Count(text) >= times) {
                return true;
            }
            std::this_thread::sleep_for(poll);
        }
        return Count(text) >= times;
    }

    // Waits for "Corvane: ready.", starts the program from the console
    // ("5") once, as an operator would, and waits until `started` holds.
    // Once ready, the project's program is loaded and the simulated motors
    // are enabled: a start refused for the load ("IPO: Cannot start while
    // loading!"), the enabling command ("Can not start program while a
    // hardware command runs") or motors not yet enabled ("Can not start
    // program, not enabled ...") is a fault, and fails at once.
    bool StartProgram(std::function<bool()> const& started,
                      std::chrono::milliseconds timeout = std::chrono::seconds(120))
    {
        auto const refusals = [this] {
            return Count("IPO: Cannot start while loading!") + Count("Can not start program while a hardware command runs") +
                   Count("Can not start program, not enabled");
        };
        auto const end = std::chrono::steady_clock::now() + timeout;
        if (!WaitFor("Corvane: ready.", timeout)) {
            return false;
        }
        std::size_t const refused = refusals();
        Send("5");
        while (std::chrono::steady_clock::now() < end) {
            if (started()) {
                return true;
            }
            if (refusals() != refused) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return started();
    }

    // The same, until the output holds text.
    bool StartProgram(std::string const& text)
    {
        return StartProgram([&] { return Count(text) > 0; });
    }

    // True once `file` in the working directory holds at least `lines`
    // lines; false after timeout.
    bool WaitForLines(std::filesystem::path const& file, std::size_t lines,
                      std::chrono::milliseconds timeout = std::chrono::seconds(120)) const
    {
        auto const end = std::chrono::steady_clock::now() + timeout;
        do {
            std::ifstream in(m_Dir / file);
            std::size_t count = 0;
            for (std::string line; std::getline(in, line);) {
                ++count;
            }
            if (count >= lines) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    // The exit code once the process ended; -1000 after timeout (the
    // process is then killed), -signal when a signal ended it.
    int WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(120))
    {
        auto const end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            pid_t const done = ::waitpid(m_Pid, &status, WNOHANG);
            if (done == m_Pid) {
                m_Exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1000;
    }

private:
    std::filesystem::path m_Dir;
    std::filesystem::path m_OutputFile;
    pid_t m_Pid = -1;
    int m_Input = -1;
    bool m_Exited = false;
};

} // namespace Corvane::Test
