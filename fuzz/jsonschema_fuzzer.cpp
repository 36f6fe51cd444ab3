// libFuzzer target of JSON Schema validation as a client meets it: the first
// byte picks one of the request-body schemas the server ships (the user
// editor's OpenAPI document), the rest is the body, parsed and validated as
// the HTTP service does before the endpoint sees it, and the message a refused
// body is reported with is read.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/FuzzRun.h"
#include "harlune/Packages/JSON/tool/JsonToolCore.h"

namespace {

// The request bodies of the user editor that are validated.
const char* const kSchemaPointers[] = {
    "paths/~1attributes/put/requestBody/content/application~1json/schema",
    "paths/~1groupmappings/post/requestBody/content/application~1json/schema",
    "paths/~1groupmappings~1{remote_name}/put/requestBody/content/application~1json/schema",
    "paths/~1groups~1{groupname}~1privileges/put/requestBody/content/application~1json/schema",
};

struct ServerSchemas {
    HRLN_JSON_PARAM* pDocument = nullptr;
    std::vector<HRLN_JSONS_SCHEMA*> schemas;

    bool Load(const HRLN_JSON_IF& a_json, const HRLN_JSONS_IF& a_schema)
    {
        std::ifstream in(WEBSRV2_SOURCE_DIR "/data/KORVANE/QUORVANT/WEBAPP/schemas/HRLN_UserEditor.openapi.json",
                         std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string strText = text.str();
        const MSTR mstrText = MSTR_View(strText.data(), static_cast<uint32_t>(strText.size()));
        if (HRLN_IS_ERROR(a_json.Parse(&mstrText, &pDocument))) {
            return false;
        }
        for (const char* strPointer : kSchemaPointers) {
            HRLN_JSON_PARAM* pNode = nullptr;
            HRLN_JSONS_SCHEMA* pSchema = nullptr;
            if (HRLN_IS_ERROR(a_json.RJP_Get(pDocument, strPointer, &pNode)) || HRLN_IS_ERROR(a_schema.Create(pNode, &pSchema))) {
                return false;
            }
            schemas.push_back(pSchema);
        }
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    // Up for the whole run with the schemas; every input frees what it made.
    static JsonToolCore s_core(HRLN_LVL_FATAL);
    static ServerSchemas s_server;
    static const bool s_bStarted = (FuzzRunStart("jsonschema"), s_core.Up() && s_server.Load(*s_core.Json(), *s_core.Schema()));
    if (!s_bStarted || a_unSize == 0) {
        return 0;
    }
    FuzzRunTimed(a_pData, a_unSize, [&] {
        HRLN_JSONS_SCHEMA* pSchema = s_server.schemas[a_pData[0] % s_server.schemas.size()];
        const MSTR mstrBody = MSTR_View(reinterpret_cast<const char*>(a_pData + 1), static_cast<uint32_t>(a_unSize - 1));
        HRLN_JSON_PARAM* pBody = nullptr;
        if (HRLN_IS_ERROR(s_core.Json()->Parse(&mstrBody, &pBody))) {
            return;
        }
        if (HRLN_IS_ERROR(s_core.Schema()->Validate(pBody, pSchema))) {
            const MSTR* pmstrMessage = nullptr;
            s_core.Schema()->GetLastErrorMessage(pSchema, &pmstrMessage);
        }
        s_core.Json()->DeleteParam(&pBody);
    });
    return 0;
}
