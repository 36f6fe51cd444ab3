// The variable interface: the wildcard matcher, the provider registry with
// its references, transport records with one or several providers (answers
// at once and later), the browsing filter and item cookies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestCore.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/HarluneCore/String.h"
#include "harlune/Core/Services/VarIF/VarIF.h"
#include "harlune/Core/Services/XML/XML.h"
#include "host/inproc/SimInProcess.h"

namespace {

// Success is not zero for this service: the low digits 0D also end its errors, such as 0xE683000D,
// so tests compare with this value instead of 0.
constexpr HRESULT32 VARIF_OK = 0x0000000D;

std::string Numbered(const char* a_strPrefix, int a_n)
{
    char ach[16];
    std::snprintf(ach, sizeof(ach), "%s%d", a_strPrefix, a_n);
    return ach;
}

// A provider whose access callback records its calls and answers its own
// variables with their names as values, at once or when told to.
struct FakeProvider {
    const HRLN_VARIF_IF* varif = nullptr;
    HRLN_VARIF_HANDLE hSelf = nullptr;
    bool bLate = false;                 // answer later, from Answer()
    bool bDeleteInside = false;         // delete itself while called
    HRESULT32 hrDeleteInside = 0;
    std::vector<uint32_t> modes;        // access mode of every call
    HRLN_VARIF_TRANSPORT* pPending = nullptr;

