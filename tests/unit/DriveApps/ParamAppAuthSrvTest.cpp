// The user parameter lists service over index.xml fixtures on a simulated
// controller's drive: the rights of the roles, the list file check, and the
// list operations (create, delete, rename, move, rights, the visible lists).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TestCore.h"
#include "backend/Drv/Services/ParamAppAuthSrv/ParamAppAuthSrv.h"
#include "backend/Drv/Services/ParamAppAuthSrv/ParamListRules.h"
#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/JSON/tool/JsonToolCore.h"
#include "host/inproc/SimInProcess.h"

namespace {

// LIMIT and BAD_NAME have the same value, so an expected code alone cannot tell a full index from
// a refused name. The test of the limit therefore also compares the index file before and after.
constexpr HRESULT32 OK = 0x00000115;
constexpr HRESULT32 REFUSED = 0xD3F10115;
constexpr HRESULT32 NOT_FOUND = 0xD4810115;
constexpr HRESULT32 EMPTY = 0xE6820115;
constexpr HRESULT32 LIMIT = 0xD3C10115;
constexpr HRESULT32 EXISTS = 0xE6810115;
constexpr HRESULT32 POSITION = 0xE6830115;
constexpr HRESULT32 NO_ROLE = 0xE6B20115;
constexpr HRESULT32 BAD_NAME = 0xD3C10115;

// PREFIX is a leading part of the administrator's name, LOWER differs from QUORVANT only in case,
// and EMPTY_NAME has a name of length zero. That is a different case from a handle missing in
// kUsers, such as 0x99, for which the name lookup itself fails.
enum User : HRLN_USER_HANDLE { ADMIN = 1, QUORVANT, PREFIX, LOWER, ANONYMOUS, GUEST, EMPTY_NAME };
const std::map<HRLN_USER_HANDLE, std::string> kUsers = {
    {ADMIN, "Administrator"}, {QUORVANT, "QUORVANT"}, {PREFIX, "Admin"},   {LOWER, "quorvant"},
    {ANONYMOUS, "Anonymous"}, {GUEST, "Guest"},       {EMPTY_NAME, ""},
};

// The view points into kUsers, which lives as long as the program, so the name stays valid after
// the call. An unknown handle leaves the output untouched and returns an error.
HRESULT32 StandInGetUserName(HRLN_USER_HANDLE a_hUser, MSTR* a_pmstrName, uintptr_t)
{
    const auto it = kUsers.find(a_hUser);
    if (it == kUsers.end()) {
        return 0xD3F20000;
    }
    *a_pmstrName = MSTR_View(it->second.c_str(), static_cast<uint32_t>(it->second.size()));
    return 0;
}

// The registered tables are members of ListsCore, so there is nothing to release here.
HRESULT32 StandInCleanup(uint32_t, uint32_t)
{
    return 0x60450000;
}

// What the request block was answered with.
struct Answer {
    std::string status;
    std::string type;
    std::string body;
};
Answer g_answer;
const HRLN_XML_IF* g_pXml = nullptr;

// The sheet's text comes through a buffer of 64 bytes while the answers are longer, so the pieces
// have to be appended, not assigned.
HRESULT32 CollectText(char* a_strBuffer, uint32_t a_unLength, uint32_t, void* a_pCookie)
{
    static_cast<std::string*>(a_pCookie)->append(a_strBuffer, a_unLength);
    return 0;
}

// Turns the sheet back into text for comparison and then takes over the server's duties: it
// deletes the sheet and clears the caller's pointer to the request.
HRESULT32 StandInSendResponse(ECB** a_ppECB, uint32_t a_unType, HRLN_HTSRV_SEND_OPTIONS* a_pOptions, void* a_pvBody,
                              HRLN_HTSRV_PFN_SEND_COMPLETE, void*)
{
    EXPECT_EQ(a_unType, HRLN_HTSRV_E_ResponseType_XML);
    auto sht = static_cast<HRLN_XML_SHEET>(a_pvBody);
    char strBuffer[64];
    uint32_t unBuffer = sizeof(strBuffer);
    // Status and type are fixed here rather than read from the options, so for an answer sent as a
    // sheet they only show that it came this way.
    g_answer = {"200 OK", "text/xml", ""};
    // If the text has no root element, find returns npos, the loop does not run and the body stays
    // empty, which then fails the comparison in the test.
    std::string text;
    g_pXml->GetXMLTextAsync(sht, strBuffer, &unBuffer, 0, CollectText, &text);
    // The elements alone, without the declaration and line ends.
    for (size_t i = text.find("<root>"); i != std::string::npos && i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            g_answer.body += text[i];
        }
    }
    // This flag passes the sheet to the receiver, which is why it is deleted below. If the service
    // did not set it, the sheet would still be the service's own.
    EXPECT_TRUE(a_pOptions != nullptr && (a_pOptions->unFlags & HRLN_HTSRV_SEND_FREE_PAYLOAD) != 0);
    g_pXml->DeleteSheet(sht);
    *a_ppECB = nullptr;
    return 0;
}

