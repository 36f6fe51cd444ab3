/*
 * Brings up a library core for the JSON tools and takes it down again. The constructor builds the
 * MCB, starts the core services, registers the packages and then looks up the JSON and schema
 * services, in that order because a lookup goes by a registered name. A failed step leaves a
 * service pointer null instead of throwing, so callers ask Up() before they use either one. The
 * destructor gives both services back before it stops the core.
 */
#include "harlune/Packages/JSON/tool/JsonToolCore.h"

#include <cstdio>
#include <cstring>

#include "harlune/Core/HarluneCore/CoreServices.h"
#include "harlune/Core/HarluneCore/McbCore.h"
#include "harlune/Core/HarluneCore/tool/ToolTrace.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/FileSys/tool/LocalFileSys.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/Escaper/Escaper.h"
#include "harlune/Packages/IOStream/IOStream.h"
#include "harlune/Packages/ObjectManager/OMUtils.h"

HRESULT32 JsonTool_RegisterServices(MCB* a_pMCB, bool a_bLocalFiles)
{
    struct PACKAGE {
        const char* strName;
        HRLN_PFN_SERVICE_INIT pfnInit;
    };
    const PACKAGE aPackages[] = {
        {"XML", HRLN_XML_InitializeXMLService},  {"Escaper", HRLN_ESC_Initialize},       {"OMUtils", HRLN_InitializeOMUtils},
        {"HRLN_IOStream", HRLN_IOSTREAM_Initialize}, {"ConvSrvc", InitializeConvSrvc},   {"HRLN_JSON", HRLN_JSON_Initialize},
        {"HRLN_JsonSchema", HRLN_JSONS_Initialize},
    };
    HRESULT32 result = HRLN_RESULT(ST_OK, MODULE_JSON);
    for (const PACKAGE& package : aPackages) {
        // The first refusal ends the loop; packages registered before it stay registered.
        if (HRLN_IS_ERROR(result = a_pMCB->PreRegisterService(package.strName, package.pfnInit))) {
            return result;
        }
    }
    if (a_bLocalFiles) {
        result = LocalFileSys_Register(a_pMCB);
    }
    return result;
}

JsonToolCore::JsonToolCore(uint32_t a_unTraceLevel)
{
    HRLN_TOOL_InitFirstPart(a_unTraceLevel);
    m_pMCB = HRLN_MCB_Build();
    // The early return leaves both service pointers at their null defaults, which makes Up()
    // false.
    if (HRLN_IS_ERROR(HRLN_CORE_StartCoreServices(m_pMCB)) || HRLN_IS_ERROR(JsonTool_RegisterServices(m_pMCB, true))) {
        return;
    }
    if (HRLN_IS_ERROR(HRLN_LookUp(m_pMCB, "HRLN_JSON", &m_pJson))) {
        m_pJson = nullptr;
    }
    if (HRLN_IS_ERROR(HRLN_LookUp(m_pMCB, "HRLN_JsonSchema", &m_pSchema))) {
        m_pSchema = nullptr;
    }
    HRLN_TOOL_CoreStarted();
}

JsonToolCore::~JsonToolCore()
{
    HRLN_Free(m_pMCB, "HRLN_JsonSchema", &m_pSchema);
    HRLN_Free(m_pMCB, "HRLN_JSON", &m_pJson);
    HRLN_CORE_StopCoreServices(m_pMCB);
    HRLN_MCB_Destroy();
}
