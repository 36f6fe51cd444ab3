// Privileges of groups (the GROUPS section) and the mapping of external
// groups onto local ones (the GROUPMAPPING section).
#include <string>
#include <vector>

#include "UdbFixture.h"
#include "harlune/Core/HarluneCore/ListMgmt.h"

namespace {

constexpr HRESULT32 OK = 0x011Eu;

const char* const kPrivilegeDb = R"(<USERDATABASE>
  <USER NAME="Anonymous"><GROUP NAME="harlune"/></USER>
  <USER NAME="admin" PASSWORD="AdminPass1"><GROUP NAME="harlune"/><GROUP NAME="User"/><GROUP NAME="Drive Administrator"/><GROUP NAME="Operators"/></USER>
  <USER NAME="alice" PASSWORD="AlicePass1"><GROUP NAME="harlune"/><GROUP NAME="User"/><GROUP NAME="Operators"/></USER>
  <USER NAME="bob" PASSWORD="BobPass12"><GROUP NAME="harlune"/><GROUP NAME="User"/></USER>
  <GROUPS>
    <GROUP NAME="Operators"><PRIVILEGE NAME="x"/><PRIVILEGE NAME="y"/></GROUP>
    <GROUP NAME="Auditors"><PRIVILEGE NAME="audit"/></GROUP>
  </GROUPS>
  <GROUPMAPPING>
    <EXTERNAL_GROUP NAME="ldap-ops"><GROUP NAME="Operators"/><GROUP NAME="Night Shift"/></EXTERNAL_GROUP>
    <EXTERNAL_GROUP NAME="ldap-audit"><GROUP NAME="Auditors"/></EXTERNAL_GROUP>
  </GROUPMAPPING>
</USERDATABASE>)";

std::vector<std::string> Names(Udb& a_udb, HRLN_LIST_HANDLE a_hList)
{
    std::vector<std::string> names;
    const HRLN_LISTMGMT_IF& list = *a_udb.Mcb()->pListMgmt;
    HRLN_LIST_CURSOR cursor = nullptr;
    uintptr_t unKey = 0;
    for (HRESULT32 r = list.GetFirstElementStateless(a_hList, &unKey, nullptr, &cursor); a_hList != nullptr && !HRLN_IS_ERROR(r) && cursor != nullptr;
         r = list.GetNextElementStateless(a_hList, &unKey, nullptr, &cursor)) {
        names.push_back(Text(reinterpret_cast<const MSTR*>(unKey)));
    }
    return names;
}

// The GROUPS section of the file, without the blanks between elements.
std::string GroupsSection(Udb& a_udb)
{
    const std::string file = a_udb.File();
    const size_t unStart = file.find("<GROUPS>");
    const size_t unEnd = file.find("</GROUPS>");
    std::string section;
    bool bBetween = false;
    for (size_t i = unStart; unStart != std::string::npos && unEnd != std::string::npos && i < unEnd; ++i) {
        const char ch = file[i];
        bBetween = ch == '>' ? true : ch == '<' ? false : bBetween;
        if (!bBetween || (ch != ' ' && ch != '\n' && ch != '\r') || ch == '>') {
            section += ch;
        }
    }
    return section;
}

std::vector<std::string> UserPrivileges(Udb& a_udb, const char* a_strUser)
{
    HRLN_LIST_HANDLE hList = nullptr;
    EXPECT_EQ(a_udb.T()->GetUserNamePrivileges(a_strUser, &hList), OK);
    std::vector<std::string> names = Names(a_udb, hList);
    if (hList != nullptr) {
        a_udb.Mcb()->pListMgmt->DeleteList(&hList, 1);
    }
    return names;
}

