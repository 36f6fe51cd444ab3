// The document of "/CDGROUPAPP" ({"GroupName", "DataPoints"}) written as the
// command-data group file "WEBCDGROUP.ACX" into the client's upload path.
#pragma once

#include <string_view>

#include "harlune/Packages/JSON/Service/Json.h"

// A data point whose value is missing or does not fit its type is left out;
// an unknown type or a data point the file refuses ends the walk with its
// failure, the file closed all the same.
HRESULT32 CdGroup_WriteFile(const HRLN_JSON_IF& a_json, HRLN_JSON_PARAM* a_pRoot, std::string_view a_token);