HRESULT32 StandInEcbSend(ECB** a_ppECB, HRLN_STRARG a_strBody, HRLN_STRARG a_strStatus, HRLN_STRARG a_strType, HRLN_STRARG,
                         HRLN_STRARG)
{
    // The body is copied by its length, whereas status and type are read up to their terminating
    // zero.
    g_answer = {MSTR_Raw(a_strStatus), MSTR_Raw(a_strType), std::string(MSTR_Raw(a_strBody), MSTR_Len(a_strBody))};
    *a_ppECB = nullptr;
    return 0;
}

// The service on a simulated controller: its files on drive C:, the XML and
// JSON services started on lookup, stand-ins for the user names and the answer.
struct ListsCore {
    // Members are built in this order and destroyed in reverse, so the simulated drive is there
    // before the core starts and outlasts it.
    SimInProcess sim;
    TestCore core;
    HRLN_AUTHENTICATION_IF auth{};
    HRLN_HTTPSERVICE_IF http{};
    const PARAMAPPAUTH_IF* lists = nullptr;
    const HRLN_JSON_IF* json = nullptr;

    ListsCore()
    {
        auth.unSize = sizeof(auth);
        auth.GetUserName = StandInGetUserName;
        http.unSize = sizeof(http);
        http.SendResponse = StandInSendResponse;
        EXPECT_FALSE(HRLN_IS_ERROR(JsonTool_RegisterServices(core.Mcb(), true)));
        EXPECT_FALSE(HRLN_IS_ERROR(core.Mcb()->RegisterService("Authentication", &auth, StandInCleanup, 0)));
        EXPECT_FALSE(HRLN_IS_ERROR(core.Mcb()->RegisterService("HTTPService", &http, StandInCleanup, 0)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_InitializeParamAppAuthSrv("ParamAppAuthSrv", core.Mcb(), 0, nullptr))) << core.TraceText();
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(core.Mcb(), "ParamAppAuthSrv", &lists)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(core.Mcb(), "XML", &g_pXml)));
        EXPECT_FALSE(HRLN_IS_ERROR(HRLN_LookUp(core.Mcb(), "HRLN_JSON", &json)));
    }
    ~ListsCore()
    {
        // The interfaces go back in the reverse order of their lookup. This body runs before the
        // members are destroyed, so the core is still alive for the calls.
        HRLN_Free(core.Mcb(), "HRLN_JSON", &json);
        HRLN_Free(core.Mcb(), "XML", &g_pXml);
        HRLN_Free(core.Mcb(), "ParamAppAuthSrv", &lists);
    }

    std::filesystem::path Path(const std::string& a_name) { return sim.hostPath("C:/KORVANE/QUORVANT/WEBAPP/USER_LISTS/" + a_name); }
    void Put(const std::string& a_name, const std::string& a_text)
    {
        // An output stream does not create directories, so the folder must exist first. Binary
        // mode keeps the line ends as given on every host.
        std::filesystem::create_directories(Path(a_name).parent_path());
        std::ofstream(Path(a_name), std::ios::binary) << a_text;
    }
    std::string Read(const std::string& a_name)
    {
        // A missing file reads as an empty string, not as a failure.
        std::ifstream in(Path(a_name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The lists of the index as "location rights owner admin quorvant" in document order.
    std::vector<std::string> Index()
    {
        std::vector<std::string> rows;
        HRLN_XML_SHEET sht = nullptr;
        const std::string text = Read("index.xml");
        EXPECT_FALSE(HRLN_IS_ERROR(g_pXml->CreateSheet(text.c_str(), 0, 0, &sht, nullptr))) << text;
        HRLN_XML_NODE nde = nullptr;
        // This fetches the first child element, notag, and the loop steps to the next sibling
        // before it reads anything. The first element is thus passed over: for kIndex, five
        // children give four rows.
        g_pXml->GetNode(g_pXml->GetRootNode(sht), HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_ELEMENT, &nde);
        while (nde != nullptr && HRLN_IS_SUCCESS(g_pXml->GetNode(nde, HRLN_XML_NAV_NEXT_SIBLING, HRLN_XML_KIND_ELEMENT, &nde)) &&
               nde != nullptr) {
            std::string row;
            for (const char* strName : {"location", "rights", "owner", "position_admin", "position_quorvant"}) {
                // An attribute without text adds just its separating blank, so an empty owner
                // would show up as two blanks in a row.
                MSTR mstr = MSTR_EMPTY_VIEW();
                g_pXml->QueryAttributeByName(nde, strName, 1, &mstr);
                row += (row.empty() ? "" : " ") + std::string(mstr.strContent ? mstr.strContent : "", mstr.unLength);
            }
            rows.push_back(row);
        }
        g_pXml->DeleteSheet(sht);
        return rows;
    }
    ECB* Request(HRLN_USER_HANDLE a_hUser)
    {
        // One block serves all requests and is reset on each call, so a pointer from an earlier
        // call now describes the newest user. Make a fresh request for each service call.
        ecb = ECB{};
        ecb.hUser = a_hUser;
        ecb.HTTP_SendResponse = StandInEcbSend;
        return &ecb;
    }
    ECB ecb{};
};

// The owner is "x" throughout, which matches no user, so results on these entries cannot come from
// owning the list.
std::string Entry(const std::string& a_list, const std::string& a_location, const std::string& a_rights, const std::string& a_admin,
                  const std::string& a_quorvant)
{
    return "  <index name=\"" + a_list + "\" location=\"" + a_location + "\" rights=\"" + a_rights + "\" owner=\"x\" position_admin=\"" +
           a_admin + "\" position_quorvant=\"" + a_quorvant + "\"/>\n";
}

// The low four bits of the rights are the drive user's, the high four the administrator's. 244 is
// 0xF4, read only for the drive user; 245 is 0xF5, change and read; 247 is 0xF7, write as well;
// 240 is 0xF0, nothing. The hidden list therefore has no place in the drive user's order and
// carries NOT_RELEVANT there.
const std::string kIndex = "<root>\n  <notag/>\n" + Entry("ADMIN_Setup", "ADMIN_Setup.PPP", "244", "1", "1") +
                           Entry("QUORV_Motor", "QUORV_Motor.PPP", "245", "2", "2") +
                           Entry("QUORV_Drive", "QUORV_Drive.PPP", "247", "3", "3") +
                           Entry("ADMIN_Hidden", "ADMIN_Hidden.PPP", "240", "4", "NOT_RELEVANT") + "</root>\n";

TEST(ParamAppAuthSrv, RightsOfWholeRoleNamesOnly)
{
    ListsCore lc;
    lc.Put("index.xml", kIndex);
    struct Case {
        HRLN_USER_HANDLE user;
        const char* file;
        uint32_t bit;
        HRESULT32 expected;
    };
    // Bit 0 is change, bit 1 write and bit 2 read. For 245 the low bits are 0101, so write is
    // refused; for 247 they are 0111, so it is granted. Bit 4 of 247 is set too, but it belongs to
    // the administrator's half: asking for it must be refused, or the drive user would borrow a
    // right from there.
    const Case cases[] = {
        {QUORVANT, "QUORV_Motor.PPP", 1, REFUSED},  // 245: change and read, no write
        {QUORVANT, "QUORV_Motor.PPP", 0, OK},
        {QUORVANT, "QUORV_Drive.PPP", 1, OK},
        {LOWER, "QUORV_Drive.PPP", 1, OK},          // case does not matter
        {ADMIN, "ADMIN_Setup.PPP", 1, OK},
        {ADMIN, "ADMIN_Hidden.PPP", 1, OK},
        {QUORVANT, "ADMIN_Hidden.PPP", 2, REFUSED},
        {PREFIX, "ADMIN_Setup.PPP", 1, REFUSED},    // a part of "Administrator" is no role
        {EMPTY_NAME, "ADMIN_Setup.PPP", 1, REFUSED},
        {GUEST, "QUORV_Drive.PPP", 2, REFUSED},
        {ANONYMOUS, "QUORV_Drive.PPP", 2, REFUSED},
        {0x99, "QUORV_Drive.PPP", 2, EMPTY},        // no user name
        {ADMIN, "QUORV_drive.PPP", 1, NOT_FOUND},   // locations compare exactly
        {ADMIN, "Other.PPP", 1, NOT_FOUND},
        {QUORVANT, "QUORV_Drive.PPP", 4, REFUSED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lc.lists->CheckRights(lc.Request(c.user), c.file, c.bit), c.expected) << c.user << " " << c.file << " " << c.bit;
    }
    // Without an index no list is known, so even the administrator gets the code for an unknown
    // list.
    std::filesystem::remove(lc.Path("index.xml"));
    EXPECT_EQ(lc.lists->CheckRights(lc.Request(ADMIN), "ADMIN_Setup.PPP", 1), NOT_FOUND);
}

TEST(ParamAppAuthSrv, ListFileEntriesByNumberIndexAndDriveObject)
{
    ListsCore lc;
    // The first object holds the column titles, not a parameter. That is why a file with nothing
    // else counts as empty below.
    const std::string header = R"({"1": "DO","2": "Parameter","3": "Unit"})";
    // The entries differ on purpose: the drive object is a text in the first, a number in the
    // second and absent in the third.
    const std::string file = "[" + header + R"(,{"1": "1","2": "p2000","3": "rpm"},{"1": 2,"2": "p5308:3","3": ""},)" +
                             R"({"2": "r1082:x"}])";
    struct Case {
        std::string text;
        uint16_t param;
        const char* index;
        uint32_t driveObject;
        HRESULT32 expected;
    };
    const Case cases[] = {
        {file, 2000, "0", PARAMLIST_ANY_DO, OK},
        {file, 2000, "00", PARAMLIST_ANY_DO, OK},
        {file, 2000, "1", PARAMLIST_ANY_DO, REFUSED},
        {file, 5308, "3", PARAMLIST_ANY_DO, OK},
        {file, 5308, "03", PARAMLIST_ANY_DO, REFUSED},
        {file, 1082, "X", PARAMLIST_ANY_DO, OK},  // an index text compares without case
        {file, 2001, "0", PARAMLIST_ANY_DO, REFUSED},
        {file, 2000, "0", 1, OK},
        {file, 2000, "0", 2, REFUSED},            // listed on drive object 1 only
        {file, 5308, "3", 2, OK},                 // a number as the drive object
        {file, 5308, "3", 0, REFUSED},
        {file, 1082, "x", 7, OK},                 // no drive object: any
        {"[" + header + "]", 2000, "0", PARAMLIST_ANY_DO, EMPTY},
        {"[]", 2000, "0", PARAMLIST_ANY_DO, EMPTY},
        {"not json", 2000, "0", PARAMLIST_ANY_DO, EMPTY},
        {"[" + header + R"(,{"2": "pxx"},{"2": "p2000"}])", 2000, "0", PARAMLIST_ANY_DO, REFUSED},  // an unreadable entry ends it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParamList_CheckFile(*lc.json, c.text.c_str(), static_cast<uint32_t>(c.text.size()), c.param, c.index, c.driveObject),
                  c.expected)
            << c.text << " " << c.param << ":" << c.index << " DO " << c.driveObject;
    }
    // The service's own check takes no drive object, so p5308:3 is accepted although it is listed
    // for drive object 2.
    EXPECT_EQ(lc.lists->CheckParListFile(file.c_str(), static_cast<uint32_t>(file.size()), 5308, "3"), OK);
    EXPECT_EQ(lc.lists->CheckParListFile(file.c_str(), static_cast<uint32_t>(file.size()), 2000, "1"), REFUSED);
}

TEST(ParamAppAuthSrv, CreateDeleteAndRenameLists)
{
    ListsCore lc;
    // No index was put on the drive, so the first new list also has to bring the index and its
    // folder into being.
    EXPECT_EQ(lc.lists->AddList(lc.Request(QUORVANT), "Motor", 5), OK) << lc.core.TraceText();
    // The creator decides the prefix and the rights: a drive user's list starts with 245, an
    // administrator's with 244. Both roles may read either one, so the list gets a place in both
    // orders.
    EXPECT_EQ(lc.Index(), std::vector<std::string>{"QUORV_Motor.PPP 245 QUORVANT 1 1"});
    EXPECT_EQ(lc.Read("QUORV_Motor.PPP"), R"([{"1": "DO","2": "Parameter","3": "Unit"}])");
    EXPECT_EQ(lc.lists->AddList(lc.Request(ADMIN), "mOTOR", 5), EXISTS);  // the owner prefix and case do not count
    EXPECT_EQ(lc.lists->AddList(lc.Request(ADMIN), "Setup_xyz", 5), OK);  // the given length cuts the name
    EXPECT_EQ(lc.lists->AddList(lc.Request(PREFIX), "Other", 5), NO_ROLE);
    EXPECT_EQ(lc.lists->AddList(lc.Request(ADMIN), "../x", 4), BAD_NAME);
    EXPECT_EQ(lc.lists->AddList(lc.Request(ADMIN), "a b", 3), BAD_NAME);
    EXPECT_EQ(lc.Index(), (std::vector<std::string>{"QUORV_Motor.PPP 245 QUORVANT 1 1", "ADMIN_Setup.PPP 244 Administrator 2 2"}));
    EXPECT_FALSE(std::filesystem::exists(lc.Path("x.PPP")));

    // Two lists exist already and this adds L2 to L19, eighteen more, which makes twenty. L20
    // would be the twenty-first and is refused.
    for (int i = 2; i < 20; ++i) {
        const std::string name = "L" + std::to_string(i);
        ASSERT_EQ(lc.lists->AddList(lc.Request(ADMIN), name.c_str(), static_cast<uint32_t>(name.size())), OK);
    }
    const std::string before = lc.Read("index.xml");
    EXPECT_EQ(lc.lists->AddList(lc.Request(ADMIN), "L20", 3), LIMIT);
    EXPECT_EQ(lc.Read("index.xml"), before);

    // The drive user deletes its own list; the others close the gap.
    EXPECT_EQ(lc.lists->DeleteList(lc.Request(QUORVANT), "ADMIN_Setup.PPP"), REFUSED);
    // At 245 the creator has change but not write, and that is enough to delete the list.
    EXPECT_EQ(lc.lists->DeleteList(lc.Request(QUORVANT), "QUORV_Motor.PPP"), OK);
    EXPECT_FALSE(std::filesystem::exists(lc.Path("QUORV_Motor.PPP")));
    std::vector<std::string> rows = lc.Index();
    // Twenty lists less one. The count is asserted because the rows are indexed next. ADMIN_Setup
    // moves from place 2 to 1 and ADMIN_L19 from 20 to 19, in both orders.
    ASSERT_EQ(rows.size(), 19u);
    EXPECT_EQ(rows[0], "ADMIN_Setup.PPP 244 Administrator 1 1");
    EXPECT_EQ(rows[18], "ADMIN_L19.PPP 244 Administrator 19 19");
    EXPECT_EQ(lc.lists->DeleteList(lc.Request(ADMIN), "../index.xml"), BAD_NAME);

    // A target name already in use has its own code here, different from EXISTS, which AddList
    // returns.
    EXPECT_EQ(lc.lists->RenameList(lc.Request(ADMIN), "ADMIN_Setup.PPP", "ADMIN_L2.PPP"), 0xE6900115);
    EXPECT_EQ(lc.lists->RenameList(lc.Request(ADMIN), "ADMIN_Setup.PPP", "../../x.PPP"), BAD_NAME);
    // A rename must change the index entry and the file together, while rights, owner and both
    // places stay.
    EXPECT_EQ(lc.lists->RenameList(lc.Request(ADMIN), "ADMIN_Setup.PPP", "ADMIN_Start.PPP"), OK);
    EXPECT_EQ(lc.Index()[0], "ADMIN_Start.PPP 244 Administrator 1 1");
    EXPECT_TRUE(std::filesystem::exists(lc.Path("ADMIN_Start.PPP")));
    EXPECT_FALSE(std::filesystem::exists(lc.Path("ADMIN_Setup.PPP")));
}

TEST(ParamAppAuthSrv, OrdersRightsAndTheVisibleLists)
{
    ListsCore lc;
    lc.Put("index.xml", kIndex);
    // Reads the index file anew on each call, so the checks see what was stored.
    const auto rows = [&] { return lc.Index(); };

    EXPECT_EQ(lc.lists->PositionList(lc.Request(ADMIN), "QUORV_Drive.PPP", "0"), POSITION);
    EXPECT_EQ(lc.lists->PositionList(lc.Request(ADMIN), "QUORV_Drive.PPP", "21"), POSITION);
    EXPECT_EQ(lc.lists->PositionList(lc.Request(ADMIN), "QUORV_Drive.PPP", "5"), POSITION);  // behind the last list
    EXPECT_EQ(lc.lists->PositionList(lc.Request(GUEST), "QUORV_Drive.PPP", "1"), NO_ROLE);
    // Moving the list from 3 to 1 pushes the two before it back by one, 1 to 2 and 2 to 3, and
    // leaves place 4 alone. The drive user's order is untouched.
    EXPECT_EQ(lc.lists->PositionList(lc.Request(ADMIN), "QUORV_Drive.PPP", "1"), OK);
    EXPECT_EQ(rows(), (std::vector<std::string>{"ADMIN_Setup.PPP 244 x 2 1", "QUORV_Motor.PPP 245 x 3 2",
                                                "QUORV_Drive.PPP 247 x 1 3", "ADMIN_Hidden.PPP 240 x 4 NOT_RELEVANT"}));
    // The drive user may order a list he can only read. ADMIN_Setup goes from 1 to 2 and
    // QUORV_Motor takes place 1, in his order alone.
    EXPECT_EQ(lc.lists->PositionList(lc.Request(QUORVANT), "ADMIN_Setup.PPP", "2"), OK);
    EXPECT_EQ(rows()[0], "ADMIN_Setup.PPP 244 x 2 2");
    EXPECT_EQ(rows()[1], "QUORV_Motor.PPP 245 x 3 1");

    // The drive user cannot add rights; the administrator always keeps reading.
    EXPECT_EQ(lc.lists->ModifyList(lc.Request(QUORVANT), "QUORV_Motor.PPP", 0xFF), OK);
    EXPECT_EQ(rows()[1], "QUORV_Motor.PPP 245 x 3 1");
    EXPECT_EQ(lc.lists->ModifyList(lc.Request(ANONYMOUS), "QUORV_Motor.PPP", 0xFF), OK);
    EXPECT_EQ(rows()[1], "QUORV_Motor.PPP 245 x 3 1");
    // Taking the read right away leaves the drive user's order; giving it back puts the list last.
    EXPECT_EQ(lc.lists->ModifyList(lc.Request(ADMIN), "QUORV_Motor.PPP", 0xF1), OK);
    EXPECT_EQ(rows(), (std::vector<std::string>{"ADMIN_Setup.PPP 244 x 2 1", "QUORV_Motor.PPP 241 x 3 NOT_RELEVANT",
                                                "QUORV_Drive.PPP 247 x 1 2", "ADMIN_Hidden.PPP 240 x 4 NOT_RELEVANT"}));
    // 0x87 lacks the administrator's read bit, 0x40. It is put back, so the stored value is 0xC7,
    // which is 199. The drive user can read again, and two lists are in his order, so this one
    // becomes third.
    EXPECT_EQ(lc.lists->ModifyList(lc.Request(ADMIN), "QUORV_Motor.PPP", 0x87), OK);
    EXPECT_EQ(rows()[1], "QUORV_Motor.PPP 199 x 3 3");
    EXPECT_EQ(lc.lists->ModifyList(lc.Request(ADMIN), "None.PPP", 0x87), NOT_FOUND);

    // The drive user sees its readable lists in its order, the administrator all in his.
    EXPECT_EQ(lc.lists->GetList(lc.Request(QUORVANT)), OK);
    EXPECT_EQ(g_answer.type, "text/xml");
    // The entries follow the drive user's places 1, 2 and 3, not the order in the file, and the
    // position attributes are left out of the answer.
    EXPECT_EQ(g_answer.body, "<root><notag/><index name=\"ADMIN_Setup\" location=\"ADMIN_Setup.PPP\" rights=\"244\" owner=\"x\"/>"
                             "<index name=\"QUORV_Drive\" location=\"QUORV_Drive.PPP\" rights=\"247\" owner=\"x\"/>"
                             "<index name=\"QUORV_Motor\" location=\"QUORV_Motor.PPP\" rights=\"199\" owner=\"x\"/></root>");
    EXPECT_EQ(lc.lists->GetList(lc.Request(ADMIN)), OK);
    // The search text spans the end of one entry and the start of the next, so it proves that
    // QUORV_Drive comes directly before ADMIN_Setup, as places 1 and 2 demand.
    EXPECT_NE(g_answer.body.find("QUORV_Drive.PPP\" rights=\"247\" owner=\"x\"/><index name=\"ADMIN_Setup\""), std::string::npos);
    EXPECT_NE(g_answer.body.find("ADMIN_Hidden"), std::string::npos);
    // Users without list rights get an empty list with a success code, not an error.
    for (HRLN_USER_HANDLE user : {ANONYMOUS, GUEST, PREFIX}) {
        EXPECT_EQ(lc.lists->GetList(lc.Request(user)), OK);
        EXPECT_EQ(g_answer.body, "<root><notag/></root>") << user;
    }
    std::filesystem::remove(lc.Path("index.xml"));
    EXPECT_EQ(lc.lists->GetList(lc.Request(ADMIN)), OK);
    EXPECT_EQ(g_answer.status + " " + g_answer.type + " " + g_answer.body, "200 OK text/xml <root><notag/></root>");
}

}  // namespace
