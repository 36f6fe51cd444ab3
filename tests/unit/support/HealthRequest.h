// A "GetHealthInfo" request as the hook's owner hands it over: it keeps the
// section name and the text of each writer by its key.
#pragma once

#include <map>
#include <string>

#include "harlune/Core/HarluneCore/HrlnMcb.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Packages/Hook/Hook.h"

struct HealthRequest : HRLN_HEALTH_INFO_REQUEST {
    std::string strSection;
    std::map<std::string, std::string> texts;

    explicit HealthRequest(const HRLN_JSON_IF* a_pJson)
    {
        pJson = a_pJson;
        NameSection = [](HRLN_HEALTH_INFO_REQUEST* a_pRequest, const char* a_strSection, void*) {
            static_cast<HealthRequest*>(a_pRequest)->strSection = a_strSection;
            return HRLN_RESULT(ST_OK, MODULE_NONE);
        };
        AddWriter = [](HRLN_HEALTH_INFO_REQUEST* a_pRequest, const char* a_strKey, HRLN_JSON_WRITER* a_hWriter) {
            MSTR* pmstr = nullptr;
            a_pRequest->pJson->Writer_Detach(a_hWriter, &pmstr);
            if (pmstr != nullptr) {
                static_cast<HealthRequest*>(a_pRequest)->texts[a_strKey] = std::string(pmstr->strContent, pmstr->unLength);
                HRLN_g_pMCB->pString->Free(&pmstr);
            }
            a_pRequest->pJson->Writer_Delete(&a_hWriter);
            return HRLN_RESULT(ST_OK, MODULE_NONE);
        };
    }
};