    // Serves the items that belong to this provider and are still unhandled. A null apProvHandles
    // means one provider owns the whole record; otherwise the handle stored for each item decides.
    // For the names n1, l1, n2, unknown, the provider of n* fills items 0 and 2 and leaves 1 and 3
    // as they are.
    void AnswerItems(HRLN_VARIF_TRANSPORT* a_pTransport)
    {
        for (uint32_t i = 0; i < a_pTransport->unCount; ++i) {
            const bool bOurs = a_pTransport->apProvHandles == nullptr || a_pTransport->apProvHandles[i] == hSelf;
            if (!bOurs || a_pTransport->phrItemErrors[i] != HRLN_VARIF_ITEM_NOT_HANDLED) {
                continue;
            }
            HRLN_OMU_PROPERTIES& list = a_pTransport->parrProperties[i];
            if (list.parr_Property == nullptr) {
                varif->CreateResponseProperties(&list, 1);
            }
            const MSTR* pName = a_pTransport->amstrVarNames[i];
            varif->SetProperty(&list, HRLN_OMU_PROP_VALUE, pName->strContent, pName->unLength, HRLN_VT_LPSTR, 0);
            a_pTransport->phrItemErrors[i] = 0;
        }
        // Reported once per provider and only after its items are filled, because the receiver
        // confirms the whole answer and may read the values right away.
        if (a_pTransport->fpCompletionCB != nullptr) {
            a_pTransport->fpCompletionCB(a_pTransport->pCompletionCookie, a_pTransport);
        }
    }
    // Finishes a call that Access put off. Call it only while pPending is set, since AnswerItems
    // dereferences the record; the pointer is cleared first so that code reached through the
    // completion callback finds no pending call.
    void Answer()
    {
        HRLN_VARIF_TRANSPORT* pTransport = pPending;
        pPending = nullptr;
        AnswerItems(pTransport);
    }
    static HRESULT32 Access(void* a_pCookie, HRLN_VARIF_TRANSPORT* a_pTransport)
    {
        FakeProvider* p = static_cast<FakeProvider*>(a_pCookie);
        const uint32_t unMode = a_pTransport->unMode & HRLN_VARIF_MODE_ACCESS_MASK;
        p->modes.push_back(unMode);
        // The deletion is tried while the registry is still inside this call, and its result is
        // kept because the callback's own return value cannot carry it.
        if (p->bDeleteInside) {
            p->hrDeleteInside = p->varif->DeleteVarProvider(p->hSelf);
        }
        // A release fills no items and reports no completion; it only makes the provider forget
        // the record.
        if (unMode == HRLN_VARIF_MODE_RELEASE) {
            if (p->pPending == a_pTransport) {
                p->pPending = nullptr;
            }
            return VARIF_OK;
        }
        if (p->bLate) {
            p->pPending = a_pTransport;
            return HRLN_RESULT(ST_LATER, MODULE_VARIF);
        }
        p->AnswerItems(a_pTransport);
        return VARIF_OK;
    }
    // Returns the browse mode as the count, so a test can see that ListVariables reached this
    // callback with its argument: mode 6 must come back as a count of 6.
    static HRESULT32 Info(void*, HRLN_STRARG, uint32_t a_unMode, uint32_t, uint32_t, MSTR**, MSTR***, uint8_t**,
                          uint32_t* a_punCount)
    {
        *a_punCount = a_unMode;
        return HRLN_RESULT(ST_HANDLED, MODULE_VARPROVIDER);
    }
};

// Gives each test a fresh core with the XML, OMUtils and VarIF services started in that order.
// Tests call the service through varif and add providers with Register, which notes their handles
// for TearDown.
class VarIFTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pSim = std::make_unique<SimInProcess>();
        m_pCore = std::make_unique<TestCore>(HRLN_LVL_DEBUG);
        MCB* pMCB = m_pCore->Mcb();
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_XML_InitializeXMLService("XML", pMCB, 0, nullptr)));
        ASSERT_EQ(HRLN_InitializeOMUtils("OMUtils", pMCB, 0, nullptr), 0x00000062u) << m_pCore->TraceText();
        ASSERT_FALSE(HRLN_IS_ERROR(InitializeVarIFService("VarIF", pMCB, 0, nullptr))) << m_pCore->TraceText();
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(pMCB, "VarIF", &varif)));
    }
    void TearDown() override
    {
        // Providers go first, while varif can still be called. Tests that delete a provider
        // themselves keep its handle out of this list, or clear the list, so that no handle is
        // deleted twice.
        for (HRLN_VARIF_HANDLE h : m_registered) {
            varif->DeleteVarProvider(h);
        }
        HRLN_Free(m_pCore->Mcb(), "VarIF", &varif);
        m_pCore.reset();
        m_pSim.reset();
    }

    // Registers a provider with the patterns; the fixture deletes it at the end.
    HRESULT32 Register(const char* a_strName, std::vector<const char*> a_patterns, FakeProvider* a_pProvider,
                       HRLN_VARIF_HANDLE* a_ph, bool a_bKeep = true)
    {
        // The info structure points at the pattern array, so the fixture keeps the array beyond
        // this call. When the outer vector grows, the inner ones are moved and their buffers stay
        // where they are.
        m_patterns.push_back(std::move(a_patterns));
        HRLN_VARIF_PROVIDER_INFO info{};
        info.mstrProviderName = MSTR_View(a_strName);
        info.pCookie = a_pProvider;
        info.unPatternCount = static_cast<uint32_t>(m_patterns.back().size());
        info.astrPatterns = m_patterns.back().data();
        info.fpAccessCB = FakeProvider::Access;
        info.fpInfoCB = FakeProvider::Info;
        info.unUserData = 0x55;
        const HRESULT32 hr = varif->AddVarProvider(&info, a_ph);
        // Only success leaves a handle worth storing. A null provider is allowed for tests that
        // merely fill the registry; no record may be sent to it, as Access dereferences the
        // cookie.
        if (HRLN_IS_SUCCESS(hr)) {
            if (a_pProvider != nullptr) {
                a_pProvider->varif = varif;
                a_pProvider->hSelf = *a_ph;
            }
            if (a_bKeep) {
                m_registered.push_back(*a_ph);
            }
        }
        return hr;
    }
    // A record for the names, each read with one property "value".
    HRLN_VARIF_TRANSPORT* Transport(std::vector<const char*> a_names, uint32_t a_unMode = HRLN_VARIF_MODE_READ)
    {
        // The array and the names come from the core's memory because the record takes them over:
        // tests never free them, they clean up the record. Zeroed slots let a null name stay null.
        MSTR** amstrNames = static_cast<MSTR**>(m_pCore->Mcb()->pMem->NewZeroed(
            static_cast<uint32_t>(a_names.size() * sizeof(MSTR*))));
        for (size_t i = 0; i < a_names.size(); ++i) {
            if (a_names[i] != nullptr) {
                m_pCore->Mcb()->pString->Copy(a_names[i], &amstrNames[i]);
            }
        }
        HRLN_VARIF_TRANSPORT* pTransport = nullptr;
        EXPECT_EQ(varif->InitTransport(&pTransport, amstrNames, static_cast<uint32_t>(a_names.size()), 1, a_unMode), VARIF_OK);
        for (uint32_t i = 0; i < pTransport->unCount; ++i) {
            varif->InitProperty(&pTransport->parrProperties[i].parr_Property[0], HRLN_OMU_PROP_VALUE, nullptr, 0, 0, 0);
        }
        return pTransport;
    }
    // Reads one item's value as text. An item without the value property gives (none), one with
    // the property but no data gives an empty string, so a failed comparison tells the two apart.
    std::string ValueOf(const HRLN_VARIF_TRANSPORT* a_pTransport, uint32_t a_unIndex)
    {
        HRLN_OMU_PROPERTY* pProperty = nullptr;
        if (HRLN_IS_ERROR(varif->GetProperty(&a_pTransport->parrProperties[a_unIndex], HRLN_OMU_PROP_VALUE, &pProperty, nullptr))) {
            return "(none)";
        }
        void* pRaw = nullptr;
        uint32_t unLength = 0;
        if (HRLN_IS_ERROR(varif->GetRawValue(&pProperty->value, &pRaw, &unLength)) || pRaw == nullptr) {
            return "";
        }
        return std::string(static_cast<const char*>(pRaw), unLength);
    }

    std::unique_ptr<SimInProcess> m_pSim;
    std::unique_ptr<TestCore> m_pCore;
    const HRLN_VARIF_IF* varif = nullptr;
    std::vector<std::vector<const char*>> m_patterns;
    std::vector<HRLN_VARIF_HANDLE> m_registered;
};

