/*
 * Answers the module's version texts from constants fixed at build time.
 */
#include "app/runtime/src/WebsrvBuildInfo.h"

#include <cstdio>

#ifndef WEBSRV2_BUILD_LABEL
#define WEBSRV2_BUILD_LABEL "local"
#endif

namespace {
constexpr const char* kBuildVersion = "LIB V6.1.38.3 websrv2";
}

const char* getVersionShort()
{
    return "V6.1";
}

const char* getLibVersionText()
{
    // Filled on the first request and kept.
    static char s_text[14] = {};
    if (s_text[0] == '\0') {
        snprintf(s_text, sizeof(s_text), "%.13s", kBuildVersion);
    }
    return s_text;
}

const char* getBuildInfo()
{
    return "LIB V6.1.38.3 websrv2, label " WEBSRV2_BUILD_LABEL;
}
