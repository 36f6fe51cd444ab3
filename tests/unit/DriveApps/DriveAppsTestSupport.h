// What several drive application tests share: the request's cookie header (RestCore.h) and a
// client whose command channel session has its upload path.
#pragma once

#include <filesystem>

#include "RestCore.h"
#include "app/websrv2/src/CWebsrvDeclare.h"
#include "backend/cci/src/CciInterpreter.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "host/inproc/SimInProcess.h"

// Files for the client a_strToken land in A:/UPLOAD/. Made before a core's
// memory count starts: the command channel's sessions live on.
inline void MakeClientUploadPath(SimInProcess& a_sim, const char* a_strToken)
{
    CWebsrvDeclare::getInstance()->initBaseSystemContext();
    std::filesystem::create_directories(a_sim.hostPath("A:/UPLOAD"));
    getCciInterpreter()->getSession(a_strToken)->setUploadPath("/RAMDISK/UPLOAD/");
}