// ---- the matcher ------------------------------------------------------------------------------

TEST_F(VarIFTest, WildcardMatching)
{
    struct Case {
        const char* strName;
        const char* strPattern;
        uint32_t bCaseSensitive;
        uint32_t unExpected;
    };
    // A trailing star needs at least one character, so a does not match a*, while an inner star
    // may cover nothing, so ab matches a*b. A star also crosses slashes. The sign # takes a digit
    // and ! negates a set. An unclosed set takes q although it lists only a and b; an empty set,
    // [-] and the open range [a-] match none of the characters tried here.
    const Case cases[] = {
        {"abc", "a*", 1, 1},       {"a", "a*", 1, 0},         {"ab", "a*b", 1, 1},      {"", "*", 1, 0},
        {"x5", "x#", 1, 1},        {"xa", "x#", 1, 0},        {"b", "[a-c]", 1, 1},     {"d", "[a-c]", 1, 0},
        {"d", "[!a-c]", 1, 1},     {"b", "[!a-c]", 1, 0},     {"q", "[ab", 1, 1},       {"ABC", "abc", 0, 1},
        {"ABC", "abc", 1, 0},      {"abc", "", 1, 0},         {"a", "[]", 1, 0},        {"-", "[-]", 1, 0},
        {"b", "[a-]", 1, 0},       {"B", "[a-c]", 0, 1},      {"abxc", "a*c", 1, 1},    {"ac", "a*c", 1, 1},
        {"abc", "a?c", 1, 1},      {"ac", "a?c", 1, 0},       {"abc", "*c", 1, 1},      {"a/b/c", "a/*", 1, 1},
        {"SystemRoot", "Sys*", 1, 1}, {"Sys", "Sys*", 1, 0},  {"xyz", "x*y*z", 1, 1},   {"xy", "x*y*z", 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(varif->MatchWildcard(c.strName, c.strPattern, c.bCaseSensitive), c.unExpected)
            << c.strName << " against " << c.strPattern;
    }
    // Stars that a backtracking matcher would try in every combination.
    const std::string strName(4000, 'a');
    std::string strPattern;
    // Sixty pairs of a* can be laid over 4000 letters in an astronomical number of ways. The name
    // has no b, so the first call must fail, and a matcher that tried every split would not
    // finish.
    for (int i = 0; i < 60; ++i) {
        strPattern += "a*";
    }
    strPattern += "b";
    EXPECT_EQ(varif->MatchWildcard(strName.c_str(), strPattern.c_str(), 1), 0u);
    EXPECT_EQ(varif->MatchWildcard((strName + "b").c_str(), strPattern.c_str(), 1), 1u);
}

// ---- providers ---------------------------------------------------------------------------------

TEST_F(VarIFTest, ServiceAnswersItsVersion)
{
    const HRLN_MMI* pMMI = nullptr;
    ASSERT_EQ(varif->pfnGetMMI(&pMMI), 0x00000002u);
    uint32_t unVersion = 0;
    EXPECT_EQ(pMMI->pfnGetIFVersion(&unVersion), 0x00000002u);
    EXPECT_EQ(unVersion, 0x00020000u);
    EXPECT_EQ(pMMI->pfnGetIFVersion(nullptr), 0xE6830002u);
    // The object model's operations are in the table.
    uint32_t unId = 0;
    EXPECT_EQ(varif->PropNNameToPropId("timestamp", &unId), 0x00000062u);
    EXPECT_EQ(unId, 4u);
}

// Order of registration decides, not the length of the pattern: SystemRoot fits both Sys* of A and
// System* of B, and A is returned because it came first.
TEST_F(VarIFTest, FirstRegisteredPatternWins)
{
    FakeProvider a, b;
    HRLN_VARIF_HANDLE hA = nullptr, hB = nullptr, hFound = nullptr;
    ASSERT_EQ(Register("A", {"Sys*"}, &a, &hA), VARIF_OK);
    ASSERT_EQ(Register("B", {"System*", "Other"}, &b, &hB), VARIF_OK);
    ASSERT_EQ(varif->LookupProviderByVarName("SystemRoot", &hFound), VARIF_OK);
    EXPECT_EQ(hFound, hA);
    // A successful lookup takes a reference on the provider, so it is paired with a release;
    // without that, a provider deleted later would stay in the registry.
    EXPECT_EQ(varif->ReleaseProviderHandle(hFound), VARIF_OK);
    ASSERT_EQ(varif->LookupProviderByVarName("Other", &hFound), VARIF_OK);
    EXPECT_EQ(hFound, hB);
    varif->ReleaseProviderHandle(hFound);
    EXPECT_EQ(varif->LookupProviderByVarName("Nothing", &hFound), 0xD481000Du);
    EXPECT_EQ(hFound, HRLN_VARIF_HANDLE_NONE());

    ASSERT_EQ(varif->LookupProviderByProviderName("B", &hFound), VARIF_OK);
    const MSTR* pName = nullptr;
    ASSERT_EQ(varif->GetProviderNameByHandle(hFound, &pName), VARIF_OK);
    EXPECT_EQ(std::string(pName->strContent, pName->unLength), "B");
    EXPECT_EQ(varif->GetProviderUserData(hFound), 0x55u);
    varif->ReleaseProviderHandle(hFound);
    EXPECT_EQ(varif->LookupProviderByProviderName("", &hFound), 0xE683000Du);
    EXPECT_EQ(varif->GetProviderNameByHandle(HRLN_VARIF_HANDLE_SEVERAL(), &pName), 0xE863000Du);

    const MSTR** amstrNames = nullptr;
    uint32_t unCount = 0;
    ASSERT_EQ(varif->ListProvider(&amstrNames, &unCount), VARIF_OK);
    ASSERT_EQ(unCount, 2u);
    EXPECT_EQ(std::string(amstrNames[1]->strContent, amstrNames[1]->unLength), "B");
    m_pCore->Mcb()->pMem->Free(amstrNames);
    EXPECT_EQ(varif->ListVariables(hB, "*", 6, 0, 0, nullptr, nullptr, nullptr, &unCount), 0x6042000Du);
    EXPECT_EQ(unCount, 6u);
    EXPECT_EQ(varif->ListVariables(HRLN_VARIF_HANDLE_SEVERAL(), "*", 6, 0, 0, nullptr, nullptr, nullptr, &unCount),
              0xE683000Du);
}

// Deleting a provider that is still referenced only marks it. Here h1 and h2 hold two references:
// until both are released its pattern still answers, while its name can already be taken by a new
// provider.
TEST_F(VarIFTest, DeletedProviderStaysWhileReferenced)
{
    FakeProvider a;
    HRLN_VARIF_HANDLE hA = nullptr, h1 = nullptr, h2 = nullptr, hFound = nullptr;
    ASSERT_EQ(Register("A", {"Temp*"}, &a, &hA, false), VARIF_OK);
    EXPECT_EQ(Register("A", {"X"}, nullptr, &hFound), 0xE684000Du);
    EXPECT_TRUE(m_pCore->TraceContains("Provider already exists."));
    ASSERT_EQ(varif->LookupProviderByVarName("Temp1", &h1), VARIF_OK);
    ASSERT_EQ(varif->LookupProviderByVarName("Temp2", &h2), VARIF_OK);
    EXPECT_EQ(varif->DeleteVarProvider(hA), VARIF_OK);
    // Still found by variable name, no longer by provider name; the name is free again.
    ASSERT_EQ(varif->LookupProviderByVarName("Temp3", &hFound), VARIF_OK);
    EXPECT_EQ(hFound, hA);
    varif->ReleaseProviderHandle(hFound);
    EXPECT_EQ(varif->LookupProviderByProviderName("A", &hFound), 0xD481000Du);
    FakeProvider a2;
    HRLN_VARIF_HANDLE hA2 = nullptr;
    ASSERT_EQ(Register("A", {"Temp*"}, &a2, &hA2), VARIF_OK);
    // The last release removes the deleted provider's patterns: the new one answers.
    EXPECT_EQ(varif->ReleaseProviderHandle(h1), VARIF_OK);
    EXPECT_EQ(varif->ReleaseProviderHandle(h2), VARIF_OK);
    ASSERT_EQ(varif->LookupProviderByVarName("Temp1", &hFound), VARIF_OK);
    EXPECT_EQ(hFound, hA2);
    varif->ReleaseProviderHandle(hFound);

    // NONE is refused, while the other two markers are accepted although no provider stands behind
    // them, so code that releases a record's hProvider needs no special case for them.
    EXPECT_EQ(varif->ReleaseProviderHandle(HRLN_VARIF_HANDLE_NONE()), 0xE863000Du);
    EXPECT_EQ(varif->ReleaseProviderHandle(HRLN_VARIF_HANDLE_NOT_LOOKED_UP()), VARIF_OK);
    EXPECT_EQ(varif->ReleaseProviderHandle(HRLN_VARIF_HANDLE_SEVERAL()), VARIF_OK);
}

TEST_F(VarIFTest, SamePatternTwiceAndTheProviderPool)
{
    FakeProvider a, b;
    HRLN_VARIF_HANDLE hA = nullptr, hB = nullptr, hFound = nullptr;
    ASSERT_EQ(Register("A", {"Same"}, &a, &hA), VARIF_OK);
    ASSERT_EQ(Register("B", {"Same"}, &b, &hB, false), VARIF_OK);
    // Nothing refers to B, so it goes at once, taking only its own entry for Same, and its place
    // in the pool is free again. The loop below depends on that: A and nine more make ten, while a
    // B still present would make the last of the nine fail.
    EXPECT_EQ(varif->DeleteVarProvider(hB), VARIF_OK);
    ASSERT_EQ(varif->LookupProviderByVarName("Same", &hFound), VARIF_OK);
    EXPECT_EQ(hFound, hA);
    varif->ReleaseProviderHandle(hFound);

    // Ten providers at most: A and nine more; the eleventh finds no entry.
    HRLN_VARIF_HANDLE h = nullptr;
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(Register(Numbered("P", i).c_str(), {"p"}, nullptr, &h), VARIF_OK) << i;
    }
    EXPECT_EQ(Register("P9", {"p"}, nullptr, &h), 0xE687000Du);
    EXPECT_TRUE(m_pCore->TraceContains("Memory Error:pNewEntry"));
}

