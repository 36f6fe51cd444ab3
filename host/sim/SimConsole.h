// The simulated controller's console: one text command in, its answer out.
// Used for stdin and the loopback control port alike. Commands write
// parameters as the runtime would, fire runtime events, change the device
// state, take out and put back the removable medium and pass commands the
// module added (such as "websrv ...") to the module.
#pragma once

#include <functional>
#include <string>

class SimRuntime;

class SimConsole {
public:
    explicit SimConsole(SimRuntime& a_runtime) : m_runtime(a_runtime) {}

    // Runs one command line; the answer may span several lines. With
    // a_bWithConsole the console texts the module printed while the command
    // ran are part of the answer (for readers that do not see the records).
    std::string execute(const std::string& a_strLine, bool a_bWithConsole = true);
    bool quitRequested() const { return m_bQuit; }
    static std::string usage();

private:
    std::string run(const std::string& a_strLine);

    SimRuntime& m_runtime;
    bool m_bQuit = false;
};
