// The "CmsPatcher" service: its versions from WebCfg.xml, start, clean-up and table.
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/HRSL2/CMS-Patcher/CmsPatcherInternal.h"

HRLN_CMSP_VERSION HRLN_CMSP_g_aVersions[HRLN_CMSP_MAX_VERSIONS] = {};
uint32_t HRLN_CMSP_g_unVersions = 0;
const HRLN_FILESYS_IF* HRLN_CMSP_g_pFileSys = nullptr;
const void* HRLN_CMSP_g_pAuthentication = nullptr;

namespace {

bool HRLN_CMSP_g_bStopped = false;
const HRLN_XML_IF* HRLN_CMSP_g_pXML = nullptr;

const HRLN_SERVICE_DEP HRLN_CMSP_g_aServices[] = {
    // The system user for the files it patches; the start-up user stands in without it.
    HRLN_Dep("Authentication", &HRLN_CMSP_g_pAuthentication, HRLN_DEP_OPTIONAL),
    HRLN_Dep("FileSys", &HRLN_CMSP_g_pFileSys),
    HRLN_Dep("XML", &HRLN_CMSP_g_pXML),
};

constexpr const char* FRAGMENT_ELEMENTS[HRLN_HRSL2_FRAGTYPE_COUNT] = {
    "FragtypeIllegal", "FragtypeText",           "FragtypeReference",  "FragtypeFastcall", "FragtypeScript", "FragtypeScript2",
    "FragtypeCompiledScript", "FragtypeCallScript", "FragtypeDseg", "FragtypeInclude", "FragtypeEnd",
};

uint32_t CMSP_ChildNumber(const HRLN_XML_IF& a_xml, HRLN_XML_NODE a_ndeEntry, const char* a_strElement, uint32_t a_unMissing)
{
    HRLN_XML_NODE node = nullptr;
    uint32_t unValue = a_unMissing;
    if (HRLN_IS_ERROR(a_xml.FindNodeByTagname(a_ndeEntry, HRLN_XML_NAV_FIRST_CHILD, a_strElement, &node)) || node == nullptr ||
        HRLN_IS_ERROR(a_xml.GetValueAsNumber(node, "Value", &unValue))) {
        return a_unMissing;
    }
    return unValue;
}

HRESULT32 CMSP_CopyAttribute(const HRLN_XML_IF& a_xml, HRLN_XML_NODE a_node, const char* a_strName, MSTR** a_ppmstrOut)
{
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    a_xml.QueryAttributeByName(a_node, a_strName, 1, &mstrValue);
    return HRLN_RETAG(CMSP_Str().CreateFromBuffer(mstrValue.strContent, mstrValue.unLength, a_ppmstrOut), MODULE_HRSL);
}

HRESULT32 CMSP_LoadVersion(const HRLN_XML_IF& a_xml, HRLN_XML_NODE a_ndeEntry, HRLN_CMSP_VERSION* a_pVersion)
{
    HRLN_CMSP_VERSION& v = *a_pVersion;
    v = HRLN_CMSP_VERSION{};
    v.wMagic = HRLN_HRSL2_g_stVersion.wMagic;
    HRESULT32 result = CMSP_CopyAttribute(a_xml, a_ndeEntry, "Name", &v.pmstrName);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_XML_NODE ndeVersion = nullptr;
    if (HRLN_IS_ERROR(a_xml.FindNodeByTagname(a_ndeEntry, HRLN_XML_NAV_FIRST_CHILD, "Version", &ndeVersion)) || ndeVersion == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_CMSP_Initialize", HRSL_NOT_FOUND, "ndeCurrent was HRLN_NULL VERSION tag not found\n");
    }
    uint16_t* apwNumbers[] = {&v.wMajor, &v.wMinor, &v.wFix};
    const char* astrNumbers[] = {"Major", "Minor", "Fix"};
    for (size_t i = 0; i < std::size(apwNumbers); ++i) {
        uint32_t unValue = 0xFFFF;
        *apwNumbers[i] = HRLN_IS_ERROR(a_xml.GetValueAsNumber(ndeVersion, astrNumbers[i], &unValue)) || unValue > 0xFFFF
                             ? 0xFFFF
                             : static_cast<uint16_t>(unValue);
    }
    const struct {
        const char* strName;
        uint32_t unBit;
    } FLAGS[] = {{"Has8ByteNumbers", HRLN_HRSL2_VERSION_NUMBER_SIZE},
                 {"HasCScriptCall", HRLN_HRSL2_VERSION_CSCRIPT_CALL},
                 {"HasSrcLevelDebug", HRLN_HRSL2_VERSION_SRC_LEVEL_DEBUG}};
    for (const auto& flag : FLAGS) {
        uint32_t unValue = 0;
        if (!HRLN_IS_ERROR(a_xml.GetValueAsBool(ndeVersion, flag.strName, &unValue)) && unValue != 0) {
            v.uFlags |= flag.unBit;
        }
    }
    MSTR mstrEndianess = MSTR_EMPTY_VIEW();
    a_xml.QueryAttributeByName(ndeVersion, "Endianess", 1, &mstrEndianess);
    if (CMSP_Str().Strcmp(&mstrEndianess, "little", HRLN_E_StringCompareMode_IgnoreCase) == 0) {
        v.byByteOrder = HRLN_ENDIAN_LITTLE_ENDIAN;
        v.uFlags |= HRLN_HRSL2_VERSION_ENDIANESS;
    } else if (CMSP_Str().Strcmp(&mstrEndianess, "big", HRLN_E_StringCompareMode_IgnoreCase) == 0) {
        v.byByteOrder = HRLN_ENDIAN_BIG_ENDIAN;
    } else {
        HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_CMSP_Initialize", HRSL_SYNTAX, "Unknown endianess read: %.*s\n",
                        static_cast<int>(mstrEndianess.unLength), mstrEndianess.strContent != nullptr ? mstrEndianess.strContent : "");
    }
    v.unLittleEndianCode = CMSP_ChildNumber(a_xml, a_ndeEntry, "LittleEndian", 0xFFFFFFFFu);
    for (uint32_t k = 0; k < HRLN_HRSL2_FRAGTYPE_COUNT; ++k) {
        v.aunFragments[k] = CMSP_ChildNumber(a_xml, a_ndeEntry, FRAGMENT_ELEMENTS[k], 0xFFFFFFFFu);
    }
    v.unPatchInsertFile = CMSP_ChildNumber(a_xml, a_ndeEntry, "PatchInsertFile", 0);
    HRLN_XML_NODE ndeDeleted = nullptr;
    uint32_t unCount = 0;
    if (HRLN_IS_ERROR(a_xml.FindNodeByTagname(a_ndeEntry, HRLN_XML_NAV_FIRST_CHILD, "DeletedFunctions", &ndeDeleted)) ||
        ndeDeleted == nullptr || HRLN_IS_ERROR(a_xml.GetChildCount(ndeDeleted, HRLN_XML_KIND_ELEMENT, &unCount)) || unCount == 0) {
        return HRSL_OK;
    }
    v.apmstrDeletedFunctions = static_cast<MSTR**>(CMSP_Mem().NewZeroed(unCount * sizeof(MSTR*)));
    if (v.apmstrDeletedFunctions == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "pVersionEntry->amstrDeletedFunctions");
    }
    HRLN_XML_NODE node = nullptr;
    a_xml.FindNodeByTagname(ndeDeleted, HRLN_XML_NAV_FIRST_CHILD, "Function", &node);
    while (node != nullptr && v.unDeletedFunctions < unCount) {
        result = CMSP_CopyAttribute(a_xml, node, "Name", &v.apmstrDeletedFunctions[v.unDeletedFunctions]);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        ++v.unDeletedFunctions;
        HRLN_XML_NODE next = nullptr;
        node = HRLN_IS_ERROR(a_xml.FindNodeByTagname(node, HRLN_XML_NAV_NEXT_SIBLING, "Function", &next)) ? nullptr : next;
    }
    return HRSL_OK;
}

