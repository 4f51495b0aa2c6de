#pragma once

// A real mosquitto broker for the cloud client's tests: TLS on a free
// loopback port, with a test CA and server certificate made by the openssl
// command; the CA is written as "ISRG_Root_X1.pem" into the working
// directory, where the client looks for it. Anonymous clients are let in,
// a named one only with the password of the broker's one account.
// Subscribers are mosquitto_sub processes writing one line per message
// ("<retained> <qos> <topic> <payload>") to a file.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPorts.h"

extern char** environ;

namespace Corvane::Test {

inline pid_t Spawn(std::vector<std::string> const& args, std::string const& output = "/dev/null")
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string const& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    int const rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    return pid;
}

inline int Run(std::vector<std::string> const& args)
{
    pid_t const pid = Spawn(args);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ends a child: `signal` first, and SIGKILL if it has not ended 10 s later
// (a mosquitto_sub that takes the SIGTERM as a request to disconnect can
// miss it and go on for ever).
inline void Stop(pid_t& pid, int signal = SIGTERM)
{
    if (pid <= 0) {
        return;
    }
    kill(pid, signal);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
}

// Polls a condition every 10 ms until it holds or the deadline passes; the
// default deadline is generous, for a machine under load.
inline bool WaitFor(std::function<bool()> const& condition, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::vector<std::string> ReadFileLines(std::filesystem::path const& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline bool Accepts(int port)
{
    int const fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool const ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A CA ("<name>.key", "<name>.pem") made with the openssl command.
inline void MakeCa(std::string const& name)
{
    if (Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
             name + ".pem", "-days", "2", "-subj", "/CN=" + name}) != 0) {
        throw std::runtime_error("openssl could not make the test CA");
    }
}

class MosquittoBroker {
public:
    // The one account the broker knows.
    static constexpr char const* USER = "alice";
    static constexpr char const* PASSWORD = "secret";

    MosquittoBroker() : m_Port(FreePort())
    {
        MakeCa("testca");
        Certify("IP:127.0.0.1,DNS:localhost");
        std::filesystem::copy_file("testca.pem", "ISRG_Root_X1.pem", std::filesystem::copy_options::overwrite_existing);
        std::ofstream config("mosquitto.conf");
        if (geteuid() == 0) {
            config << "user root\n";
        }
        // A client that gives a user name must give its password too; the
        // tests' subscribers connect without one.
        if (Run({"mosquitto_passwd", "-c", "-b", "passwd", USER, PASSWORD}) != 0) {
            throw std::runtime_error("mosquitto_passwd could not write the password file");
        }
        // The broker's log, for a test that fails (it writes its file at
        // once, where its standard output would keep the lines buffered).
        config << "log_dest file " << (std::filesystem::current_path() / "broker.log").string() << "\n"
               << "persistence false\nallow_anonymous true\npassword_file passwd\n"
               << "listener " << m_Port << " 127.0.0.1\n"
               << "cafile testca.pem\ncertfile server.pem\nkeyfile server.key\n";
        config.close();
        Start();
    }
    // SIGKILL: mosquitto misses a SIGTERM that comes while it is still
    // starting, and it keeps nothing the tests need.
    ~MosquittoBroker() { Stop(m_Pid, SIGKILL); }
    MosquittoBroker(MosquittoBroker const&) = delete;
    MosquittoBroker& operator=(MosquittoBroker const&) = delete;

    void Start()
    {
        m_Pid = Spawn({"mosquitto", "-c", "mosquitto.conf"}, "mosquitto.log");
        if (!WaitFor([this] { return Accepts(m_Port); })) {
            throw std::runtime_error("mosquitto did not start");
        }
    }
    void Halt() { Stop(m_Pid, SIGKILL); }
    // Restarts the broker with a certificate of the test CA that names only
    // `names` (a subjectAltName value, e.g. "DNS:localhost").
    void Reissue(std::string const& names)
    {
        Halt();
        Certify(names);
        Start();
    }

    int Port() const { return m_Port; }
    std::string Uri() const { return "ssl://127.0.0.1:" + std::to_string(m_Port); }

    std::vector<std::string> SubscriberArgs(std::string const& topic) const
    {
        return {"mosquitto_sub",
                "-h",
                "127.0.0.1",
                "-p",
                std::to_string(m_Port),
                "--cafile",
                "testca.pem",
                "-V",
                "mqttv5",
                "--retain-as-published",
                "-q",
                "1",
                "-t",
                topic,
                "-F",
                "%r %q %t %p"};
    }

    // The retained message of a topic, as a subscriber line ("" when none).
    std::string Retained(std::string const& topic) const
    {
        std::vector<std::string> args = SubscriberArgs(topic);
        args.insert(args.end(), {"-C", "1", "-W", "5"});
        pid_t pid = Spawn(args, "retained.txt");
        int status = 0;
        waitpid(pid, &status, 0);
        std::vector<std::string> const lines = ReadFileLines("retained.txt");
        return lines.empty() ? "" : lines.front();
    }

private:
    // "server.pem" and "server.key": the broker's certificate, of the test
    // CA, for `names`.
    static void Certify(std::string const& names)
    {
        std::ofstream("server.ext") << "subjectAltName=" << names << "\n";
        if (Run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                 "-subj", "/CN=localhost"}) != 0 ||
            Run({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "testca.pem", "-CAkey", "testca.key",
                 "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"}) != 0) {
            throw std::runtime_error("openssl could not make the server certificate");
        }
    }

    int m_Port;
    pid_t m_Pid = -1;
};

// A mosquitto_sub on a topic filter, ready once it received a probe message.
class Subscriber {
public:
    Subscriber(MosquittoBroker const& broker, std::string const& filter, std::string file) : m_File(std::move(file))
    {
        m_Pid = Spawn(broker.SubscriberArgs(filter), m_File);
        std::string const probe = filter.substr(0, filter.size() - 1) + "probe";
        bool const ready = WaitFor([&] {
            Run({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.Port()), "--cafile", "testca.pem",
                 "-t", probe, "-m", "probe"});
            return !ReadFileLines(m_File).empty();
        });
        if (!ready) {
            // What there is to tell: whether the subscriber gave up, and
            // what the broker logged.
            std::string text = "mosquitto_sub did not subscribe";
            int status = 0;
            if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Pid = -1;
                text += WIFEXITED(status) ? "; it exited with " + std::to_string(WEXITSTATUS(status))
                                          : "; it ended by signal " + std::to_string(WTERMSIG(status));
            } else {
                text += "; it still runs";
                Stop(m_Pid);
            }
            text += "; the broker's log:";
            for (std::string const& line : ReadFileLines("broker.log")) {
                text += "\n" + line;
            }
            throw std::runtime_error(text);
        }
    }
    ~Subscriber() { Stop(m_Pid); }
    Subscriber(Subscriber const&) = delete;
    Subscriber& operator=(Subscriber const&) = delete;

    // Every line except the probes.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (std::string& line : ReadFileLines(m_File)) {
            if (line.find("probe") == std::string::npos) {
                lines.push_back(std::move(line));
            }
        }
        return lines;
    }
    std::vector<std::string> LinesOf(std::string const& topic) const
    {
        std::vector<std::string> lines;
        for (std::string& line : Lines()) {
            if (line.find(" " + topic + " ") != std::string::npos || line.ends_with(" " + topic)) {
                lines.push_back(std::move(line));
            }
        }
        return lines;
    }

private:
    std::string m_File;
    pid_t m_Pid = -1;
};

} // namespace Corvane::Test
