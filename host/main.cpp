// The simulated controller: loads the module, plays its runtime and drive, and
// takes console commands on stdin and, optionally, on a loopback control port
// (one command per line; every answer ends with a line holding a single ".").
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "host/HostUsage.h"
#include "host/sim/ModuleLoader.h"
#include "host/sim/SimCciEngine.h"
#include "host/sim/SimFiles.h"
#include "host/sim/SimConsole.h"
#include "host/sim/SimParams.h"
#include "host/sim/SimRuntime.h"
#include "host/sim/SimSockets.h"
#include "host/sim/SimStateLock.h"

namespace {

// The controller's own loopback server (local tools reach the web server there).
constexpr uint16_t kLoopbackServerPort = 5001;

struct Arguments {
    std::string strModule;
    std::string strState;
    std::string strFactory = WEBSRV2_SOURCE_DIR "/data";
    std::string strParams;
    std::string strLog;
    std::string strDevice = "w333";
    std::string strListen = "127.0.0.1";
    in_addr listenAddr{htonl(INADDR_LOOPBACK)};
    int nHttpPort = -1;
    int nHttpsPort = -1;
    int nControlPort = -1;  // -1: none, 0: any free port
    int nLoopbackPort = -1;  // -1: the controller's own, 0: any free port
    uint32_t unTickStart = 0;
    bool bHoldClock = false;
    bool bStdin = true;
    bool bStartEvents = true;
    uint32_t unTraceLevel = 4;
    bool bTraceLevel = false;  // asked for: every component up to that level
};

void printHelp(const char* a_strProgram)
{
    printf("usage: %s [options]\n%s", a_strProgram, kHostUsage);
}

// Reads the options; a wrong one is named on stderr.
bool parse(int argc, char** argv, Arguments& a_args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        auto bad = [&](const std::string& a_why) {
            fprintf(stderr, "%s: %s (--help lists the options)\n", opt.c_str(), a_why.c_str());
            return false;
        };
        // An option's value; the next option is not taken for it.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) {
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        auto integer = [&](auto& a_n, long a_lMin, long a_lMax, const char* a_strWhat) {
            const std::optional<std::string> v = value();
            if (!v) {
                return bad("needs a value");
            }
            char* end = nullptr;
            errno = 0;
            const long l = std::strtol(v->c_str(), &end, 10);
            if (v->empty() || *end != '\0' || errno != 0 || l < a_lMin || l > a_lMax) {
                return bad("'" + *v + "' is not " + a_strWhat);
            }
            a_n = static_cast<std::remove_reference_t<decltype(a_n)>>(l);
            return true;
        };
        if (opt == "--help" || opt == "-h") {
            printHelp(argv[0]);
            exit(0);
        } else if (opt == "--module" || opt == "--state" || opt == "--factory" || opt == "--params" || opt == "--log" ||
                   opt == "--device" || opt == "--listen") {
            const std::optional<std::string> v = value();
            if (!v || v->empty()) {
                return bad("needs a value");
            }
            (opt == "--module"    ? a_args.strModule
             : opt == "--state"   ? a_args.strState
             : opt == "--factory" ? a_args.strFactory
             : opt == "--params"  ? a_args.strParams
             : opt == "--device"  ? a_args.strDevice
             : opt == "--listen"  ? a_args.strListen
                                  : a_args.strLog) = *v;
            if (opt == "--device" && *v != "w333" && *v != "v515_3" && *v != "none") {
                return bad("unknown device flavour '" + *v + "' (w333, v515_3 or none)");
            }
            if (opt == "--listen" && inet_pton(AF_INET, v->c_str(), &a_args.listenAddr) != 1) {
                return bad("'" + *v + "' is not an IPv4 address (such as 127.0.0.1, or 0.0.0.0 for every interface)");
            }
        } else if (opt == "--http-port" || opt == "--https-port") {
            if (!integer(opt == "--http-port" ? a_args.nHttpPort : a_args.nHttpsPort, 1, 65535, "a port number (1..65535)")) {
                return false;
            }
        } else if (opt == "--control-port" || opt == "--loopback-port") {
            if (!integer(opt == "--control-port" ? a_args.nControlPort : a_args.nLoopbackPort, 0, 65535,
                         "a port number (0..65535, 0: any free one)")) {
                return false;
            }
        } else if (opt == "--tick-start") {
            if (!integer(a_args.unTickStart, 0, UINT32_MAX, "a tick in milliseconds (0..4294967295)")) {
                return false;
            }
        } else if (opt == "--trace-level") {
            int n = 0;
            if (!integer(n, 0, 4, "a trace level (0..4)")) {
                return false;
            }
            a_args.unTraceLevel = static_cast<uint32_t>(n);
            a_args.bTraceLevel = true;
        } else if (opt == "--hold-clock") {
            a_args.bHoldClock = true;
        } else if (opt == "--no-stdin") {
            a_args.bStdin = false;
        } else if (opt == "--manual-start") {
            a_args.bStartEvents = false;
        } else {
            return bad("unknown option");
        }
    }
    return true;
}

