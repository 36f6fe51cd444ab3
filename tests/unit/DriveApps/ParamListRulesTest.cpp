// Who holds which right on a user parameter list, which file names reach a
// path, and which list entries name a parameter and index.
#include <gtest/gtest.h>

#include <string>

#include "backend/Drv/Services/ParamAppAuthSrv/ParamListRules.h"

namespace {

TEST(ParamListRules, RolesAreWholeNamesWithoutRegardToCase)
{
    EXPECT_EQ(ParamList_RoleOf("Administrator"), PARAMLIST_ROLE_ADMIN);
    EXPECT_EQ(ParamList_RoleOf("administrator"), PARAMLIST_ROLE_ADMIN);
    EXPECT_EQ(ParamList_RoleOf("QUORVANT"), PARAMLIST_ROLE_DRIVE_USER);
    EXPECT_EQ(ParamList_RoleOf("Anonymous"), PARAMLIST_ROLE_ANONYMOUS);
    // A leading part of a role name is no role (it used to count as one).
    for (const char* name : {"", "A", "Admin", "QUORV", "Administrators", "Administrator ", "anon"}) {
        EXPECT_EQ(ParamList_RoleOf(name), PARAMLIST_ROLE_NONE) << '"' << name << '"';
    }
}

TEST(ParamListRules, RightsOfTheMasksThatListsGet)
{
    struct Case {
        int32_t mask;
        ParamListRole role;
        uint32_t bit;
        bool granted;
    };
    // The administrator's rights sit four bits above the drive user's. With 244, 0xF4, his write
    // right is bit 5, which is set; with 15, 0x0F, it is clear. A mask of -1 has all bits set, so
    // its three refusals come from the role or from a bit number beyond the rights, not from the
    // mask.
    const Case cases[] = {
        {245, PARAMLIST_ROLE_DRIVE_USER, 0, true},   // change
        {245, PARAMLIST_ROLE_DRIVE_USER, 1, false},  // write, until the administrator adds it
        {245, PARAMLIST_ROLE_DRIVE_USER, 2, true},   // read
        {244, PARAMLIST_ROLE_DRIVE_USER, 0, false},
        {244, PARAMLIST_ROLE_ADMIN, 1, true},
        {15, PARAMLIST_ROLE_ADMIN, 1, false},
        {247, PARAMLIST_ROLE_DRIVE_USER, 1, true},
        {-1, PARAMLIST_ROLE_ANONYMOUS, 1, false},
        {-1, PARAMLIST_ROLE_NONE, 2, false},
        {-1, PARAMLIST_ROLE_ADMIN, 4, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParamList_HasRight(c.mask, c.role, c.bit), c.granted) << c.mask << ' ' << int{c.role} << ' ' << c.bit;
    }
}

TEST(ParamListRules, FileNamesAreLettersDigitsAndUnderscoreWithTheExtension)
{
    for (const char* name : {"QUORV_Motor.PPP", "ADMIN_1.PPP", "_.PPP"}) {
        EXPECT_TRUE(ParamList_IsFileName(name)) << name;
    }
    for (const char* name : {".PPP", "QUORV_Motor", "QUORV_Motor.ppp", "../index.xml", "..\\x.PPP", "a/b.PPP",
                             "a b.PPP", "a.PPP.PPP", "QUORV_Motor.PPP "}) {
        EXPECT_FALSE(ParamList_IsFileName(name)) << name;
    }
    // The explicit length keeps the zero character inside the name. Without it the string would
    // end after "a", and the embedded zero would go untested.
    EXPECT_FALSE(ParamList_IsFileName(std::string("a\0.PPP", 6)));
}

TEST(ParamListRules, EntriesMatchTheirNumberAndIndex)
{
    struct Case {
        const char* entry;
        const char* index;
        bool match;
    };
    // An entry without a colon stands for index 0, and a request made of zeros alone, "0" or "00",
    // matches it. An index after the colon is compared as text, so "03" is not "3", while "ABC"
    // fits "abc". The parameter number must be equal as a whole: neither p200 nor p20000 is 2000.
    const Case cases[] = {
        {"p2000", "0", true}, {"p2000", "00", true}, {"p2000", "1", false}, {"p2000", "", false},
        {"p2000:3", "3", true}, {"p2000:3", "03", false}, {"p2000:3", "0", false}, {"r2000:abc", "ABC", true},
        {"p20000", "0", false}, {"p200", "0", false}, {"p", "0", false}, {"px", "0", false}, {"p99999999", "0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParamList_EntryMatches(c.entry, 2000, c.index), c.match) << c.entry << " / " << c.index;
    }
}

TEST(ParamListRules, DriveObjectOfAnEntry)
{
    EXPECT_EQ(ParamList_EntryDo("1"), 1u);
    EXPECT_EQ(ParamList_EntryDo("12"), 12u);
    EXPECT_EQ(ParamList_EntryDo(""), 0u);
    EXPECT_EQ(ParamList_EntryDo("DO"), 0u);
    // Digits followed by anything else count as unreadable and give 0, not the leading 1.
    EXPECT_EQ(ParamList_EntryDo("1a"), 0u);
}

}  // namespace
