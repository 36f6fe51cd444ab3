// The core variable provider read and written through the variable interface
// as any client would, and its health answer through the Hook service. The
// option query of the core is played here by a stand-in that answers the
// host's ports from the simulated drive's p8987, as the platform's overrides do.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/CoreVars.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/HarluneCore/Timer.h"
#include "harlune/Core/Services/VarIF/VarIF.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/JSON/Service/Json.h"
#include "harlune/Packages/JSON/tool/JsonToolCore.h"
#include "harlune/Packages/Hook/Hook.h"
#include "host/inproc/SimInProcess.h"
#include "host/sim/SimParams.h"

namespace {

// Runs the core variable provider against a simulated controller: SetUp builds the simulator, a
// core with the XML, OMUtils, VarIF and Hook services, and the provider last. Port numbers travel
// from the simulated drive's parameters through OptionStandIn into the provider and come back out
// in VarIF records or the health answer. Records built by Transport go to AccessVars, are
// inspected in place and end in CleanupTransport. The clock is held, so expected times can be
// computed after the read and still match.
constexpr HRESULT32 CORE_OK = 0x00000003;
const char* const kSystemRoot = "C:/KORVANE/QUORVANT/WEBAPP/WEBCONF/";
const char* const kWWWRoot = "C:/KORVANE/QUORVANT/WEBAPP/";

SimInProcess* g_pSim = nullptr;

// The result goes out as a full 64-bit value, so a_pOption must have room for eight bytes. An
// unlisted code returns 0xE6830002 without touching a_pOption, although the length has already
// been set to 1.
HRESULT32 OptionStandIn(uint32_t a_unCode, void* a_pOption, uint32_t* a_punLength)
{
    if (a_punLength != nullptr) {
        *a_punLength = 1;
    }
    double dPort = 0;
    uint64_t unValue = 0;
    switch (a_unCode) {
    // Index 0 holds the 8181 that SetUp writes; index 1 is left as the simulator loaded it, and
    // the tests expect 8443 from it.
    case 0x0001000D: g_pSim->params()->readAsRuntime(1, 8987, 0, dPort); unValue = static_cast<uint64_t>(dPort); break;
    case 0x0003000D: g_pSim->params()->readAsRuntime(1, 8987, 1, dPort); unValue = static_cast<uint64_t>(dPort); break;
    case 0x0002000D:
    case 0x0004000D: unValue = 0; break;
    // Going through int64_t keeps the sign in all 64 bits: -60 becomes 0xFFFFFFFFFFFFFFC4, whose
    // low 32 bits, 0xFFFFFFC4, still read as -60 in a signed 32-bit integer.
    case 0x00060001: unValue = static_cast<uint64_t>(int64_t{-60}); break;  // sign-extended
    default: return 0xE6830002u;
    }
    *static_cast<uint64_t*>(a_pOption) = unValue;
    return 0x00000002u;
}

class CoreVarsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimOptions options;
        options.bHoldClock = true;
        options.strParamFile = std::string(WEBSRV2_SOURCE_DIR) + "/data/host/parameters.txt";
        m_pSim = std::make_unique<SimInProcess>(options);
        g_pSim = m_pSim.get();
        ASSERT_EQ(m_pSim->params()->writeAsRuntime(1, 8987, 0, 8181), 255u);
        m_pCore = std::make_unique<TestCore>(HRLN_LVL_DEBUG);
        MCB* pMCB = m_pCore->Mcb();
        pMCB->GetConfigOption = OptionStandIn;
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", pMCB, 0, nullptr)));
        ASSERT_EQ(HRLN_InitializeOMUtils("OMUtils", pMCB, 0, nullptr), 0x00000062u);
        ASSERT_FALSE(HRLN_IS_ERROR(InitializeVarIFService("VarIF", pMCB, 0, nullptr)));
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_HOOK_Initialize("Hook", pMCB, 0, nullptr)));
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "VarIF", &varif)));
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "Hook", &hook)));
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_InitHarluneBasicVars(kSystemRoot, kWWWRoot))) << m_pCore->TraceText();
    }
    // Shutdown comes first, while VarIF and Hook are still held. The core goes before the
    // simulator that answers its option query. ShutdownUnregistersTheProvider has already shut the
    // provider down by this point, so a repeated shutdown must answer CORE_OK as well.
    void TearDown() override
    {
        EXPECT_EQ(HRLN_CVP_Shutdown(), CORE_OK);
        HRLN_Free(m_pCore->Mcb(), "Hook", &hook);
        HRLN_Free(m_pCore->Mcb(), "VarIF", &varif);
        m_pCore.reset();
        g_pSim = nullptr;
        m_pSim.reset();
    }

    // A record for the names addressed to the provider "Harlune".
    HRLN_VARIF_TRANSPORT* Transport(const std::vector<const char*>& a_names, uint32_t a_unMode, uint32_t a_unProperties)
    {
        // The array is zeroed, so each slot is a null pointer when Copy receives its address.
        // Array and strings come from the core's own allocators and are passed on with the record;
        // the tests call nothing but CleanupTransport for them afterwards.
        MSTR** amstrNames = static_cast<MSTR**>(m_pCore->Mcb()->pMem->NewZeroed(
            static_cast<uint32_t>(a_names.size() * sizeof(MSTR*))));
        for (size_t i = 0; i < a_names.size(); ++i) {
            m_pCore->Mcb()->pString->Copy(a_names[i], &amstrNames[i]);
        }
        HRLN_VARIF_TRANSPORT* pTransport = nullptr;
        // InitTransport takes the property count before the mode, the reverse of this helper's own
        // parameters; both are uint32_t here, so a swap would compile.
        EXPECT_EQ(varif->InitTransport(&pTransport, amstrNames, static_cast<uint32_t>(a_names.size()), a_unProperties, a_unMode),
                  0x0000000Du);
        m_pCore->Mcb()->pString->Copy("Harlune", &pTransport->pmstrProviderName);
        return pTransport;
    }
    std::string Text(const HRLN_OMU_PROPERTY& a_property)
    {
        void* pRaw = nullptr;
        uint32_t unLength = 0;
        if (HRLN_IS_ERROR(varif->GetRawValue(&a_property.value, &pRaw, &unLength)) || pRaw == nullptr) {
            return "(none)";
        }
        return std::string(static_cast<const char*>(pRaw), unLength);
    }
    // The current time in UTC.
    HRLN_TIME Now()
    {
        HRLN_TIME now{};
        m_pCore->Mcb()->pTimer->GetSystemTime(&now);
        return now;
    }

    std::unique_ptr<SimInProcess> m_pSim;
    std::unique_ptr<TestCore> m_pCore;
    const HRLN_VARIF_IF* varif = nullptr;
    const HRLN_HOOK_IF* hook = nullptr;
};

