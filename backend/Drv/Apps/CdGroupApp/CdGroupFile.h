// The document of "/CDGROUPAPP" ({"GroupName", "DataPoints"}) written as the
// command-data group file "WEBCDGROUP.ACX" into the client's upload path.
#pragma once

#include <string_view>

#include "harlune/Core/HarluneCore/HrlnResult.h"
#include "harlune/Packages/JSON/Service/Json.h"

// The session has no upload path yet (PathInfo comes first): the client's order, 409.
constexpr HRESULT32 CDGROUP_NO_PATH = HRLN_RESULT(HRLN_HttpToStatus(409, 0, true), MODULE_DRIVE);

// A data point whose value is missing or does not fit its type is left out;
// an unknown type or a data point the file refuses ends the walk with its
// failure, the file closed all the same. With a_bNeedPath a session without an
// upload path gets no file: CDGROUP_NO_PATH, and nothing traced.
HRESULT32 CdGroup_WriteFile(const HRLN_JSON_IF& a_json, HRLN_JSON_PARAM* a_pRoot, std::string_view a_token, bool a_bNeedPath = false);