// Commands from every source, run one at a time on the runtime's own task.
class CommandQueue {
public:
    // a_bWithConsole: the answer carries the module's console texts too.
    std::future<std::string> push(std::string a_strLine, bool a_bWithConsole = true)
    {
        std::lock_guard lock(m_mutex);
        if (m_bClosed) {
            std::promise<std::string> stopped;
            stopped.set_value("stopped");
            return stopped.get_future();
        }
        m_items.push_back(Item{std::move(a_strLine), a_bWithConsole, {}});
        std::future<std::string> f = m_items.back().reply.get_future();
        m_cv.notify_one();
        return f;
    }
    // Ends a pop without a command (work handed to the runtime's task).
    void wake()
    {
        std::lock_guard lock(m_mutex);
        m_bWoken = true;
        m_cv.notify_one();
    }
    // a_bPolling: back after 20 ms at the latest; else only for a command or a wake.
    bool pop(std::string& a_strLine, bool& a_bWithConsole, std::promise<std::string>& a_reply, bool a_bPolling)
    {
        std::unique_lock lock(m_mutex);
        const auto ready = [this] { return !m_items.empty() || m_bWoken; };
        if (a_bPolling) {
            m_cv.wait_for(lock, std::chrono::milliseconds(20), ready);
        } else {
            m_cv.wait(lock, ready);
        }
        m_bWoken = false;
        if (m_items.empty()) {
            return false;
        }
        a_strLine = std::move(m_items.front().line);
        a_bWithConsole = m_items.front().bWithConsole;
        a_reply = std::move(m_items.front().reply);
        m_items.pop_front();
        return true;
    }
    // The controller stops: what waits and what comes later is answered at once.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_bClosed = true;
        for (Item& item : m_items) {
            item.reply.set_value("stopped");
        }
        m_items.clear();
    }

private:
    struct Item {
        std::string line;
        bool bWithConsole;
        std::promise<std::string> reply;
    };
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item> m_items;
    bool m_bWoken = false;
    bool m_bClosed = false;
};

// Clients of the control port, ended and joined before the controller's end:
// a thread still ending while the process exits disturbs the leak checker's
// look at the threads.
class ControlClients {
public:
    void add(int a_nFd, CommandQueue& a_queue)
    {
        std::lock_guard lock(m_mutex);
        m_clients.push_back(Client{a_nFd, std::thread([this, a_nFd, &a_queue] {
                                       serveClient(a_nFd, a_queue);
                                       std::lock_guard done(m_mutex);
                                       m_finished.push_back(a_nFd);
                                   })});
        joinFinishedLocked();
    }
    void endAll()
    {
        std::vector<Client> clients;
        {
            std::lock_guard lock(m_mutex);
            for (Client& client : m_clients) {
                ::shutdown(client.nFd, SHUT_RDWR);
            }
            clients.swap(m_clients);
        }
        for (Client& client : clients) {
            client.thread.join();
            ::close(client.nFd);
        }
    }

private:
    struct Client {
        int nFd;
        std::thread thread;
    };
    static void serveClient(int a_nFd, CommandQueue& a_queue);
    void joinFinishedLocked()
    {
        for (const int nFd : m_finished) {
            const auto it = std::find_if(m_clients.begin(), m_clients.end(), [nFd](const Client& c) { return c.nFd == nFd; });
            if (it != m_clients.end()) {
                it->thread.join();
                ::close(it->nFd);
                m_clients.erase(it);
            }
        }
        m_finished.clear();
    }
    std::mutex m_mutex;
    std::vector<Client> m_clients;
    std::vector<int> m_finished;
};