void CMSP_FreeVersion(HRLN_CMSP_VERSION* a_pVersion)
{
    for (uint32_t i = 0; i < a_pVersion->unDeletedFunctions; ++i) {
        CMSP_Str().Free(&a_pVersion->apmstrDeletedFunctions[i]);
    }
    CMSP_Mem().Free(a_pVersion->apmstrDeletedFunctions);
    CMSP_Str().Free(&a_pVersion->pmstrName);
    *a_pVersion = HRLN_CMSP_VERSION{};
}

HRESULT32 HRLN_CMSP_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&HRLN_CMSP_g_bStopped, a_unLoadCount, a_unForce, MODULE_HRSL);
    if (step.bReleaseNow) {
        HRLN_CMSP_FreeVersions();
        HRLN_SVC_FreeAll(HRLN_g_pMCB, HRLN_CMSP_g_aServices);
    }
    return step.hrAnswer;
}

constexpr HRLN_CMSP_IF HRLN_CMSP_g_Interface = {sizeof(HRLN_CMSP_IF), nullptr, HRLN_CMSP_Run, HRLN_CMSP_FileNeedsPatch};

}  // namespace

HRESULT32 HRLN_CMSP_LoadVersions(const HRLN_XML_IF& a_xml, HRLN_XML_PT_internalNode* a_ndeSection)
{
    HRLN_XML_NODE node = nullptr;
    if (HRLN_IS_ERROR(a_xml.FindNodeByTagname(a_ndeSection, HRLN_XML_NAV_FIRST_CHILD, "VersionEntry", &node))) {
        return HRSL_OK;
    }
    for (; node != nullptr; ) {
        if (HRLN_CMSP_g_unVersions >= HRLN_CMSP_MAX_VERSIONS) {
            HRLN_LOG(HRLN_LVL_WARNING, MODULE_HRSL, "More than %u compiled-file versions configured, the rest is ignored.\n",
                     static_cast<unsigned>(HRLN_CMSP_MAX_VERSIONS));
            break;
        }
        HRLN_CMSP_VERSION& version = HRLN_CMSP_g_aVersions[HRLN_CMSP_g_unVersions];
        const HRESULT32 result = CMSP_LoadVersion(a_xml, node, &version);
        if (HRLN_IS_ERROR(result)) {
            CMSP_FreeVersion(&version);
            return result;
        }
        ++HRLN_CMSP_g_unVersions;
        HRLN_XML_NODE next = nullptr;
        node = HRLN_IS_ERROR(a_xml.FindNodeByTagname(node, HRLN_XML_NAV_NEXT_SIBLING, "VersionEntry", &next)) ? nullptr : next;
    }
    return HRSL_OK;
}

