// Global attributes (the settings and the database root's own), the
// effective attributes of a user, and the user enumeration.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "UdbFixture.h"
#include "harlune/Core/HarluneCore/ListMgmt.h"

namespace {

constexpr HRESULT32 OK = 0x011Eu;

std::string Global(Udb& a_udb, const char* a_strName, HRLN_USER_HANDLE a_hCaller = 0)
{
    MSTR* pmstrValue = nullptr;
    uint32_t bFound = 0;
    const HRESULT32 result = a_udb.T()->GetGlobalAttribute(a_hCaller != 0 ? a_hCaller : a_udb.System(), a_strName, &pmstrValue, &bFound);
    const std::string text = HRLN_IS_ERROR(result) || bFound == 0 ? "<error>" : Text(pmstrValue);
    a_udb.Mcb()->pString->Free(&pmstrValue);
    return text;
}

TEST(GlobalAttributes, ReadAndWrite)
{
    Udb udb("<USERDATABASE RUVO_FIRST_SETUP_DONE=\"TRUE\" PW_MIN_LEN=\"10\"><USER NAME=\"Anonymous\"/>"
            "<USER NAME=\"admin\" PASSWORD=\"AdminPass1\"><GROUP NAME=\"Drive Administrator\"/></USER>"
            "<USER NAME=\"alice\" PASSWORD=\"AlicePass12\"><GROUP NAME=\"harlune\"/></USER></USERDATABASE>",
            "<UserDataBase GoodLoginFactor=\"75\"/>");
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hSystem = udb.System();
    EXPECT_EQ(Global(udb, "PW_MIN_LEN"), "10");
    EXPECT_EQ(Global(udb, "GoodLoginFactor"), "75");
    EXPECT_EQ(Global(udb, "PW_HISTORY_LEN"), "5");
    EXPECT_EQ(Global(udb, "PHC_ID"), "pbkdf2-sha256");
    EXPECT_EQ(Global(udb, "INACTIVITY_TIMEOUT"), "30000");
    EXPECT_EQ(Global(udb, "RUVO_FIRST_SETUP_DONE"), "TRUE");
    EXPECT_EQ(Global(udb, "NOT_THERE"), "<error>");
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass12");
    EXPECT_EQ(Global(udb, "PW_MIN_LEN", hAlice), "<error>");
    EXPECT_EQ(udb.T()->SetGlobalAttribute(hAlice, "PW_MIN_LEN", "4"), 0xD3F1011Eu);
    EXPECT_EQ(udb.T()->SetGlobalAttribute(0, "PW_MIN_LEN", "4"), 0xD3F2011Eu);

    struct Case {
        const char* strName;
        const char* strValue;
        bool bTaken;
    };
    const Case aCases[] = {
        {"PW_MIN_LEN", "8x", false}, {"PW_MIN_LEN", "", false},     {"PW_MIN_LEN", "12", true},
        {"PW_MAX_AGE", "-1d", false}, {"PW_MAX_AGE", "2w", true},   {"BruteForceLevel", "5000", true},
        {"FREE_TEXT", "a<b", true},
    };
    for (const Case& c : aCases) {
        const HRESULT32 result = udb.T()->SetGlobalAttribute(udb.Login("admin", "AdminPass1"), c.strName, c.strValue);
        EXPECT_EQ(!HRLN_IS_ERROR(result), c.bTaken) << c.strName << "=" << c.strValue << " " << std::hex << result;
    }
    EXPECT_EQ(udb.T()->SetGlobalAttribute(hSystem, "PW_MIN_LEN", "8x"), 0xE683011Eu);
    EXPECT_EQ(Global(udb, "PW_MIN_LEN"), "12");
    EXPECT_EQ(Global(udb, "PW_MAX_AGE"), "1209600");
    EXPECT_EQ(udb.T()->CheckPassword("", "abcdefghijk"), 0xD3D2011Eu) << "the new length holds at once";
    EXPECT_NE(udb.File().find("FREE_TEXT=\"a&lt;b\""), std::string::npos) << udb.File();

    // Protected groups: blanks separate the names.
    ASSERT_EQ(udb.T()->SetGlobalAttribute(hSystem, "PROTECTED_GROUPS", "a b"), OK);
    EXPECT_EQ(udb.T()->IsProtectedGroup("a"), 1u);
    EXPECT_EQ(udb.T()->IsProtectedGroup("b"), 1u);
    ASSERT_EQ(udb.T()->SetGlobalAttribute(hSystem, "PROTECTED_GROUPS", "a,b"), OK);
    EXPECT_EQ(udb.T()->IsProtectedGroup("a"), 0u);
    EXPECT_EQ(udb.T()->IsProtectedGroup("a,b"), 1u);
    // Removing a setting falls back on the configuration, then the default.
    ASSERT_EQ(udb.T()->SetGlobalAttribute(hSystem, "PW_MIN_LEN", nullptr), OK);
    EXPECT_EQ(Global(udb, "PW_MIN_LEN"), "8");
}

TEST(GlobalAttributes, EnumeratingAttributesAndUsers)
{
    Udb udb("<USERDATABASE RUVO_FIRST_SETUP_DONE=\"TRUE\" PW_MIN_LEN=\"10\"><USER NAME=\"Anonymous\"/>"
            "<USER NAME=\"admin\" PASSWORD=\"AdminPass12\" REAL_NAME=\"A. Admin\" PW_MIN_LEN=\"12\"><GROUP NAME=\"Drive Administrator\"/></USER>"
            "<USER NAME=\"hidden\" HIDDEN=\"TRUE\"/><USER NAME=\"zed\"/></USERDATABASE>");
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hSystem = udb.System();
    // The twenty settings, then the root's other attributes, each name once.
    std::vector<std::string> names;
    void* pCursor = nullptr;
    for (int i = 0; i < 40; ++i) {
        MSTR* pmstrName = nullptr;
        MSTR* pmstrValue = nullptr;
        if (HRLN_IS_ERROR(udb.T()->GetNextGlobalAttribute(hSystem, &pmstrName, &pmstrValue, &pCursor))) {
            break;
        }
        names.push_back(Text(pmstrName));
        udb.Mcb()->pString->Free(&pmstrName);
        udb.Mcb()->pString->Free(&pmstrValue);
    }
    EXPECT_EQ(pCursor, nullptr);
    ASSERT_EQ(names.size(), 21u);
    EXPECT_EQ(names[0], "PHC_PARAMS");
    EXPECT_EQ(names[20], "RUVO_FIRST_SETUP_DONE");
    EXPECT_EQ(std::count(names.begin(), names.end(), "PW_MIN_LEN"), 1);
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->GetNextGlobalAttribute(udb.Login("zed", HRLN_XUDB_PASSWORD_TRUSTED), nullptr, nullptr, &pCursor)));

    // A user's effective attributes: the per-user settings and his own.
    HRLN_LIST_HANDLE hList = nullptr;
    ASSERT_EQ(udb.T()->EffectiveUserAttributes(hSystem, "admin", &hList), OK);
    std::map<std::string, std::pair<std::string, uint32_t>> effective;
    const HRLN_LISTMGMT_IF& list = *udb.Mcb()->pListMgmt;
    HRLN_LIST_CURSOR cursor = nullptr;
    uintptr_t unKey = 0;
    void* pvElement = nullptr;
    for (HRESULT32 r = list.GetFirstElementStateless(hList, &unKey, &pvElement, &cursor); !HRLN_IS_ERROR(r) && cursor != nullptr;
         r = list.GetNextElementStateless(hList, &unKey, &pvElement, &cursor)) {
        const auto* pAttribute = static_cast<const HRLN_XUDB_EFFECTIVE_ATTRIBUTE*>(pvElement);
        effective[Text(pAttribute->pmstrName)] = {Text(pAttribute->pmstrValue), pAttribute->unOrigin};
    }
    list.DeleteList(&hList, 1);
    EXPECT_EQ(effective["PW_MIN_LEN"], (std::pair<std::string, uint32_t>{"12", HRLN_XUDB_ORIGIN_USER}));
    EXPECT_EQ(effective["PW_HISTORY_LEN"], (std::pair<std::string, uint32_t>{"5", HRLN_XUDB_ORIGIN_GLOBAL}));
    EXPECT_EQ(effective["REAL_NAME"], (std::pair<std::string, uint32_t>{"A. Admin", HRLN_XUDB_ORIGIN_USER}));
    EXPECT_EQ(effective.count("BruteForceLevel"), 0u) << "no per-user setting";
    EXPECT_EQ(effective.count("RUVO_FIRST_SETUP_DONE"), 0u);

    // Enumerating users: administrators only; hidden users are left out.
    HRLN_XUDB_ENUM* pEnum = nullptr;
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->EnumUserNames(udb.Login("zed", HRLN_XUDB_PASSWORD_TRUSTED), 0, &pEnum)));
    ASSERT_EQ(udb.T()->EnumUserNames(udb.Login("admin", "AdminPass12"), 0, &pEnum), OK);
    std::vector<std::string> users;
    for (;;) {
        MSTR* pmstrName = nullptr;
        const HRESULT32 result = udb.T()->NextUserName(pEnum, &pmstrName);
        if (result != OK) {
            EXPECT_EQ(result, 0x6063011Eu);
            break;
        }
        users.push_back(Text(pmstrName));
        udb.Mcb()->pString->Free(&pmstrName);
    }
    udb.T()->EnumClose(&pEnum);
    EXPECT_EQ(pEnum, nullptr);
    EXPECT_EQ(users, (std::vector<std::string>{"Anonymous", "admin", "zed"}));
    ASSERT_EQ(udb.T()->EnumUserNames(hSystem, 1, &pEnum), OK);
    users.clear();
    for (MSTR* pmstrName = nullptr; udb.T()->NextUserName(pEnum, &pmstrName) == OK; udb.Mcb()->pString->Free(&pmstrName)) {
        users.push_back(Text(pmstrName));
    }
    udb.T()->EnumClose(&pEnum);
    EXPECT_EQ(users, (std::vector<std::string>{"admin", "zed"})) << "logged in only";
    uint32_t unActive = 0;
    EXPECT_EQ(udb.T()->ActiveUserCount(&unActive), OK);
    EXPECT_EQ(unActive, 3u) << "session records in use, the system user's too";
}

}  // namespace