TEST_F(CoreVarsTest, FourteenVariablesReadBack)
{
    // ((2 * 60 + 5) * 60 + 9) * 1000 is 7,509,000 ms, which the UpTime row must render as 0 D, 2
    // H, 5 M, 9 S.
    m_pSim->clock().advanceMs(((2 * 60 + 5) * 60 + 9) * 1000);
    const std::vector<const char*> names = {"SystemRoot", "WWWRoot",  "Harlune_Build", "Plattform", "SystemTime",
                                            "UpTime",     "HTTP_PORT", "ALTERNATIVE_HTTP_PORT", "SSL_PORT",
                                            "ALTERNATIVE_SSL_PORT", "Harlune_Version", "TIMEZONE", "Time", "Date"};
    HRLN_VARIF_TRANSPORT* pTransport = Transport(names, HRLN_VARIF_MODE_READ, 0);
    ASSERT_EQ(varif->AccessVars(pTransport), 0x0000000Du) << m_pCore->TraceText();

    const HRLN_TIME now = Now();
    char achCTime[64];
    uint32_t unSize = sizeof(achCTime);
    m_pCore->Mcb()->pTimer->CTime(&now, achCTime, &unSize);
    // Time and date are local to the configured zone (-60 minutes from the option query).
    HRLN_TIME local{};
    m_pCore->Mcb()->pTimer->UTCtoLocalTime(&now, -60, 0, 0, &local);
    char achTime[32];
    std::snprintf(achTime, sizeof(achTime), "%02d:%02d:%02d", local.nHour, local.nMinute, local.nSecond);
    char achDate[32];
    // Day and month count from 0 and the year from 1600: nDay 0, nMonth 0, nYear 423 prints as
    // 01.01.2023.
    std::snprintf(achDate, sizeof(achDate), "%02d.%02d.%04d", local.nDay + 1, local.nMonth + 1, local.nYear + 1600);
    const std::string expected[] = {kSystemRoot, kWWWRoot,  "harlune P08.02.01.01, build Jul 28 2023 32 Bit",
                                    "PC Based",  achCTime,  "0 D, 2 H, 5 M, 9 S", "8181", "0", "8443", "0", "134349057",
                                    "-60",       achTime,   achDate};
    // Without a property list a read answers seven properties, in this order.
    const uint32_t aunIds[] = {2, 3, 4, 5, 101, 1, 6};
    for (uint32_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(pTransport->phrItemErrors[i], 0u);
        const HRLN_OMU_PROPERTIES& list = pTransport->parrProperties[i];
        ASSERT_EQ(list.unCount, 7u);
        for (uint32_t k = 0; k < 7; ++k) {
            EXPECT_EQ(list.parr_Property[k].unPropId, aunIds[k]);
            EXPECT_EQ(list.parr_Property[k].hrStatus, 0u);
        }
        EXPECT_EQ(Text(list.parr_Property[0]), expected[i]);
    }
    // The type, the description and the scan rate of one of them.
    const HRLN_OMU_PROPERTIES& port = pTransport->parrProperties[6];
    // Positions follow aunIds, so index 5 is id 1, index 4 is id 101 and index 6 is id 6; row 6 of
    // names is HTTP_PORT. The cast reads the first four bytes of the value record, so it relies on
    // the number lying at its start.
    EXPECT_EQ(*static_cast<const uint32_t*>(static_cast<const void*>(&port.parr_Property[5].value)), HRLN_VT_UI4);
    EXPECT_EQ(Text(port.parr_Property[4]), "HTTP Port number.");
    EXPECT_EQ(*static_cast<const uint32_t*>(static_cast<const void*>(&port.parr_Property[6].value)), 1000u);
    varif->CleanupTransport(&pTransport);
}