// ---- transport records ---------------------------------------------------------------------------

TEST_F(VarIFTest, TransportRecordsAreMadeAndReused)
{
    HRLN_VARIF_TRANSPORT* pTransport = nullptr;
    // The limit is 1000 items: asking for 1001 gives 0xE687, the same code as a full provider
    // pool, and zero items give 0xE684.
    EXPECT_EQ(varif->InitTransport(&pTransport, nullptr, 1001, 0, HRLN_VARIF_MODE_READ), 0xE687000Du);
    EXPECT_TRUE(m_pCore->TraceContains("(REQ: 1001, MAX: 1000)"));
    EXPECT_EQ(varif->InitTransport(&pTransport, nullptr, 0, 0, HRLN_VARIF_MODE_READ), 0xE684000Du);
    EXPECT_TRUE(m_pCore->TraceContains("Cannot create Transport Struct with 0 elements."));

    pTransport = Transport({"a", "b", "c"});
    EXPECT_EQ(pTransport->hProvider, HRLN_VARIF_HANDLE_NOT_LOOKED_UP());
    EXPECT_EQ(pTransport->ppCookies, nullptr);
    EXPECT_EQ(pTransport->phrItemErrors[2], HRLN_VARIF_ITEM_NOT_HANDLED);
    // Reused: the count stays 3 and the old names and values go (the core counts the blocks).
    ASSERT_EQ(varif->InitTransport(&pTransport, nullptr, 5, 2, HRLN_VARIF_MODE_READ | HRLN_VARIF_MODE_COOKIES), VARIF_OK);
    // Reuse does not resize the record: 5 items were asked for and 3 remain. The property lists do
    // change, from 1 to 2 entries each, and the cookie array appears because the mode now asks for
    // it.
    EXPECT_EQ(pTransport->unCount, 3u);
    EXPECT_EQ(pTransport->amstrVarNames[0], nullptr);
    ASSERT_NE(pTransport->ppCookies, nullptr);
    EXPECT_EQ(pTransport->parrProperties[2].unCount, 2u);

    EXPECT_EQ(varif->SetProviderHandle(pTransport, HRLN_VARIF_HANDLE_NONE()), 0xE683000Du);
    EXPECT_EQ(pTransport->hProvider, HRLN_VARIF_HANDLE_NOT_LOOKED_UP());
    // No provider name and no first variable name: nobody is asked.
    EXPECT_EQ(varif->AccessVars(pTransport), 0xE683000Du);
    EXPECT_TRUE(m_pCore->TraceContains("Null Parameter: a_pEntry"));
    EXPECT_EQ(varif->CleanupTransport(&pTransport), VARIF_OK);
    EXPECT_EQ(pTransport, nullptr);
    // The first clean-up set the pointer to null, so the second is refused as a bad parameter and
    // frees nothing twice.
    EXPECT_EQ(varif->CleanupTransport(&pTransport), 0xE683000Du);
}