TEST(Privileges, UnionAndTheGroupsSection)
{
    Udb udb(kPrivilegeDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    const HRLN_USER_HANDLE hAlice = udb.Login("alice", "AlicePass1");
    uint32_t bExists = 0;
    EXPECT_EQ(udb.T()->ExistGroup(udb.System(), "Auditors", &bExists), OK);
    EXPECT_EQ(bExists, 1u) << "a group named only in GROUPS exists";

    ASSERT_EQ(udb.T()->AddPrivilege(hAdmin, "User", "z"), OK);
    ASSERT_EQ(udb.T()->AddPrivilege(hAdmin, "User", "y"), OK);
    EXPECT_EQ(udb.T()->AddPrivilege(hAdmin, "User", "y"), 0x6063011Eu);
    EXPECT_EQ(udb.T()->AddPrivilege(hAdmin, "Nobody", "y"), 0xD481011Eu);
    EXPECT_EQ(udb.T()->AddPrivilege(hAlice, "User", "w"), 0xD3F1011Eu);
    EXPECT_EQ(udb.T()->AddPrivilege(0, "User", "w"), 0xD3F2011Eu);
    // Membership order, each name once: User (z, y), then Operators (x, y).
    EXPECT_EQ(UserPrivileges(udb, "alice"), (std::vector<std::string>{"z", "y", "x"}));
    EXPECT_EQ(UserPrivileges(udb, "bob"), (std::vector<std::string>{"z", "y"}));
    EXPECT_EQ(UserPrivileges(udb, "ghost"), std::vector<std::string>{});
    HRLN_LIST_HANDLE hList = nullptr;
    ASSERT_EQ(udb.T()->GetUserPrivileges(hAlice, &hList), OK);
    EXPECT_EQ(Names(udb, hList), (std::vector<std::string>{"z", "y", "x"}));
    udb.Mcb()->pListMgmt->DeleteList(&hList, 1);
    EXPECT_EQ(udb.T()->UserHasPrivilege(hAlice, "x"), 1u);
    EXPECT_EQ(udb.T()->UserHasPrivilege(hAlice, "X"), 0u) << "names are case-sensitive";
    EXPECT_EQ(udb.T()->UserHasPrivilege(0, "x"), 0u);
    EXPECT_EQ(udb.T()->UserNameHasPrivilege("bob", "x"), 0u);
    EXPECT_EQ(udb.T()->GroupHasPrivilege("Auditors", "audit"), 1u);

    // The section as the file holds it; back after a reload.
    EXPECT_NE(GroupsSection(udb).find("<GROUP NAME=\"User\"><PRIVILEGE NAME=\"z\"/><PRIVILEGE NAME=\"y\"/></GROUP>"), std::string::npos)
        << udb.File();
    ASSERT_EQ(udb.T()->RemovePrivilege(hAdmin, "Auditors", "audit"), OK);
    EXPECT_EQ(GroupsSection(udb).find("Auditors"), std::string::npos) << "a group without privileges leaves the section";
    EXPECT_NE(GroupsSection(udb).find("Operators"), std::string::npos);
    EXPECT_EQ(udb.T()->RemovePrivilege(hAdmin, "Auditors", "audit"), 0xD481011Eu);
    ASSERT_EQ(udb.T()->ReloadUserDataBase(), OK);
    EXPECT_EQ(UserPrivileges(udb, "alice"), (std::vector<std::string>{"z", "y", "x"}));

    // Twenty names per group at most.
    for (int i = 0; i < 18; ++i) {
        ASSERT_EQ(udb.T()->AddPrivilege(udb.System(), "User", ("p" + std::to_string(i)).c_str()), OK) << i;
    }
    EXPECT_EQ(udb.T()->AddPrivilege(udb.System(), "User", "p18"), 0xE687011Eu);
}

TEST(Privileges, ExternalGroupMapping)
{
    Udb udb(kPrivilegeDb);
    ASSERT_NE(udb.T(), nullptr) << udb.Core().TraceText();
    const HRLN_USER_HANDLE hSystem = udb.System();
    const HRLN_USER_HANDLE hAdmin = udb.Login("admin", "AdminPass1");
    const HRLN_USER_HANDLE hBob = udb.Login("bob", "BobPass12");
    uint32_t bExists = 0;
    ASSERT_EQ(udb.T()->ExistGroup(hSystem, "Night Shift", &bExists), OK);
    EXPECT_EQ(bExists, 1u) << "a local group only the mapping names is made";

    uint32_t unCount = 0;
    GroupMapEntry* aGroups = nullptr;
    EXPECT_EQ(udb.T()->GetMappedGroups(hBob, nullptr, &unCount, &aGroups), 0xD3F1011Eu);
    ASSERT_EQ(udb.T()->GetMappedGroups(hAdmin, "ldap-ops", &unCount, &aGroups), OK);
    ASSERT_EQ(unCount, 1u);
    ASSERT_EQ(aGroups[0].unMapCount, 2u);
    EXPECT_EQ(Text(aGroups[0].apmstrLocalGroups[1]), "Night Shift");
    udb.T()->FreeGroupMappings(&unCount, &aGroups);
    EXPECT_EQ(udb.T()->GetMappedGroups(hAdmin, "ldap-none", &unCount, &aGroups), 0xD481011Eu);

    // A user of both external groups has the local groups of both.
    EXPECT_EQ(udb.T()->CheckUser(hBob, "Operators"), 0xD3F1011Eu);
    ASSERT_EQ(udb.T()->AddExternalGroupToUser(hSystem, "bob", "ldap-ops"), OK);
    ASSERT_EQ(udb.T()->AddExternalGroupToUser(hSystem, "bob", "ldap-audit"), OK);
    EXPECT_EQ(udb.T()->CheckUser(hBob, "Operators"), OK);
    EXPECT_EQ(udb.T()->CheckUser(hBob, "Auditors"), OK);
    EXPECT_EQ(udb.File().find("ldap-ops\"/>"), std::string::npos) << "links stay in memory";

    // Removing the first mapping leaves the user exactly the second's groups.
    ASSERT_EQ(udb.T()->RemoveGroupMapping(hAdmin, "ldap-ops"), OK);
    EXPECT_EQ(udb.T()->CheckUser(hBob, "Operators"), 0xD3F1011Eu);
    EXPECT_EQ(udb.T()->CheckUser(hBob, "Night Shift"), 0xD3F1011Eu);
    EXPECT_EQ(udb.T()->CheckUser(hBob, "Auditors"), OK);
    EXPECT_EQ(udb.File().find("ldap-ops"), std::string::npos);

    // Merging: missing names are appended, ten local groups at most; ten
    // external groups at most.
    MSTR mstrAudit = MSTR_View("ldap-audit");
    MSTR amstrLocal[11] = {};
    MSTR* apmstrLocal[11] = {};
    std::vector<std::string> localNames;
    for (int i = 0; i < 11; ++i) {
        localNames.push_back("L" + std::to_string(i));
    }
    for (int i = 0; i < 11; ++i) {
        amstrLocal[i] = MSTR_View(localNames[i].c_str());
        apmstrLocal[i] = &amstrLocal[i];
    }
    const GroupMapEntry merge = {&mstrAudit, 2, apmstrLocal};
    ASSERT_EQ(udb.T()->AddMappedGroups(hAdmin, 1, &merge), OK) << udb.Core().TraceText();
    ASSERT_EQ(udb.T()->GetMappedGroups(hAdmin, "ldap-audit", &unCount, &aGroups), OK);
    ASSERT_EQ(aGroups[0].unMapCount, 3u);
    EXPECT_EQ(Text(aGroups[0].apmstrLocalGroups[2]), "L1");
    udb.T()->FreeGroupMappings(&unCount, &aGroups);
    MSTR mstrWide = MSTR_View("ldap-wide");
    const GroupMapEntry tooWide = {&mstrWide, 11, apmstrLocal};
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->AddMappedGroups(hAdmin, 1, &tooWide))) << "the next read of the file would fail";
    EXPECT_EQ(udb.File().find("ldap-wide"), std::string::npos);

    // A write that fails half-way leaves nothing of itself in the document.
    MSTR mstrBell = MSTR_View("bell\x07");
    MSTR* apmstrBell[] = {&mstrBell};
    const GroupMapEntry bad = {&mstrAudit, 1, apmstrBell};
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->AddMappedGroups(hAdmin, 1, &bad)));
    ASSERT_EQ(udb.T()->PersistUserDataBase(), OK);
    EXPECT_EQ(udb.File().find("__TEMP_NODE__"), std::string::npos) << udb.File();
    EXPECT_NE(udb.File().find("ldap-audit"), std::string::npos);

    std::vector<std::string> externalNames;
    std::vector<MSTR> amstrExternal(10);
    std::vector<GroupMapEntry> aMore(10);
    for (int i = 0; i < 10; ++i) {
        externalNames.push_back("ext" + std::to_string(i));
    }
    for (int i = 0; i < 10; ++i) {
        amstrExternal[i] = MSTR_View(externalNames[i].c_str());
        aMore[i] = GroupMapEntry{&amstrExternal[i], 1, apmstrLocal};
    }
    EXPECT_TRUE(HRLN_IS_ERROR(udb.T()->AddMappedGroups(hAdmin, 10, aMore.data()))) << "eleven in all";
    ASSERT_EQ(udb.T()->AddMappedGroups(hAdmin, 9, aMore.data()), OK);
    ASSERT_EQ(udb.T()->ReloadUserDataBase(), OK) << udb.Core().TraceText();
    ASSERT_EQ(udb.T()->GetMappedGroups(udb.System(), nullptr, &unCount, &aGroups), OK);
    EXPECT_EQ(unCount, 10u);
    udb.T()->FreeGroupMappings(&unCount, &aGroups);
}

// The file reader takes a mapping of ten external groups, not eleven.
TEST(Privileges, MappingLimitsOfTheFile)
{
    for (const int nGroups : {10, 11}) {
        std::string file = "<USERDATABASE><USER NAME=\"Anonymous\"/><GROUPMAPPING>";
        for (int i = 0; i < nGroups; ++i) {
            file += "<EXTERNAL_GROUP NAME=\"e" + std::to_string(i) + "\"><GROUP NAME=\"g\"/></EXTERNAL_GROUP>";
        }
        Udb udb(file + "</GROUPMAPPING></USERDATABASE>");
        EXPECT_EQ(udb.T() != nullptr, nGroups == 10) << nGroups << udb.Core().TraceText();
    }
    Udb udb("<USERDATABASE><USER NAME=\"Anonymous\"/><GROUPMAPPING><EXTERNAL_GROUP NAME=\"e\"><GROUP NAME=\"g\"/><GROUP NAME=\"g\"/>"
            "</EXTERNAL_GROUP></GROUPMAPPING></USERDATABASE>");
    EXPECT_EQ(udb.T(), nullptr);
    EXPECT_TRUE(udb.Core().TraceContains("Group already set for this mapping.")) << udb.Core().TraceText();
}

}  // namespace
