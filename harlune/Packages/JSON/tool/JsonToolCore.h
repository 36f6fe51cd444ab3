// The library core with the services the JSON packages use, for the
// command-line driver, the fuzz target and the unit tests.
#pragma once

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/JSON/Schema/JsonSchema.h"

// On a running core: registers every package the JSON services use by name,
// to be started on its first lookup as core start does, and, with
// a_bLocalFiles, a file service over the host's own files (the driver works on
// files named on its command line; the server uses "FileSys").
HRESULT32 JsonTool_RegisterServices(MCB* a_pMCB, bool a_bLocalFiles);

class JsonToolCore {
public:
    // a_unTraceLevel: records up to this level go to stderr.
    explicit JsonToolCore(uint32_t a_unTraceLevel);
    ~JsonToolCore();
    JsonToolCore(const JsonToolCore&) = delete;
    JsonToolCore& operator=(const JsonToolCore&) = delete;

    bool Up() const { return m_pJson != nullptr && m_pSchema != nullptr; }
    const HRLN_JSON_IF* Json() const { return m_pJson; }
    const HRLN_JSONS_IF* Schema() const { return m_pSchema; }

private:
    MCB* m_pMCB = nullptr;
    const HRLN_JSON_IF* m_pJson = nullptr;
    const HRLN_JSONS_IF* m_pSchema = nullptr;
};