// Counts completion callbacks. Done is static because the record takes a plain function pointer,
// and the counter is reached through the cookie, so the object must outlive each AccessVars call
// that carries it.
struct Completion {
    int nCalls = 0;
    static void Done(void* a_pCookie, HRLN_VARIF_TRANSPORT*) { ++static_cast<Completion*>(a_pCookie)->nCalls; }
};

// One record carries both outcomes: SystemRoot already has a value, so writing property 2 is
// refused, while for HTTP_PORT the time stamp in property 4 is taken and the text in property 101
// is not. Reading properties 2 and 4 back then proves that the refusal changed nothing and the
// stamp was stored.
TEST_F(CoreVarsTest, WritesFillOnlyEmptyRowsButAnyTimeStamp)
{
    HRLN_VARIF_TRANSPORT* pTransport = Transport({"SystemRoot", "HTTP_PORT"}, HRLN_VARIF_MODE_WRITE, 2);
    varif->InitProperty(&pTransport->parrProperties[0].parr_Property[0], 2, "X:/other", HRLN_LEN_NUL_TERMINATED,
                        HRLN_VT_LPSTR, 0);
    HRLN_TIME_PACKED stamp{};
    m_pCore->Mcb()->pTimer->GetSystemTimeP(&stamp);
    m_pCore->Mcb()->pTimer->AddTicksP(&stamp, 86400000, 0);
    varif->InitProperty(&pTransport->parrProperties[1].parr_Property[0], 4, &stamp, sizeof(stamp), HRLN_VT_DATETIME, 0);
    varif->InitProperty(&pTransport->parrProperties[1].parr_Property[1], 101, "new text", HRLN_LEN_NUL_TERMINATED,
                        HRLN_VT_LPSTR, 0);
    Completion completion;
    pTransport->fpCompletionCB = Completion::Done;
    pTransport->pCompletionCookie = &completion;
    ASSERT_EQ(varif->AccessVars(pTransport), 0x0000000Du);
    EXPECT_EQ(completion.nCalls, 1);
    EXPECT_EQ(pTransport->parrProperties[0].parr_Property[0].hrStatus, 0xE86C0000u);
    EXPECT_EQ(pTransport->phrItemErrors[0], 0xE86C0000u);
    EXPECT_EQ(pTransport->parrProperties[1].parr_Property[0].hrStatus, 0u);
    EXPECT_EQ(pTransport->parrProperties[1].parr_Property[1].hrStatus, 0xE8620000u);
    // A release is passed over: no answer, no completion.
    pTransport->unMode = HRLN_VARIF_MODE_RELEASE;
    ASSERT_EQ(varif->AccessVars(pTransport), 0x0000000Du);
    EXPECT_EQ(completion.nCalls, 1);
    varif->CleanupTransport(&pTransport);

    pTransport = Transport({"SystemRoot", "HTTP_PORT"}, HRLN_VARIF_MODE_READ, 2);
    for (uint32_t i = 0; i < 2; ++i) {
        varif->SetPropertyType(&pTransport->parrProperties[i].parr_Property[0], 2);
        varif->SetPropertyType(&pTransport->parrProperties[i].parr_Property[1], 4);
    }
    ASSERT_EQ(varif->AccessVars(pTransport), 0x0000000Du);
    EXPECT_EQ(Text(pTransport->parrProperties[0].parr_Property[0]), kSystemRoot);
    void* pRaw = nullptr;
    uint32_t unLength = 0;
    ASSERT_EQ(varif->GetRawValue(&pTransport->parrProperties[1].parr_Property[1].value, &pRaw, &unLength), 0x00000062u);
    ASSERT_EQ(unLength, sizeof(stamp));
    EXPECT_EQ(std::memcmp(pRaw, &stamp, sizeof(stamp)), 0);
    varif->CleanupTransport(&pTransport);
}

