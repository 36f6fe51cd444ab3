/*
 * Brings up a simulated runtime, gathers its interfaces through the application interface and
 * publishes them to the module's bridges until destruction withdraws them.
 */
#include "host/inproc/SimInProcess.h"

#include <cstdlib>

SimOptions SimInProcess::withDefaults(SimOptions a_options)
{
    if (a_options.strFactoryDir.empty()) {
        a_options.strFactoryDir = WEBSRV2_SOURCE_DIR "/data";
    }
    if (a_options.strParamFile.empty()) {
        a_options.strParamFile = WEBSRV2_SOURCE_DIR "/data/host/parameters.txt";
    }
    // Any value of the variable counts, even an empty one; an output the test chose itself is
    // kept.
    if (a_options.pOutput == nullptr && std::getenv("WEBSRV2_SIM_PRINT") != nullptr) {
        a_options.pOutput = stderr;
    }
    return a_options;
}

SimInProcess::SimInProcess(SimOptions a_options) : m_runtime(withDefaults(std::move(a_options)))
{
    // Tests read every component's records.
    m_runtime.log().setFilter(0xFFFFFFFFu, 4);
    HostRequestIf* pApplication = m_runtime.application();
    m_interfaces.pApplication = pApplication;
    // Each table entry pairs an operation code with the member of m_interfaces that receives the
    // answer.
    for (const HostInterfaceQuery& q : kHostInterfaceQueries) {
        hostQueryInterface(pApplication, q.unCode, &(m_interfaces.*q.pMember));
    }
    ExtOpiWebIf* pLocator = nullptr;
    hostQueryLocator(pApplication, &pLocator);
    setHostInterfaces(&m_interfaces);
    setHostLocator(pLocator);
}

SimInProcess::~SimInProcess()
{
    // The destructor body runs before m_interfaces and m_runtime are destroyed, so the published
    // pointers are withdrawn while their targets still exist.
    setHostLocator(nullptr);
    setHostInterfaces(nullptr);
}

std::filesystem::path SimInProcess::hostPath(const std::string& a_strDrivePath)
{
    std::filesystem::path out;
    m_runtime.files().hostPath(a_strDrivePath, out);
    return out;
}
