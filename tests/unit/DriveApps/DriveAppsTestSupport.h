// What several drive application tests share: a request's cookie header and a
// client whose command channel session has its upload path.
#pragma once

#include <filesystem>

#include "app/websrv2/src/CWebsrvDeclare.h"
#include "backend/cci/src/CciInterpreter.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "host/inproc/SimInProcess.h"

// The request's "cookie" header, whatever header is asked for.
inline const char* g_strCookies = nullptr;
inline HRESULT32 CookieHeader(HRLN_CONNID, HRLN_STRARG, MSTR* a_pmstrValue)
{
    *a_pmstrValue = MSTR_View(g_strCookies);
    return g_strCookies != nullptr ? 0 : HRLN_RESULT(ST_NOT_FOUND, MODULE_HTTPCORE);
}

// Files for the client a_strToken land in A:/UPLOAD/. Made before a core's
// memory count starts: the command channel's sessions live on.
inline void MakeClientUploadPath(SimInProcess& a_sim, const char* a_strToken)
{
    CWebsrvDeclare::getInstance()->initBaseSystemContext();
    std::filesystem::create_directories(a_sim.hostPath("A:/UPLOAD"));
    getCciInterpreter()->getSession(a_strToken)->setUploadPath("/RAMDISK/UPLOAD/");
}