TEST_F(VarIFTest, SingleProviderAccess)
{
    FakeProvider a;
    HRLN_VARIF_HANDLE hA = nullptr;
    ASSERT_EQ(Register("A", {"a*"}, &a, &hA), VARIF_OK);

    HRLN_VARIF_TRANSPORT* pTransport = Transport({"nothing", "a1"});
    // The first name chooses the provider for the whole record. The name nothing fits no pattern,
    // so the call ends there although A would match a1. Only item 0 is marked; item 1 keeps its
    // initial state.
    EXPECT_EQ(varif->AccessVars(pTransport), 0xD481000Du);
    EXPECT_EQ(pTransport->phrItemErrors[0], HRLN_VARIF_ITEM_NO_PROVIDER);
    EXPECT_EQ(pTransport->phrItemErrors[1], HRLN_VARIF_ITEM_NOT_HANDLED);
    EXPECT_TRUE(a.modes.empty());
    varif->CleanupTransport(&pTransport);

    // Looked up by the first name: the record holds a reference until its clean-up.
    pTransport = Transport({"a1", "a2"});
    ASSERT_EQ(varif->AccessVars(pTransport), VARIF_OK);
    EXPECT_EQ(ValueOf(pTransport, 1), "a2");
    EXPECT_EQ(pTransport->bLookedUp, 1u);
    EXPECT_EQ(varif->DeleteVarProvider(hA), VARIF_OK);
    // The provider is already deleted, so TearDown must not do it again.
    m_registered.clear();
    HRLN_VARIF_HANDLE hFound = nullptr;
    ASSERT_EQ(varif->LookupProviderByVarName("a3", &hFound), VARIF_OK);  // still there
    varif->ReleaseProviderHandle(hFound);
    ASSERT_EQ(varif->CleanupTransport(&pTransport), VARIF_OK);
    // A deleted provider is not asked to release.
    EXPECT_EQ(a.modes, (std::vector<uint32_t>{HRLN_VARIF_MODE_READ}));
    EXPECT_EQ(varif->LookupProviderByVarName("a3", &hFound), 0xD481000Du);
}