bool writeAll(int a_nFd, const std::string& a_str)
{
    size_t off = 0;
    while (off < a_str.size()) {
        const ssize_t n = ::send(a_nFd, a_str.data() + off, a_str.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

void ControlClients::serveClient(int a_nFd, CommandQueue& a_queue)
{
    std::string buffer;
    char chunk[1024];
    for (;;) {
        const size_t eol = buffer.find('\n');
        if (eol == std::string::npos) {
            const ssize_t n = ::recv(a_nFd, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                break;
            }
            buffer.append(chunk, static_cast<size_t>(n));
            continue;
        }
        std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string reply = a_queue.push(line).get();
        // A line of a single "." ends the answer, so answer lines starting
        // with "." get a second one.
        std::string out;
        size_t start = 0;
        while (start <= reply.size() && !reply.empty()) {
            const size_t end = reply.find('\n', start);
            const std::string l = reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
            out += (l.rfind('.', 0) == 0 ? "." : "") + l + "\n";
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
        if (!writeAll(a_nFd, out + ".\n")) {
            break;
        }
    }
}

std::string address(const sockaddr_in& a_sa)
{
    char achText[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a_sa.sin_addr, achText, sizeof(achText));
    return achText;
}

// Why a port of this machine cannot be had, with the option that chooses
// another (a mapped port shows the port it was mapped to).
std::string bindRefusal(const sockaddr_in& a_addr, int a_nError, const char* a_strOption, const char* a_strAlso,
                        const char* a_strWho = "the web server")
{
    const uint16_t unPort = ntohs(a_addr.sin_port);
    const std::string strWhere = address(a_addr) + ":" + std::to_string(unPort);
    if (a_nError == EADDRINUSE) {
        return "websrv2-host: port " + std::to_string(unPort) + " is in use by another program (" + strWhere +
               "): choose another with " + a_strOption + " N" + a_strAlso;
    }
    return std::string("websrv2-host: ") + a_strWho + " cannot listen on " + strWhere + ": " + strerror(a_nError) +
           (a_nError == EADDRNOTAVAIL ? " (no interface of this machine has that address)" : "");
}

// Tells the user on the terminal where the web servers listen once they do,
// or, when a web port could not be bound at start, why and which option
// chooses another: then nothing serves, and the controller ends.
class WebStartWatch {
public:
    enum State { WAITING, READY, FAILED };

    WebStartWatch(uint16_t a_unHttpPort, uint16_t a_unHttpsPort, std::string a_strLog)
        : m_aunPorts{a_unHttpPort, a_unHttpsPort}, m_strLog(std::move(a_strLog))
    {
    }

    // From any task: what the runtime's sockets saw.
    void seen(const SimSockets::ListenEvent& a_event)
    {
        std::lock_guard lock(m_mutex);
        if (a_event.unPort == kLoopbackServerPort) {
            // Local tools reach the web server there: without it the controller is not whole.
            if (a_event.eKind == SimSockets::ListenEvent::REFUSED && !m_loopbackRefused) {
                m_loopbackRefused = a_event;
            }
            return;
        }
        if (a_event.unPort != m_aunPorts[0] && a_event.unPort != m_aunPorts[1]) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (a_event.eKind == SimSockets::ListenEvent::LISTENING) {
            m_listening[a_event.unPort] = a_event.addr;
            if (m_listening.size() == 1) {
                m_firstListen = now;
            }
        } else if (a_event.eKind == SimSockets::ListenEvent::CLOSED) {
            m_listening.erase(a_event.unPort);
        } else if (!m_refused) {
            m_refused = a_event;
            m_refusedAt = now;
        }
    }

    // From the console's task, now and then, until it answers READY or FAILED
    // (the lines for the terminal are in a_strLines then).
    State check(std::string& a_strLines)
    {
        using namespace std::chrono_literals;
        std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        const bool bAll = m_listening.size() == 2;
        // Both servers open in one background call: one alone for a while is
        // all there is (HTTPS only, or no TLS service).
        const bool bSettled = !m_listening.empty() && ((bAll && !m_refused) || now - m_firstListen > 5s);
        const bool bFailed = m_listening.empty() && m_refused && now - m_refusedAt > 1s;
        if (m_loopbackRefused) {
            a_strLines += refusal(*m_loopbackRefused, "--loopback-port", " (0: any free one)") + "\n";
            return FAILED;
        }
        if (!bSettled && !bFailed) {
            return WAITING;
        }
        if (m_refused) {
            a_strLines += refusal(*m_refused, m_refused->unPort == m_aunPorts[0] ? "--http-port" : "--https-port", "") +
                          "\n";
        }
        if (bFailed) {
            return FAILED;
        }
        a_strLines += "websrv2-host: the web server listens on ";
        bool bEvery = false;
        for (size_t i = 0; i < 2; ++i) {
            const auto it = m_listening.find(m_aunPorts[i]);
            if (it == m_listening.end()) {
                continue;
            }
            bEvery = bEvery || it->second.sin_addr.s_addr == 0;
            a_strLines += std::string(i == 1 && m_listening.size() == 2 ? " and " : "") + (i == 0 ? "http://" : "https://") +
                          address(it->second) + ":" + std::to_string(ntohs(it->second.sin_port)) + "/";
        }
        a_strLines += bEvery ? " (every interface of this machine: anyone on its networks can reach it)"
                             : " (this address only)";
        if (!m_strLog.empty()) {
            a_strLines += "; the trace goes to " + m_strLog;
        }
        a_strLines += "; stop with 'quit' or Ctrl-C\n";
        return READY;
    }

private:
    static std::string refusal(const SimSockets::ListenEvent& a_event, const char* a_strOption, const char* a_strAlso)
    {
        return bindRefusal(a_event.addr, a_event.nError, a_strOption, a_strAlso);
    }

    std::mutex m_mutex;
    const uint16_t m_aunPorts[2];
    const std::string m_strLog;
    std::map<uint16_t, sockaddr_in> m_listening;
    std::chrono::steady_clock::time_point m_firstListen;
    std::optional<SimSockets::ListenEvent> m_refused;
    std::chrono::steady_clock::time_point m_refusedAt;
    std::optional<SimSockets::ListenEvent> m_loopbackRefused;
};

// What the controller needs before anything starts, each named with the
// option that chooses another (empty: everything is there).
std::string missingResource(const Arguments& a_args)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Why a path is not the file or folder wanted.
    auto why = [](const std::string& a_strPath, bool a_bFolder) -> std::string {
        struct stat st {};
        if (::stat(a_strPath.c_str(), &st) != 0) {
            return errno == ENOENT ? "it does not exist" : strerror(errno);
        }
        if (S_ISDIR(st.st_mode) != a_bFolder) {
            return a_bFolder ? "it is not a folder" : "it is a folder";
        }
        return ::access(a_strPath.c_str(), R_OK) != 0 ? strerror(errno) : "";
    };
    if (const std::string strWhy = why(a_args.strFactory, true); !strWhy.empty()) {
        return "the factory folder " + a_args.strFactory + " cannot be read (" + strWhy +
               "): choose another with --factory DIR";
    }
    // Without it no web server starts, and nothing else would say why.
    const char* const kConfig = "KORVANE/QUORVANT/WEBAPP/WEBCONF/WebCfg.xml";
    if (!fs::is_regular_file(fs::path(a_args.strFactory) / kConfig, ec)) {
        return "the factory folder " + a_args.strFactory + " holds no web server configuration (" + kConfig +
               "): choose another with --factory DIR";
    }
    if (const std::string strWhy = why(a_args.strParams, false); !strWhy.empty()) {
        return "the parameter file " + a_args.strParams + " cannot be read (" + strWhy +
               "): choose another with --params FILE";
    }
    if (!a_args.strState.empty()) {
        fs::create_directories(a_args.strState, ec);
        if (ec || ::access(a_args.strState.c_str(), W_OK) != 0) {
            return "the state folder " + a_args.strState + " cannot be written (" +
                   (ec ? ec.message() : std::string(strerror(errno))) + "): choose another with --state DIR";
        }
    }
    if (const std::string strWhy = why(a_args.strModule, false); !strWhy.empty()) {
        return "the module " + a_args.strModule + " cannot be read (" + strWhy + "): choose another with --module FILE";
    }
    return {};
}

// A TCP socket of this machine bound to the address and port, as the servers
// bind theirs (a port whose last connections wait out their end is free);
// -1 with the reason in a_nError.
int boundSocket(const sockaddr_in& a_addr, int& a_nError)
{
    const int nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(nFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(nFd, reinterpret_cast<const sockaddr*>(&a_addr), sizeof(a_addr)) != 0) {
        a_nError = errno;
        ::close(nFd);
        return -1;
    }
    return nFd;
}

sockaddr_in machineAddress(in_addr_t a_address, uint16_t a_unPort)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a_unPort);
    sa.sin_addr.s_addr = a_address;
    return sa;
}

// The console's loopback port, listening (-1: a_strRefusal says why not).
int openControlPort(uint16_t a_unPort, std::string& a_strRefusal)
{
    const sockaddr_in sa = machineAddress(htonl(INADDR_LOOPBACK), a_unPort);
    int nError = 0;
    int nFd = boundSocket(sa, nError);
    if (nFd >= 0 && ::listen(nFd, 8) != 0) {
        nError = errno;
        ::close(nFd);
        nFd = -1;
    }
    if (nFd < 0) {
        a_strRefusal = bindRefusal(sa, nError, "--control-port", " (0: any free one)", "the console");
    }
    return nFd;
}

// A port the servers will want that another program holds now, named with its
// option (empty: none). The servers bind once the module runs, after the
// drives are set up; the module's own bind stays the last word (an address
// it binds by name, a port taken meanwhile).
std::string takenPort(const Arguments& a_args)
{
    // The web ports the runtime will tell the module: the options', else
    // what the drive saved, else the table's.
    int anWeb[2] = {a_args.nHttpPort, a_args.nHttpsPort};
    if (anWeb[0] < 0 || anWeb[1] < 0) {
        SimParams table([](uint16_t, uint16_t) { return nullptr; });
        std::string strError;
        std::filesystem::path saved;
        if (table.load(a_args.strParams, strError)) {
            if (!a_args.strState.empty() &&
                SimFiles::peekHostPath(a_args.strState, SimCciEngine::SAVED_VALUES, saved)) {
                table.loadValues(saved.string());
            }
            for (uint16_t i = 0; i < 2; ++i) {
                double d = 0;
                if (anWeb[i] < 0 && table.readAsRuntime(1, 8987, i, d)) {
                    anWeb[i] = static_cast<int>(d);
                }
            }
        }
    }
    struct Wanted {
        int nPort;
        in_addr_t address;
        const char* strOption;
        const char* strAlso;
    };
    const Wanted wanted[] = {
        {a_args.nLoopbackPort < 0 ? kLoopbackServerPort : a_args.nLoopbackPort, htonl(INADDR_LOOPBACK),
         "--loopback-port", " (0: any free one)"},
        {anWeb[0], a_args.listenAddr.s_addr, "--http-port", ""},
        {anWeb[1], a_args.listenAddr.s_addr, "--https-port", ""},
    };
    for (const Wanted& w : wanted) {
        if (w.nPort <= 0 || w.nPort > 65535) {
            continue;  // any free one, or none
        }
        const sockaddr_in sa = machineAddress(w.address, static_cast<uint16_t>(w.nPort));
        int nError = 0;
        const int nFd = boundSocket(sa, nError);
        if (nFd >= 0) {
            ::close(nFd);
        }
        if (nError != 0) {
            return bindRefusal(sa, nError, w.strOption, w.strAlso);
        }
    }
    return {};
}

// Reached from detached reader threads that may outlive run(): never destroyed.
CommandQueue& commandQueue()
{
    static CommandQueue* s_pQueue = new CommandQueue;
    return *s_pQueue;
}

int run(int argc, char** argv)
{
    Arguments args;
    if (!parse(argc, argv, args)) {
        return 2;
    }
    if (args.strModule.empty()) {
        char self[4096] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
        dir = dir.substr(0, dir.find_last_of('/'));
        args.strModule = dir + "/../libwebsrv2.so";
    }
    if (args.strParams.empty()) {
        args.strParams = args.strFactory + "/host/parameters.txt";
    }
    if (const std::string strMissing = missingResource(args); !strMissing.empty()) {
        fprintf(stderr, "websrv2-host: %s\n", strMissing.c_str());
        return 4;
    }
    // Every check that can refuse the start comes before the drives are set
    // up: a refused start leaves the state folder as it was.
    SimStateLock stateLock;
    if (std::string strRefusal; !args.strState.empty() && !stateLock.take(args.strState, strRefusal)) {
        fprintf(stderr, "websrv2-host: %s: stop it, or choose another with --state DIR\n", strRefusal.c_str());
        return 4;
    }
    int nControl = -1;
    if (args.nControlPort >= 0) {
        std::string strRefusal;
        nControl = openControlPort(static_cast<uint16_t>(args.nControlPort), strRefusal);
        if (nControl < 0) {
            fprintf(stderr, "%s\n", strRefusal.c_str());
            return 4;
        }
    }
    if (const std::string strTaken = takenPort(args); !strTaken.empty()) {
        fprintf(stderr, "%s\n", strTaken.c_str());
        return 4;
    }

    // Signals are taken by one thread; the others never see them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    FILE* pLog = stdout;
    if (!args.strLog.empty()) {
        // Kept open until the process ends: the runtime writes to it to the last record.
        pLog = fopen(args.strLog.c_str(), "a");
        if (pLog == nullptr) {
            fprintf(stderr, "cannot write %s\n", args.strLog.c_str());
            return 2;
        }
    }
    // The runtime's log says when its records go out (at once, or once per
    // background cycle) and flushes then; line buffering would write every
    // record by itself. Console replies flush themselves.
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

    SimOptions options;
    options.strStateDir = args.strState;
    options.strFactoryDir = args.strFactory;
    options.strParamFile = args.strParams;
    options.unTickStart = args.unTickStart;
    options.bHoldClock = args.bHoldClock;
    options.pOutput = pLog;
    options.strDevice = args.strDevice;
    options.bSampleTraces = true;
    options.unListenAddress = args.listenAddr.s_addr;
    if (args.bTraceLevel) {
        options.unTraceMask = 0xFFFFFFFFu;
        options.unTraceLevel = args.unTraceLevel;
    }
    SimRuntime runtime(options);
    if (!runtime.paramLoadError().empty()) {
        fprintf(stderr, "websrv2-host: the parameter file %s cannot be read (%s): choose another with --params FILE\n",
                args.strParams.c_str(), runtime.paramLoadError().c_str());
        return 4;
    }
    // The records are printed; the console looks back only at its command's own
    // texts, so no trace record is kept.
    runtime.log().setKeep(1000);
    runtime.log().setKeepTraces(false);
    SimLog& log = runtime.log();
    auto note = [&](const std::string& a_text) { log.host(runtime.clock().tickMs(), a_text); };
    auto progress = [&](const std::string& a_text) { log.hostProgress(runtime.clock().tickMs(), a_text); };
    progress("simulated controller, runtime " + ModuleLoader::versionText(ModuleLoader::RUNTIME_VERSION) +
         ", state folder " + runtime.stateDir().string() + ", factory content " + args.strFactory +
         ", device " + runtime.identity().flavour());

    // The ports are the runtime's settings; written before any hook exists.
    if (args.nHttpPort >= 0) {
        runtime.params()->writeAsRuntime(1, 8987, 0, args.nHttpPort);
    }
    if (args.nHttpsPort >= 0) {
        runtime.params()->writeAsRuntime(1, 8987, 1, args.nHttpsPort);
    }

    // Every input of this process reaches the runtime through its sockets and
    // console, which tell the drives of it: look-ups read the change reports
    // once after each.
    runtime.files().readReportsOnInput();
    // Servers the module opens on "any address" take the listening address.
    SimSockets& sockets = *runtime.sockets();
    sockets.setListenAddress(args.listenAddr.s_addr);
    double adPorts[2] = {0, 0};
    for (uint16_t i = 0; i < 2; ++i) {
        runtime.params()->readAsRuntime(1, 8987, i, adPorts[i]);
    }
    WebStartWatch watch(static_cast<uint16_t>(adPorts[0]), static_cast<uint16_t>(adPorts[1]), args.strLog);
    sockets.onListenEvent([&](const SimSockets::ListenEvent& a_event) {
        watch.seen(a_event);
        // The module asks for "any address" and names that; the trace says
        // which address of this machine was tried (--listen, a mapped port).
        if (a_event.eKind == SimSockets::ListenEvent::REFUSED) {
            note("bind of " + address(a_event.addr) + ":" + std::to_string(ntohs(a_event.addr.sin_port)) + " for port " +
                 std::to_string(a_event.unPort) + " refused: " + strerror(a_event.nError));
        }
    });

    if (args.nLoopbackPort >= 0) {
        sockets.onPortChosen([&](uint16_t a_unPort, uint16_t a_unHostPort) {
            note("loopback port " + std::to_string(a_unPort) + " is 127.0.0.1:" + std::to_string(a_unHostPort));
        });
        sockets.mapPort(kLoopbackServerPort, static_cast<uint16_t>(args.nLoopbackPort));
        if (args.nLoopbackPort > 0) {
            note("loopback port " + std::to_string(kLoopbackServerPort) + " is 127.0.0.1:" +
                 std::to_string(args.nLoopbackPort));
        }
    }

    ModuleLoader loader;
    std::string error;
    if (!loader.load(args.strModule, error)) {
        note(error);
        fprintf(stderr, "websrv2-host: %s: choose another with --module FILE\n", error.c_str());
        return 3;
    }
    progress("module loaded: " + args.strModule + ", version " + ModuleLoader::versionText(loader.moduleInfo().unVersion));

    if (args.bStartEvents) {
        runtime.fireSystemReady();
        runtime.fireNewDoInstance(1);
    }
    CommandQueue& queue = commandQueue();
    runtime.jobs().onAdded([&queue] { queue.wake(); });
    runtime.startBackground();
    // While the module starts on its task: nothing waits on it now.
    runtime.files().dropEmptiedContent();

    std::vector<std::thread> workers;
    std::thread([signals]() mutable {
        CommandQueue& queue = commandQueue();
        int nSignal = 0;
        sigwait(&signals, &nSignal);
        queue.push("quit");
    }).detach();

    ControlClients clients;
    if (nControl >= 0) {
        sockaddr_in sa{};
        socklen_t len = sizeof(sa);
        ::getsockname(nControl, reinterpret_cast<sockaddr*>(&sa), &len);
        note("control port 127.0.0.1:" + std::to_string(ntohs(sa.sin_port)));
        workers.emplace_back([nControl, &clients] {
            CommandQueue& queue = commandQueue();
            for (;;) {
                const int nClient = ::accept4(nControl, nullptr, nullptr, SOCK_CLOEXEC);
                if (nClient < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return;
                }
                clients.add(nClient, queue);
            }
        });
    }
    if (args.bStdin) {
        std::thread([] {
            CommandQueue& queue = commandQueue();
            std::string line;
            while (std::getline(std::cin, line)) {
                // The records, console texts included, already go to stdout.
                const std::string reply = queue.push(line, false).get();
                if (!reply.empty()) {
                    printf("%s\n", reply.c_str());
                    fflush(stdout);
                }
            }
        }).detach();
    }
    progress("ready");

    SimConsole console(runtime);
    int nExit = 0;
    bool bWatching = true;
    while (!console.quitRequested()) {
        if (bWatching) {
            std::string strLines;
            const WebStartWatch::State state = watch.check(strLines);
            if (state != WebStartWatch::WAITING) {
                bWatching = false;
                // The terminal's; the trace has it too when it goes elsewhere.
                fputs(strLines.c_str(), stderr);
                if (!args.strLog.empty()) {
                    note(strLines.substr(0, strLines.size() - 1));
                }
            }
            if (state == WebStartWatch::FAILED) {
                nExit = 4;
                break;
            }
        }
        std::string line;
        bool bWithConsole = true;
        std::promise<std::string> reply;
        // At rest the task sleeps: a command, a job or the end wakes it.
        // What a command or a job leaves for the module (a clock step, an
        // event, a finished file) is taken up at once, not at its next timer;
        // the command's answer comes after the wake.
        if (queue.pop(line, bWithConsole, reply, bWatching)) {
            std::string strAnswer = console.execute(line, bWithConsole);
            runtime.wakeModule();
            reply.set_value(std::move(strAnswer));
        }
        // Jobs handed over meanwhile are done on this task, like every runtime event.
        if (runtime.jobs().runPending() != 0) {
            runtime.wakeModule();
        }
    }

    progress("stopping");
    runtime.fireSystemShutDown();
    runtime.stopBackground();
    loader.unload();
    runtime.forgetModuleObjects();
    if (nControl >= 0) {
        ::shutdown(nControl, SHUT_RDWR);
        ::close(nControl);
    }
    for (std::thread& t : workers) {
        t.join();
    }
    queue.close();
    clients.endAll();
    sockets.onListenEvent(nullptr);
    progress("stopped");
    return nExit;
}

// A page of the heap touched first is a fault of its own, which in a virtual
// machine costs about ten times what it costs inside one call with others. The
// start takes about 650 KiB of heap before its first answer: 640 KiB are had in
// one call and left free for it.
void mapStartHeap()
{
#ifdef MADV_POPULATE_WRITE
    constexpr size_t kBlock = 64 * 1024;  // below the size malloc maps on its own
    constexpr size_t kBlocks = 10;
    void* apBlocks[kBlocks];
    for (void*& p : apBlocks) {
        p = std::malloc(kBlock);
    }
    // Held for good: with it above them, the freed blocks join into one free
    // chunk rather than the heap's top, which free would give back.
    static void* const s_pHold = std::malloc(1);
    const auto [itLow, itHigh] = std::minmax_element(std::begin(apBlocks), std::end(apBlocks));
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(*itLow) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(*itHigh) + kBlock) & ~(page - 1);
    if (s_pHold != nullptr && *itLow != nullptr && to > from && to - from <= 2 * kBlock * kBlocks) {
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    }
    for (void* p : apBlocks) {
        std::free(p);
    }
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    // One malloc arena for all threads: a second one for the module's
    // background task would hold free memory of its own beside the first.
    mallopt(M_ARENA_MAX, 1);
    mapStartHeap();
    // Threads still blocked on stdin or on a control client end with the process.
    const int nResult = run(argc, argv);
    fflush(stdout);
    return nResult;
}