TEST_F(CoreVarsTest, ListedThroughTheNameFilter)
{
    HRLN_VARIF_HANDLE hProvider = nullptr;
    ASSERT_EQ(varif->LookupProviderByProviderName("Harlune", &hProvider), 0x0000000Du);
    MSTR** apmstrPaths = nullptr;
    uint8_t* abyBrowse = nullptr;
    uint32_t unCount = 0;
    ASSERT_EQ(varif->ListVariables(hProvider, "*", 5, 0, 0, nullptr, &apmstrPaths, &abyBrowse, &unCount), 0x6042000Du);
    EXPECT_EQ(unCount, 14u);
    EXPECT_EQ(abyBrowse[13], 2u);
    // The caller owns the results: each string is freed, then the path array and the browse bytes.
    // This has to happen before the second call, which overwrites the same pointers.
    for (uint32_t i = 0; i < unCount; ++i) {
        m_pCore->Mcb()->pString->Free(&apmstrPaths[i]);
    }
    m_pCore->Mcb()->pMem->Free(apmstrPaths);
    m_pCore->Mcb()->pMem->Free(abyBrowse);
    // SSL_PORT matches but ALTERNATIVE_SSL_PORT does not, so the filter is anchored at the start
    // of the name.
    ASSERT_EQ(varif->ListVariables(hProvider, "SSL*", 5, 0, 0, nullptr, &apmstrPaths, &abyBrowse, &unCount), 0x6042000Du);
    ASSERT_EQ(unCount, 1u);
    EXPECT_EQ(std::string(apmstrPaths[0]->strContent, apmstrPaths[0]->unLength), "SSL_PORT");
    m_pCore->Mcb()->pString->Free(&apmstrPaths[0]);
    m_pCore->Mcb()->pMem->Free(apmstrPaths);
    m_pCore->Mcb()->pMem->Free(abyBrowse);
    varif->ReleaseProviderHandle(hProvider);
}