void HRLN_CMSP_FreeVersions()
{
    for (uint32_t i = 0; i < HRLN_CMSP_g_unVersions; ++i) {
        CMSP_FreeVersion(&HRLN_CMSP_g_aVersions[i]);
    }
    HRLN_CMSP_g_unVersions = 0;
}

const HRLN_CMSP_VERSION* HRLN_CMSP_FindVersion(HRLN_STRARG a_strName)
{
    for (uint32_t i = 0; i < HRLN_CMSP_g_unVersions; ++i) {
        const MSTR* pName = HRLN_CMSP_g_aVersions[i].pmstrName;
        if (pName != nullptr && CMSP_Str().Strcmp(pName, a_strName, HRLN_E_StringCompareMode_IgnoreCase) == 0) {
            return &HRLN_CMSP_g_aVersions[i];
        }
    }
    return nullptr;
}

HRESULT32 HRLN_CMSP_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_CMSP_g_bStopped = false;
    HRLN_CMSP_FreeVersions();
    HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, HRLN_CMSP_g_aServices);
    HRLN_XML_NODE ndeSection = nullptr;
    if (!HRLN_IS_ERROR(result) && a_pMCB->GetConfigBase != nullptr && !HRLN_IS_ERROR(a_pMCB->GetConfigBase(a_strServiceName, &ndeSection)) &&
        ndeSection != nullptr) {
        // A broken entry ends the loading; the versions read before it stay.
        HRLN_CMSP_LoadVersions(*HRLN_CMSP_g_pXML, ndeSection);
        a_pMCB->FreeConfigBase(&ndeSection, 0);
    }
    result = HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &HRLN_CMSP_g_Interface, HRLN_CMSP_Cleanup, a_hModule, HRLN_LVL_INFO,
                               " Failed: Registerservice failed.");
    return HRLN_RETAG(result, MODULE_HRSL);
}