// Each time a provider reports, Done confirms that answer to the service and stores the reply:
// 0x6044000D while other answers are missing and 0x6042000D when the last one has come.
struct Completion {
    const HRLN_VARIF_IF* varif;
    std::vector<HRESULT32> answers;
    static void Done(void* a_pCookie, HRLN_VARIF_TRANSPORT* a_pTransport)
    {
        Completion* p = static_cast<Completion*>(a_pCookie);
        p->answers.push_back(p->varif->ConfirmVariableCallback(a_pTransport));
    }
};

// Follows one record through both ways of answering. Now owns items 0 and 2 and answers inside
// AccessVars; Late owns item 1 and answers when the test calls Answer; item 3 belongs to nobody.
// Two confirmations are therefore expected, and the second completes the record.
TEST_F(VarIFTest, TwoProvidersOneAnsweringLate)
{
    FakeProvider now, late;
    late.bLate = true;
    HRLN_VARIF_HANDLE hNow = nullptr, hLate = nullptr;
    ASSERT_EQ(Register("Now", {"n*"}, &now, &hNow, false), VARIF_OK);
    ASSERT_EQ(Register("Late", {"l*"}, &late, &hLate, false), VARIF_OK);

    HRLN_VARIF_TRANSPORT* pTransport = Transport({"n1", "l1", "n2", "unknown"});
    Completion completion{varif, {}};
    pTransport->fpCompletionCB = Completion::Done;
    pTransport->pCompletionCookie = &completion;
    // The SEVERAL marker makes AccessVars look up a provider for every item instead of taking the
    // first name's provider for all.
    ASSERT_EQ(varif->SetProviderHandle(pTransport, HRLN_VARIF_HANDLE_SEVERAL()), VARIF_OK);
    EXPECT_EQ(varif->AccessVars(pTransport), HRLN_RESULT(ST_LATER, MODULE_VARIF));
    // Each provider once; the one that answered at once has confirmed.
    EXPECT_EQ(now.modes.size(), 1u);
    EXPECT_EQ(late.modes.size(), 1u);
    EXPECT_EQ(completion.answers, (std::vector<HRESULT32>{0x6044000Du}));
    EXPECT_EQ(varif->AllCallbacksReceived(pTransport), 0u);
    EXPECT_EQ(ValueOf(pTransport, 2), "n2");
    EXPECT_EQ(pTransport->phrItemErrors[1], HRLN_VARIF_ITEM_NOT_HANDLED);
    // A name without a provider does not stop the others here, unlike the first name of a record
    // with one provider; the item just stays unhandled.
    EXPECT_EQ(pTransport->phrItemErrors[3], HRLN_VARIF_ITEM_NOT_HANDLED);

    late.Answer();
    EXPECT_EQ(completion.answers, (std::vector<HRESULT32>{0x6044000Du, 0x6042000Du}));
    EXPECT_EQ(varif->AllCallbacksReceived(pTransport), 1u);
    uint32_t unOutstanding = 9;
    EXPECT_EQ(varif->GetOutstandingCallbacks(pTransport, &unOutstanding), VARIF_OK);
    EXPECT_EQ(unOutstanding, 0u);
    // Both expected answers are in, so a third confirmation is refused instead of taking the count
    // below zero.
    EXPECT_EQ(varif->ConfirmVariableCallback(pTransport), 0xE684000Du);
    EXPECT_EQ(ValueOf(pTransport, 1), "l1");

    // The clean-up asks each provider once more, to release; deleted then,
    // with no reference left, both are gone at once.
    ASSERT_EQ(varif->CleanupTransport(&pTransport), VARIF_OK);
    EXPECT_EQ(now.modes, (std::vector<uint32_t>{HRLN_VARIF_MODE_READ, HRLN_VARIF_MODE_RELEASE}));
    EXPECT_EQ(late.modes, (std::vector<uint32_t>{HRLN_VARIF_MODE_READ, HRLN_VARIF_MODE_RELEASE}));
    EXPECT_EQ(varif->DeleteVarProvider(hNow), VARIF_OK);
    EXPECT_EQ(varif->DeleteVarProvider(hLate), VARIF_OK);
    const MSTR** amstrNames = nullptr;
    uint32_t unCount = 9;
    ASSERT_EQ(varif->ListProvider(&amstrNames, &unCount), VARIF_OK);
    EXPECT_EQ(unCount, 0u);
    // No entry of the pool was lost: ten providers fit again.
    HRLN_VARIF_HANDLE h = nullptr;
    // An entry lost above would leave fewer than ten free ones, and the last of these calls would
    // fail with 0xE687000D.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Register(Numbered("P", i).c_str(), {"p"}, nullptr, &h), VARIF_OK) << i;
    }
}

