// The header rules of a user-defined parameter list: the characters and lengths
// of its name and comment.
#include <gtest/gtest.h>

#include <string>

#include "backend/Drv/Apps/DrvParameterApp/DrvParameterApp.h"

namespace {

constexpr HRESULT32 OK = 0x00000115;
constexpr HRESULT32 INVALID = 0xD3C70115;

TEST(UserListHeader, NamesAndCommentsByCharacterAndLength)
{
    struct Case {
        std::string text;
        HRESULT32 name;
        HRESULT32 comment;
    };
    const Case cases[] = {
        {"Motor_1", OK, OK},
        {"Motor 1", INVALID, OK},  // a blank only in comments
        {"", INVALID, OK},
        {std::string(26, 'a'), OK, OK},
        {std::string(27, 'a'), INVALID, OK},
        {std::string(200, 'Z'), INVALID, OK},
        {std::string(201, 'Z'), INVALID, INVALID},
        {"a-b", INVALID, INVALID},
        {"../x", INVALID, INVALID},
        {"\xc3\xa4", INVALID, INVALID},  // letters outside A-Z
        {std::string("a\0b", 3), INVALID, INVALID},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkListName(c.text), c.name) << c.text;
        EXPECT_EQ(checkComment(c.text), c.comment) << c.text;
    }
}

}  // namespace