// strSection keeps the section named last, because AddWriter receives just the key and the writer.
// Section harlune and key info are stored as harlune/info.
struct HealthRequest : HRLN_HEALTH_INFO_REQUEST {
    std::string strSection;
    std::vector<std::pair<std::string, HRLN_JSON_WRITER*>> answers;  // {section and key, writer}
};

// The answer is written with the JSON service's own writer.
TEST_F(CoreVarsTest, HealthAnswerHoldsTheRowsInOrder)
{
    MCB* pMCB = m_pCore->Mcb();
    ASSERT_FALSE(HRLN_IS_ERROR(JsonTool_RegisterServices(pMCB, true)));
    const HRLN_JSON_IF* pJson = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "HRLN_JSON", &pJson))) << m_pCore->TraceText();
    HealthRequest request;
    request.pJson = pJson;
    request.NameSection = [](HRLN_HEALTH_INFO_REQUEST* a_p, const char* a_strSection, void*) -> HRESULT32 {
        static_cast<HealthRequest*>(a_p)->strSection = a_strSection;
        return 0;
    };
    request.AddWriter = [](HRLN_HEALTH_INFO_REQUEST* a_p, const char* a_strKey, HRLN_JSON_WRITER* a_hWriter) -> HRESULT32 {
        HealthRequest* p = static_cast<HealthRequest*>(a_p);
        p->answers.emplace_back(p->strSection + "/" + a_strKey, a_hWriter);
        return 0;
    };
    HRLN_HOOK_HANDLE pHealth = nullptr;
    ASSERT_EQ(hook->Register(0x300, 1, "GetHealthInfo", "health of every package", &pHealth), 0x0000012Au);
    hook->Call(pHealth, &request);
    std::string strOurs;
    // By reference, since Writer_DetachAndDelete takes the address of the stored handle. Each
    // collected writer is consumed, not just the one compared, and its text is freed by the test.
    for (auto& answer : request.answers) {
        MSTR* pmstrText = nullptr;
        ASSERT_EQ(pJson->Writer_DetachAndDelete(&answer.second, &pmstrText), 0x0000012Cu) << m_pCore->TraceText();
        if (answer.first == "harlune/info") {
            strOurs.assign(pmstrText->strContent, pmstrText->unLength);
        }
        pMCB->pString->Free(&pmstrText);
    }
    // The writer escapes the solidus.
    EXPECT_EQ(strOurs.rfind("{\"SystemRoot\":\"C:\\/KORVANE\\/QUORVANT\\/WEBAPP\\/WEBCONF\\/\","
                            "\"WWWRoot\":\"C:\\/KORVANE\\/QUORVANT\\/WEBAPP\\/\","
                            "\"Harlune_Build\":\"harlune P08.02.01.01, build Jul 28 2023 32 Bit\",\"Plattform\":\"PC Based\"",
                            0),
              0u)
        << strOurs;
    // Numbers must appear without quotes, while Time opens with one. The match stops there because
    // the rest depends on the clock.
    EXPECT_NE(strOurs.find("\"HTTP_PORT\":8181,\"ALTERNATIVE_HTTP_PORT\":0,\"SSL_PORT\":8443,\"ALTERNATIVE_SSL_PORT\":0,"
                           "\"Harlune_Version\":134349057,\"TIMEZONE\":-60,\"Time\":\""),
              std::string::npos)
        << strOurs;
    hook->Unregister(&pHealth);
    HRLN_Free(pMCB, "HRLN_JSON", &pJson);
}

// Both lookups, by provider name and by variable name, must miss once the provider has gone, and
// HRLN_SetCoreVariable must answer with an error.
TEST_F(CoreVarsTest, ShutdownUnregistersTheProvider)
{
    EXPECT_EQ(HRLN_CVP_Shutdown(), CORE_OK);
    HRLN_VARIF_HANDLE hProvider = nullptr;
    EXPECT_EQ(varif->LookupProviderByProviderName("Harlune", &hProvider), 0xD481000Du);
    EXPECT_EQ(varif->LookupProviderByVarName("UpTime", &hProvider), 0xD481000Du);
    EXPECT_EQ(HRLN_SetCoreVariable(nullptr, 0, "x"), 0xE6830003u);
}

}  // namespace