// One deleted provider stops the whole record: A is not asked either, although its own item a1
// could be served.
TEST_F(VarIFTest, SeveralProvidersWithADeletedOne)
{
    FakeProvider a, gone;
    HRLN_VARIF_HANDLE hA = nullptr, hGone = nullptr, hHeld = nullptr;
    ASSERT_EQ(Register("A", {"a*"}, &a, &hA), VARIF_OK);
    ASSERT_EQ(Register("Gone", {"g*"}, &gone, &hGone, false), VARIF_OK);
    // This reference keeps Gone findable after its deletion; without it the pattern would vanish
    // and g1 would count as unknown instead of deleted.
    ASSERT_EQ(varif->LookupProviderByVarName("g0", &hHeld), VARIF_OK);
    ASSERT_EQ(varif->DeleteVarProvider(hGone), VARIF_OK);

    HRLN_VARIF_TRANSPORT* pTransport = Transport({"a1", "g1"});
    ASSERT_EQ(varif->SetProviderHandle(pTransport, HRLN_VARIF_HANDLE_SEVERAL()), VARIF_OK);
    EXPECT_EQ(varif->AccessVars(pTransport), 0xE874000Du);
    EXPECT_TRUE(a.modes.empty());
    EXPECT_TRUE(gone.modes.empty());
    EXPECT_EQ(pTransport->phrItemErrors[1], HRLN_VARIF_ITEM_PROVIDER_DELETED);
    EXPECT_EQ(pTransport->unOutstanding, 0u);
    ASSERT_EQ(varif->CleanupTransport(&pTransport), VARIF_OK);
    // The record's references are back: the deleted provider goes with the last one.
    ASSERT_EQ(varif->ReleaseProviderHandle(hHeld), VARIF_OK);
    HRLN_VARIF_HANDLE hFound = nullptr;
    // If the failed access had kept a reference, the pattern g* would still be found here.
    EXPECT_EQ(varif->LookupProviderByVarName("g1", &hFound), 0xD481000Du);
}

// A provider that deletes itself while it is being called cannot be removed on the spot. The
// deletion answers 0xE86F000D and only leaves its mark, the call still ends with success, and the
// entry goes later.
TEST_F(VarIFTest, DeleteDuringItsOwnCallback)
{
    FakeProvider a;
    a.bDeleteInside = true;
    HRLN_VARIF_HANDLE hA = nullptr;
    ASSERT_EQ(Register("A", {"a*"}, &a, &hA, false), VARIF_OK);
    HRLN_VARIF_TRANSPORT* pTransport = Transport({"a1"});
    ASSERT_EQ(varif->AccessVars(pTransport), VARIF_OK);
    EXPECT_EQ(a.hrDeleteInside, 0xE86F000Du);
    // Marked deleted, busy no more: the record's release removes it.
    ASSERT_EQ(varif->CleanupTransport(&pTransport), VARIF_OK);
    HRLN_VARIF_HANDLE hFound = nullptr;
    EXPECT_EQ(varif->LookupProviderByVarName("a1", &hFound), 0xD481000Du);
}

// ---- browsing and cookies ------------------------------------------------------------------------

TEST_F(VarIFTest, FilterSelectsOneLevelAndPages)
{
    const char* astrNames[] = {"A/x", "A/y/", "A/y/z", "B/x"};
    const uint8_t abyBrowse[] = {2, 1, 2, 2};
    struct Case {
        uint32_t unMode;
        uint32_t unOffset;
        uint32_t unMaximum;
        HRESULT32 hr;
        std::vector<std::string> paths;
        std::vector<std::string> segments;
    };
    const Case cases[] = {
        {6, 0, 0, 0x60420051u, {"A/x", "A/y/"}, {"x", "y/"}},
        {2, 0, 0, 0x60420051u, {"A/x"}, {"x"}},
        {5, 0, 0, 0x60420051u, {"A/x", "A/y/", "A/y/z"}, {"A/x", "A/y/", "A/y/z"}},
        {5, 1, 1, 0x60430051u, {"A/y/"}, {"A/y/"}},
        {5, 1, 2, 0x60420051u, {"A/y/", "A/y/z"}, {"A/y/", "A/y/z"}},
        {5, 3, 0, 0x60420051u, {}, {}},
        {5, 4, 0, 0xE8700051u, {}, {}},
        {3, 0, 0, 0x60420051u, {"A/y/"}, {"A/y/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.unMode << " offset " << c.unOffset << " max " << c.unMaximum);
        MSTR* amstrSegments = nullptr;
        MSTR** apmstrPaths = nullptr;
        uint8_t* abyOut = nullptr;
        uint32_t unCount = 99;
        EXPECT_EQ(varif->FilterVarnames(astrNames, 4, "A/*", c.unMode, abyBrowse, "/", c.unOffset, c.unMaximum,
                                        &amstrSegments, &apmstrPaths, &abyOut, &unCount),
                  c.hr);
        ASSERT_EQ(unCount, c.paths.size());
        for (uint32_t i = 0; i < unCount; ++i) {
            EXPECT_EQ(std::string(apmstrPaths[i]->strContent, apmstrPaths[i]->unLength), c.paths[i]);
            EXPECT_EQ(std::string(amstrSegments[i].strContent, amstrSegments[i].unLength), c.segments[i]);
            // Each path is a string of its own, freed one by one before its array; the segments
            // lie in one block and go with it.
            m_pCore->Mcb()->pString->Free(&apmstrPaths[i]);
        }
        if (unCount == 0) {
            EXPECT_EQ(apmstrPaths, nullptr);
        }
        m_pCore->Mcb()->pMem->Free(amstrSegments);
        m_pCore->Mcb()->pMem->Free(apmstrPaths);
        m_pCore->Mcb()->pMem->Free(abyOut);
    }
    uint32_t unCount = 9;
    MSTR** apmstrPaths = nullptr;
    uint8_t* abyOut = nullptr;
    // The segment list may be left out with a null pointer, but the browse flags may not, as the
    // next call shows. A filter without matches is a success with count 0.
    EXPECT_EQ(varif->FilterVarnames(astrNames, 4, "C*", 5, abyBrowse, "/", 0, 0, nullptr, &apmstrPaths, &abyOut, &unCount),
              0x60420051u);
    EXPECT_EQ(unCount, 0u);
    EXPECT_EQ(varif->FilterVarnames(astrNames, 4, "C*", 5, nullptr, "/", 0, 0, nullptr, &apmstrPaths, &abyOut, &unCount),
              0xE6830051u);
}

// GetCookieValue finds an item's name in the given table and remembers the place as a cookie of
// index plus one: two sits at index 2, so 3 is stored, and an index of 0 stays distinct from an
// empty cookie.
TEST_F(VarIFTest, ItemCookiesRememberTheIndex)
{
    FakeProvider a;
    HRLN_VARIF_HANDLE hA = nullptr;
    ASSERT_EQ(Register("A", {"*"}, &a, &hA), VARIF_OK);
    const char* astrTable[] = {"zero", "one", "two"};
    HRLN_VARIF_TRANSPORT* pTransport = Transport({"two", "one", "none"}, HRLN_VARIF_MODE_READ | HRLN_VARIF_MODE_COOKIES);
    uint32_t unIndex = 99;
    ASSERT_EQ(varif->GetCookieValue(pTransport, 0, hA, astrTable, 3, &unIndex), 0x00000003u);
    EXPECT_EQ(unIndex, 2u);
    EXPECT_EQ(pTransport->ppCookies[0], 3u);
    EXPECT_EQ(pTransport->phrItemErrors[0], 0u);
    // Answered already: not again.
    EXPECT_EQ(varif->GetCookieValue(pTransport, 0, hA, astrTable, 3, &unIndex), 0xE6840003u);
    // The next time the remembered index serves, without comparing names.
    pTransport->phrItemErrors[0] = HRLN_VARIF_ITEM_NOT_HANDLED;
    // None of these names is two, so index 2 can only have come from the cookie 3.
    const char* astrOther[] = {"a", "b", "c"};
    ASSERT_EQ(varif->GetCookieValue(pTransport, 0, hA, astrOther, 3, &unIndex), 0x00000003u);
    EXPECT_EQ(unIndex, 2u);
    // A remembered index beyond the table is not trusted: the names decide.
    pTransport->ppCookies[1] = 100;
    // The cookie 100 would mean index 99 in a table of 3; the name one is found at index 1
    // instead.
    ASSERT_EQ(varif->GetCookieValue(pTransport, 1, hA, astrTable, 3, &unIndex), 0x00000003u);
    EXPECT_EQ(unIndex, 1u);
    EXPECT_EQ(varif->GetCookieValue(pTransport, 2, hA, astrTable, 3, &unIndex), 0xE8670003u);
    EXPECT_EQ(varif->GetCookieValue(pTransport, 2, hA, astrTable, 0, &unIndex), 0xE8670003u);
    // Item 7 is outside a record of three; the code is the same as for an item already answered.
    EXPECT_EQ(varif->GetCookieValue(pTransport, 7, hA, astrTable, 3, &unIndex), 0xE6840003u);
    varif->CleanupTransport(&pTransport);
}

}  // namespace
