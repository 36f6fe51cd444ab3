/*
 * Checks the MSTR string functions through their result codes, the text they leave behind and the
 * trace messages they write. An MSTR is a counted string that either owns a block from one of the
 * create calls, which HRLN_MSTR_Free gives back, or is a view that shares a caller's characters.
 * Many functions also accept a plain C text in the same argument, so the tests pass views, owned
 * strings, plain texts and null pointers in turn. The fixture's core has to exist while the
 * functions run, as its trace is where the refusal messages are looked up. Result codes are
 * compared exactly, because a shortened or skipped operation reports something different from full
 * success.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HeapExhausted.h"
#include "TestCore.h"
#include "harlune/Core/HarluneCore/String.h"

namespace {

// Copies by count, so a view that has no terminator behind it is read correctly and embedded zeros
// would survive. Missing content gives an empty std::string, because constructing one from a null
// pointer is undefined.
std::string Text(const MSTR& a_m)
{
    return a_m.strContent ? std::string(a_m.strContent, a_m.unLength) : std::string();
}

// A writable view over a caller's buffer.
MSTR ViewOf(char* a_str, uint32_t a_unLength)
{
    // The view borrows a_str and copies nothing, so the buffer has to outlive the returned MSTR.
    // Changes made through the view show up in the caller's array, which several tests rely on.
    MSTR m{};
    HRLN_MSTR_SetStringFromBuffer(a_str, a_unLength, &m);
    return m;
}

class StringTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so a core is constructed before the
    // test body and destroyed after it. Trace checks therefore look at the core of the running
    // test.
    TestCore core{HRLN_LVL_DEBUG};
};

TEST_F(StringTest, ServiceRegisteredWithItsTable)
{
    const HRLN_STRING_IF* pString = nullptr;
    ASSERT_EQ(HRLN_LookUp(core.Mcb(), "String", &pString), 0x00000002u);
    // The lookup must hand out the very table the control block points to, not a second copy of
    // it.
    EXPECT_EQ(pString, core.Mcb()->pString);
    EXPECT_EQ(pString->unSize, sizeof(HRLN_STRING_IF));
    // The table is expected to be 57 pointers wide, 456 bytes where a pointer takes 8. Adding or
    // removing an entry changes the size that callers see in unSize, so this number has to be
    // changed deliberately along with it.
    EXPECT_EQ(sizeof(HRLN_STRING_IF), (55 + 2) * sizeof(void*));
    EXPECT_EQ(pString->Glob, &HRLN_MSTR_Glob);
    MSTR* pCopy = nullptr;
    ASSERT_EQ(pString->Copy("abc", &pCopy), 0x00000003u);
    EXPECT_EQ(pString->Strcmp(pCopy, "abc", HRLN_E_StringCompareMode_CaseSensitive), 0);
    EXPECT_EQ(pString->Free(&pCopy), 0x00000003u);
    EXPECT_EQ(HRLN_Free(core.Mcb(), "String", &pString), 0x00000002u);

    EXPECT_EQ(HRLN_String_Initialize("String", nullptr, 0), 0xE6830003u);
}

TEST_F(StringTest, MakeOwnedStrings)
{
    MSTR* p = nullptr;
    // Length zero still yields a real object with the MSTR marker and a terminator at index 0.
    // Free takes the address of the pointer and sets it to null, so p can be reused for the next
    // string.
    ASSERT_EQ(HRLN_MSTR_Create(0, &p), 0x00000003u);
    EXPECT_TRUE(HRLN_HasMstrMarker(p));
    EXPECT_EQ(p->unLength, 0u);
    EXPECT_EQ(p->byFlags, 0);
    EXPECT_EQ(p->strContent[0], '\0');
    EXPECT_EQ(HRLN_MSTR_Free(&p), 0x00000003u);
    EXPECT_EQ(p, nullptr);

    char* strContent = nullptr;
    // The length is 5 from the start although no character has been written yet. The caller is
    // expected to fill the block through the second pointer; index 5, one behind the counted
    // characters, already holds the terminator.
    ASSERT_EQ(HRLN_MSTR_CreatePresetString(5, &p, &strContent), 0x00000003u);
    EXPECT_EQ(p->unLength, 5u);
    EXPECT_EQ(strContent, p->strContent);
    EXPECT_EQ(strContent[0], '\0');
    EXPECT_EQ(strContent[5], '\0');
    HRLN_MSTR_Free(&p);

    ASSERT_EQ(HRLN_MSTR_CreateFromBuffer("hello", HRLN_LEN_NUL_TERMINATED, &p), 0x00000003u);
    EXPECT_EQ(Text(*p), "hello");
    EXPECT_EQ(p->strContent[5], '\0');
    HRLN_MSTR_Free(&p);
    // An explicit count wins over the terminator: 3 of the 5 characters are taken.
    // HRLN_LEN_NUL_TERMINATED above asks for the text to be measured instead.
    ASSERT_EQ(HRLN_MSTR_CreateFromBuffer("hello", 3, &p), 0x00000003u);
    EXPECT_EQ(Text(*p), "hel");
    HRLN_MSTR_Free(&p);

    // A non-null dummy address, so the null found afterwards proves that the failing call wrote to
    // the output. It must not be dereferenced.
    p = reinterpret_cast<MSTR*>(1);
    EXPECT_EQ(HRLN_MSTR_CreateFromBuffer(nullptr, 1, &p), 0xE6830003u);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(core.TraceContains("\"HRLN_MSTR_CreateFromBuffer\" BAILED OUT E6830003_err:  Null Parameter: a_strSource\n"));
    EXPECT_EQ(HRLN_MSTR_Create(1, nullptr), 0xE6830003u);
}

// A make that finds no memory keeps no partial block and leaves the caller's
// pointer as the operation promises.
TEST_F(StringTest, MakingWithoutMemory)
{
    // A recognisable dummy address tells an output that was left alone from one that was cleared.
    // HRLN_MSTR_Create leaves it alone on failure, while the preset, buffer and join calls set it
    // to null.
    MSTR* const untouched = reinterpret_cast<MSTR*>(0x10);
    MSTR* p = untouched;
    char* content = reinterpret_cast<char*>(0x10);
    MSTR* joined = untouched;
    const MSTR fields[] = {MSTR_View("a"), MSTR_View("b")};
    {
        // The shortage lasts as long as this object lives. The inner block ends before the trace
        // is searched, so those checks run with the heap working again.
        HeapExhausted full;
        EXPECT_EQ(HRLN_MSTR_Create(4, &p), 0xE6870003u);
        EXPECT_EQ(p, untouched);
        EXPECT_EQ(HRLN_MSTR_CreatePresetString(4, &p, &content), 0xE6870003u);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(content, nullptr);
        // The preset call has just cleared p. Without putting the dummy back, the null check after
        // the next call would pass even if that call wrote nothing.
        p = untouched;
        EXPECT_EQ(HRLN_MSTR_CreateFromBuffer("abc", 3, &p), 0xE6870003u);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(HRLN_MSTR_Copy("abc", &p), 0xE6870003u);
        EXPECT_EQ(HRLN_MSTR_Join(fields, 2, nullptr, &joined), 0xE6870003u);
        EXPECT_EQ(joined, nullptr);
        // Starts at a non-zero value so that the zero expected below shows Split has reset the
        // count on failure.
        uint32_t count = 7;
        MSTR* split = nullptr;
        EXPECT_EQ(HRLN_MSTR_Split("a b", nullptr, &count, &split), 0xE6870003u);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_TRUE(core.TraceContains("\"HRLN_MSTR_Create\" BAILED OUT E6870003_err:  Memory Error:pString\n"));
    EXPECT_TRUE(core.TraceContains(" Memory Error:amstrResults\n"));
    // A size that does not fit 32 bits is a memory error too, not a short block.
    EXPECT_EQ(HRLN_MSTR_Create(0xFFFFFFF0u, &p), 0xE6870003u);
}

TEST_F(StringTest, CopyAndFree)
{
    MSTR* p = nullptr;
    // The null string is a valid MSTR that stands for no text, which differs from a null pointer
    // and from an empty string. Copying it creates no object and reports a code of its own.
    const MSTR nullString = MSTR_NULL_STRING();
    EXPECT_EQ(HRLN_MSTR_Copy(&nullString, &p), 0x60630003u);
    EXPECT_EQ(p, nullptr);

    const MSTR view = MSTR_View("abcdef", 3);
    ASSERT_EQ(HRLN_MSTR_Copy(&view, &p), 0x00000003u);
    EXPECT_EQ(Text(*p), "abc");
    EXPECT_EQ(p->byFlags, 0);  // a copy is writable even of a read-only view
    HRLN_MSTR_Free(&p);

    // A text is never freed, but the caller's pointer is cleared.
    char text[] = "plain";
    // A char array disguised as an MSTR*, as happens when a C text travels through an MSTR
    // parameter. Free has to recognise it and keep its hands off, because this array lives on the
    // stack.
    MSTR* pText = reinterpret_cast<MSTR*>(text);
    EXPECT_EQ(HRLN_MSTR_Free(&pText), 0x60630003u);
    EXPECT_EQ(pText, nullptr);
    EXPECT_TRUE(core.TraceContains("HRLN_MSTR_Free: Refusing to free a C string\n"));
    EXPECT_STREQ(text, "plain");

    // Cleared so that the emptiness check covers just the next call. Freeing a null pointer
    // returns an error code but writes no trace line.
    core.ClearTrace();
    MSTR* pNone = nullptr;
    EXPECT_EQ(HRLN_MSTR_Free(&pNone), 0xE6830003u);
    EXPECT_TRUE(core.TraceLines().empty());
}

TEST_F(StringTest, ViewsShareCharacters)
{
    char text[] = "abcdef";
    // The same v is refilled three times, and its flags go from 0 to read-only to null. Each call
    // replaces the flags rather than adding to them. A null buffer gives the null string even
    // though a length of 2 was passed.
    MSTR v{};
    EXPECT_EQ(HRLN_MSTR_SetStringFromBuffer(text, HRLN_LEN_NUL_TERMINATED, &v), 0x00000003u);
    EXPECT_EQ(v.strContent, text);
    EXPECT_EQ(v.unLength, 6u);
    EXPECT_EQ(v.byFlags, 0);
    EXPECT_EQ(HRLN_MSTR_SetReadOnlyFromBuffer(text, 2, &v), 0x00000003u);
    EXPECT_EQ(v.byFlags, MSTR_FLAG_READONLY);
    EXPECT_EQ(HRLN_MSTR_SetStringFromBuffer(nullptr, 2, &v), 0x60630003u);
    EXPECT_EQ(v.byFlags, MSTR_FLAG_NULL);
    EXPECT_EQ(HRLN_MSTR_IsNull(&v), 1u);

    // MSTR_View marks its result read-only even over a writable array, and Clone carries that flag
    // along with pointer and length. Cloning the bare text instead gives a writable view of the
    // same characters.
    MSTR ro = MSTR_View(text, 4);
    MSTR clone{};
    EXPECT_EQ(HRLN_MSTR_Clone(&ro, &clone), 0x00000003u);
    EXPECT_EQ(clone.strContent, text);
    EXPECT_EQ(clone.unLength, 4u);
    EXPECT_EQ(clone.byFlags, MSTR_FLAG_READONLY);
    EXPECT_EQ(HRLN_MSTR_Clone(text, &clone), 0x00000003u);
    EXPECT_EQ(clone.byFlags, 0);
    const MSTR nullString = MSTR_NULL_STRING();
    EXPECT_EQ(HRLN_MSTR_Clone(&nullString, &clone), 0x60630003u);
    EXPECT_EQ(clone.byFlags, MSTR_FLAG_NULL);
}

TEST_F(StringTest, Substr)
{
    const MSTR s = MSTR_View("abcdef");
    struct Case {
        uint32_t start;
        uint32_t count;
        uint32_t result;
        const char* expect;  // null: the view stays the null string
    };
    // A count that reaches past the end is shortened, not refused: start 4 with count 5 finds 2
    // characters and returns "ef" with a different code. Asking for the maximum count from start 0
    // is the exception and counts as full success. A start equal to the length is still valid, and
    // the first refused start is 7.
    const Case cases[] = {
        {0, 3, 0x00000050, "abc"},
        {2, 0xFFFFFFFF, 0x604C0050, "cdef"},
        {0, 0xFFFFFFFF, 0x00000050, "abcdef"},
        {4, 5, 0x604C0050, "ef"},
        {6, 0xFFFFFFFF, 0x604C0050, ""},   // an empty view at the end
        {6, 0, 0x00000050, ""},
        {7, 0, 0xD3C40050, nullptr},       // one past the length
    };
    for (const Case& c : cases) {
        // A new view for each case, so a refused call cannot show the result of the case before
        // it.
        MSTR v{};
        EXPECT_EQ(HRLN_MSTR_substr(&s, c.start, c.count, &v), c.result) << c.start << "/" << c.count;
        if (c.expect == nullptr) {
            EXPECT_EQ(v.byFlags, MSTR_FLAG_NULL);
        } else {
            EXPECT_EQ(Text(v), c.expect);
            EXPECT_EQ(v.byFlags, MSTR_FLAG_READONLY);  // carries the source's flag
        }
    }
}

TEST_F(StringTest, ShiftAndSetLength)
{
    char text[] = "abcdef";
    // Shift moves the view's start and lowers its length by the same amount: 6 becomes 4, then 0.
    // Landing exactly on the end is allowed, and the next shift by 1 is refused because nothing is
    // left.
    MSTR v = ViewOf(text, 6);
    EXPECT_EQ(HRLN_MSTR_Shift(&v, 2), 0x00000003u);
    EXPECT_EQ(Text(v), "cdef");
    EXPECT_EQ(HRLN_MSTR_Shift(&v, 4), 0x00000003u);
    EXPECT_EQ(v.unLength, 0u);
    EXPECT_EQ(HRLN_MSTR_Shift(&v, 1), 0xE6870003u);
    EXPECT_TRUE(core.TraceContains("Shifting over the limit of the string.\n"));

    // A text cast to MSTR* is told by its missing marker.
    MSTR* pText = reinterpret_cast<MSTR*>(text);
    EXPECT_EQ(HRLN_MSTR_Shift(pText, 1), 0xD6010003u);
    EXPECT_TRUE(core.TraceContains(
        "HRLN_MSTR_IS_C_STRING(a_pmstrSource) was TRUE:\n    String is not an MSTR, shifting not possible.\n"));
    EXPECT_EQ(HRLN_MSTR_SetLength(pText, 1), 0xE6840003u);
    EXPECT_TRUE(core.TraceContains("SetLength cannot work on C-strings.\n"));
    EXPECT_EQ(HRLN_MSTR_SetReadOnly(pText, 1), 0xE6840003u);
    EXPECT_STREQ(text, "abcdef");

    EXPECT_EQ(HRLN_MSTR_SetLength(&v, 3), 0x00000003u);
    EXPECT_EQ(v.unLength, 3u);
    // The flag can be set and taken back on a view, in contrast to the plain text above, which has
    // no place to keep it.
    EXPECT_EQ(HRLN_MSTR_SetReadOnly(&v, 1), 0x00000003u);
    EXPECT_EQ(HRLN_MSTR_IsReadOnly(&v), 1u);
    EXPECT_EQ(HRLN_MSTR_SetReadOnly(&v, 0), 0x00000003u);
    EXPECT_EQ(HRLN_MSTR_IsReadOnly(&v), 0u);
}

TEST_F(StringTest, Tests)
{
    char text[] = "xy";
    const MSTR full = MSTR_View("abc");
    const MSTR empty = MSTR_View("abc", 0);
    const MSTR nullString = MSTR_NULL_STRING();
    const MSTR noContent = MSTR_EMPTY_VIEW();
    struct Case {
        const char* what;
        HRLN_STRARG s;
        uint32_t isEmpty;
        uint32_t isNull;
        uint32_t isReadOnly;
    };
    // The three tests answer different questions. A null pointer counts as empty, null and
    // read-only at once, whereas a view of length 0 is empty but not null because it still has
    // characters to point to. The null string and the view without characters are null yet not
    // read-only.
    const Case cases[] = {
        {"null pointer", HRLN_STRARG(nullptr), 1, 1, 1},
        {"text", HRLN_STRARG(text), 0, 0, 0},
        {"empty text", HRLN_STRARG(""), 1, 0, 0},
        {"read-only view", HRLN_STRARG(&full), 0, 0, 1},
        {"empty view", HRLN_STRARG(&empty), 1, 0, 1},
        {"null string", HRLN_STRARG(&nullString), 1, 1, 0},
        {"no characters", HRLN_STRARG(&noContent), 1, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HRLN_MSTR_IsEmpty(c.s), c.isEmpty) << c.what;
        EXPECT_EQ(HRLN_MSTR_IsNull(c.s), c.isNull) << c.what;
        EXPECT_EQ(HRLN_MSTR_IsReadOnly(c.s), c.isReadOnly) << c.what;
    }
    // A limit of 0 means no limit, so the full length 3 comes back; a limit of 2 caps it. A null
    // pointer has length 0.
    EXPECT_EQ(HRLN_MSTR_StrnLen(&full, 0), 3u);
    EXPECT_EQ(HRLN_MSTR_StrnLen(&full, 2), 2u);
    EXPECT_EQ(HRLN_MSTR_StrnLen(nullptr, 2), 0u);
}

TEST_F(StringTest, Addresses)
{
    struct Case {
        const char* text;
        uint32_t loopback;
        uint32_t any;
    };
    const Case cases[] = {
        {"127.0.0.1", 1, 0}, {"::1", 1, 0},  {"127.0.0.10", 0, 0}, {"0.0.0.0", 0, 1},
        {"::", 0, 1},        {"any", 0, 1},  {"ANY", 0, 0},        {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HRLN_MSTR_IsLoopbackAddress(c.text), c.loopback) << c.text;
        EXPECT_EQ(HRLN_MSTR_IsAnyAddress(c.text), c.any) << c.text;
        const MSTR v = MSTR_View(c.text);
        EXPECT_EQ(HRLN_MSTR_IsLoopbackAddress(&v), c.loopback) << c.text;
    }
    // Only the counted characters count.
    const MSTR prefix = MSTR_View("::1x", 3);
    EXPECT_EQ(HRLN_MSTR_IsLoopbackAddress(&prefix), 1u);
}

TEST_F(StringTest, CStringModeRestoresTheByteBehind)
{
    char buffer[] = "abc;def";
    // The view covers "abc", so C-string mode has to place its terminator over the ';' at index 3.
    // That character waits in chSave until RevertCString writes it back. A non-zero chSave also
    // marks the mode as active, which is why a second call changes nothing; otherwise it would
    // save the terminator and lose the ';'.
    MSTR v = ViewOf(buffer, 3);
    EXPECT_EQ(HRLN_MSTR_ToCString(&v), 0x00000050u);
    EXPECT_STREQ(v.strContent, "abc");
    EXPECT_EQ(v.chSave, ';');
    EXPECT_EQ(HRLN_MSTR_ToCString(&v), 0x60630050u);
    EXPECT_TRUE(core.TraceContains("( pString->chSave != '\\0' ) was TRUE:\n    String already in C-String mode.\n"));
    EXPECT_EQ(HRLN_MSTR_RevertCString(&v), 0x00000050u);
    EXPECT_STREQ(buffer, "abc;def");
    EXPECT_EQ(v.chSave, 0);

    // Already terminated: nothing saved, nothing written back.
    MSTR whole = ViewOf(buffer, 7);
    EXPECT_EQ(HRLN_MSTR_ToCString(&whole), 0x00000050u);
    EXPECT_EQ(whole.chSave, 0);
    buffer[7] = 'X';  // a change behind the string meanwhile stays
    EXPECT_EQ(HRLN_MSTR_RevertCString(&whole), 0x00000050u);
    EXPECT_EQ(buffer[7], 'X');
    // Puts the terminator back, since the comparisons below read buffer as a C string.
    buffer[7] = '\0';

    MSTR ro = MSTR_View(buffer, 3);
    EXPECT_EQ(HRLN_MSTR_ToCString(&ro), 0xE6830050u);
    EXPECT_TRUE(core.TraceContains("ToCString to a readonly string is forbidden.\n"));
    EXPECT_STREQ(buffer, "abc;def");
    // The refused ToCString saved nothing, so reverting has nothing to write and leaves the shared
    // buffer as it was.
    EXPECT_EQ(HRLN_MSTR_RevertCString(&ro), 0x00000050u);
    EXPECT_STREQ(buffer, "abc;def");

    EXPECT_EQ(HRLN_MSTR_ToCString("text"), 0x00000050u);
    EXPECT_EQ(HRLN_MSTR_ToCString(nullptr), 0xE6830050u);
}

TEST_F(StringTest, InPlaceChanges)
{
    using Op = HRESULT32 (*)(HRLN_STRARG);
    // The operations share one function pointer type so that a single loop can run them. The
    // replace case needs two more arguments and binds them in a lambda without captures, which
    // converts to that pointer type.
    struct Case {
        const char* what;
        Op op;
        const char* expect;
        const char* readOnlyMessage;
    };
    const Case cases[] = {
        {"upper", HRLN_MSTR_strupper, "AB1CD-xy",
         "( pString->fReadOnly != HRLN_FALSE ) was TRUE:\n    strupper to a readonly string is forbidden.\n"},
        {"lower", HRLN_MSTR_strlwr, "ab1cd-xy",
         "( pString->fReadOnly != HRLN_FALSE ) was TRUE:\n    strlwr to a readonly string is forbidden.\n"},
        {"reverse", HRLN_MSTR_strrev, "dC1bA-xy", "pString->fReadOnly was TRUE:\n    strrev to a readonly string is forbidden.\n"},
        {"replace", [](HRLN_STRARG s) { return HRLN_MSTR_strreplace(s, 'b', '_'); }, "A_1Cd-xy",
         "(pString->fReadOnly != HRLN_FALSE) was TRUE:\n    strreplace to a readonly string is forbidden.\n"},
    };
    for (const Case& c : cases) {
        char buffer[] = "Ab1Cd-xy";
        // Five counted characters of eight: reversing "Ab1Cd" gives "dC1bA" while "-xy" stays put.
        // An operation that ran on to the terminator would change the tail and fail the
        // comparison.
        MSTR v = ViewOf(buffer, 5);  // the rest lies outside the string
        EXPECT_EQ(c.op(&v), 0x00000050u) << c.what;
        EXPECT_STREQ(buffer, c.expect) << c.what;

        MSTR ro = MSTR_View(buffer, 5);
        EXPECT_EQ(c.op(&ro), 0xE6830050u) << c.what;
        EXPECT_STREQ(buffer, c.expect) << c.what;
        EXPECT_TRUE(core.TraceContains(c.readOnlyMessage)) << c.what;
        EXPECT_EQ(c.op(nullptr), 0xE6830050u) << c.what;
    }
    char text[] = "aBc";
    EXPECT_EQ(HRLN_MSTR_strupper(text), 0x00000050u);
    EXPECT_STREQ(text, "ABC");
    // String literals must not be written to, so this also requires that reversing an empty text
    // stores nothing.
    EXPECT_EQ(HRLN_MSTR_strrev(""), 0x00000050u);
}

TEST_F(StringTest, CopyIntoAndAppend)
{
    char buffer[16] = "xyz";
    MSTR dst = ViewOf(buffer, 3);
    // The copy replaces the old content from its first character. The last argument caps the
    // number of characters, so a limit of 2 leaves "he" and reports the cut.
    EXPECT_EQ(HRLN_MSTR_strcpy(&dst, "hello", 10), 0x00000050u);
    EXPECT_EQ(Text(dst), "hello");
    EXPECT_EQ(HRLN_MSTR_strcpy(&dst, "hello", 2), 0x604C0050u);
    EXPECT_EQ(Text(dst), "he");

    // maxTotal bounds the length of the finished string, including what is already there, while
    // maxTake bounds what is taken from src and is off at 0. With "ab" and a total of 4, two
    // characters of "cdef" fit. Stopping at maxTake is what the caller asked for and counts as
    // full success; stopping at the total is reported as a cut.
    struct Case {
        const char* src;
        uint32_t maxTotal;
        uint32_t maxTake;
        uint32_t result;
        const char* expect;
    };
    const Case cases[] = {
        {"cd", 10, 0, 0x00000050, "abcd"},
        {"cdef", 10, 2, 0x00000050, "abcd"},     // takes what it was told to
        {"cdef", 4, 0, 0x604C0050, "abcd"},      // cut by the total
        {"cd", 2, 0, 0x604C0050, "ab"},          // already full
        {"", 2, 0, 0x60630050, "ab"},            // an empty source comes first
        {"cd", 1, 0, 0xE6870050, "ab"},          // longer than the total already
    };
    for (const Case& c : cases) {
        char area[16] = "ab";
        MSTR m = ViewOf(area, 2);
        EXPECT_EQ(HRLN_MSTR_strcat(&m, c.src, c.maxTotal, c.maxTake), c.result) << c.src << " " << c.maxTotal;
        EXPECT_EQ(Text(m), c.expect) << c.src << " " << c.maxTotal;
    }
    char area[4] = "";
    MSTR m = ViewOf(area, 0);
    // With nothing in the string and a total of 0, the string is full from the start, so this is a
    // cut and not an error.
    EXPECT_EQ(HRLN_MSTR_strcat(&m, "x", 0, 0), 0x604C0050u);
    EXPECT_EQ(m.unLength, 0u);

    // Destinations that cannot take characters.
    const MSTR ro = MSTR_View(buffer, 2);
    MSTR noContent = MSTR_EMPTY_VIEW();
    EXPECT_EQ(HRLN_MSTR_strcat(const_cast<MSTR*>(&ro), "x", 10, 0), 0xE6830050u);
    EXPECT_TRUE(core.TraceContains("pDestString->fReadOnly was TRUE:\n    strcat to a readonly string is forbidden.\n"));
    EXPECT_EQ(HRLN_MSTR_strcpy(&noContent, "x", 10), 0xE6830050u);
    EXPECT_TRUE(core.TraceContains("strcpy to an invalid destination string.\n"));
    EXPECT_EQ(HRLN_MSTR_strcatFromBuffer(reinterpret_cast<MSTR*>(buffer), "x", 1), 0xE6830050u);
    EXPECT_TRUE(core.TraceContains(
        "HRLN_MSTR_IS_C_STRING(a_pmstrDestination) || (pString->strContent == HRLN_NULL) was TRUE:\n    strcat to an invalid destination string.\n"));
}

// An owned string never takes more characters than it was made for.
TEST_F(StringTest, AppendFromBufferStaysInsideOwnedString)
{
    MSTR* p = nullptr;
    // Room for 6 characters: after "abcd" two more fit, so "efgh" is cut to "ef" and the
    // terminator lands at index 6. The next append finds no room and changes nothing.
    ASSERT_EQ(HRLN_MSTR_Create(6, &p), 0x00000003u);
    EXPECT_EQ(HRLN_MSTR_strcatFromBuffer(p, "abcd", HRLN_LEN_NUL_TERMINATED), 0x00000050u);
    EXPECT_EQ(HRLN_MSTR_strcatFromBuffer(p, "efgh", 4), 0x604C0050u);
    EXPECT_EQ(Text(*p), "abcdef");
    EXPECT_EQ(p->strContent[6], '\0');
    EXPECT_EQ(HRLN_MSTR_strcatFromBuffer(p, "x", 1), 0x604C0050u);
    EXPECT_EQ(Text(*p), "abcdef");
    HRLN_MSTR_Free(&p);

    // A view has no known capacity: the caller sized its buffer.
    char buffer[8] = "ab";
    MSTR v = ViewOf(buffer, 2);
    EXPECT_EQ(HRLN_MSTR_strcatFromBuffer(&v, "cdef", 3), 0x00000050u);
    EXPECT_EQ(Text(v), "abcde");
}

// Shifting or trimming moves an owned string's start into its block: what is
// left to append is the capacity behind the new start, for every append.
TEST_F(StringTest, AppendsAfterMovedStartStayInsideOwnedString)
{
    // At 40 characters this is longer than the room in every case below, so the text that results
    // shows exactly where each append stopped.
    const std::string strLong(40, 'x');
    struct Case {
        const char* what;
        HRESULT32 (*append)(MSTR* a_p, const std::string& a_strText);
    };
    const Case appends[] = {
        {"strcatFromBuffer", [](MSTR* a_p, const std::string& a_str) {
             return HRLN_MSTR_strcatFromBuffer(a_p, a_str.data(), static_cast<uint32_t>(a_str.size()));
         }},
        {"strcat", [](MSTR* a_p, const std::string& a_str) { return HRLN_MSTR_strcat(a_p, a_str.c_str(), 100, 0); }},
    };
    for (const Case& c : appends) {
        MSTR* p = nullptr;
        ASSERT_EQ(HRLN_MSTR_Create(8, &p), 0x00000003u);
        ASSERT_EQ(HRLN_MSTR_strcatFromBuffer(p, "abcdefgh", 8), 0x00000050u);
        // Four of the eight characters now lie before the start, so the room from there is 4 and
        // "efgh" fills it. An append that still reckoned with 8 would write 4 characters past the
        // block.
        ASSERT_EQ(HRLN_MSTR_Shift(p, 4), 0x00000003u);
        EXPECT_EQ(c.append(p, strLong), 0x604C0050u) << c.what;
        EXPECT_EQ(Text(*p), "efgh") << c.what;
        // Room freed at the end is usable again from the moved start.
        p->unLength = 2;
        // Two of the four places are in use after the length was lowered, so two x characters fit.
        EXPECT_EQ(c.append(p, strLong), 0x604C0050u) << c.what;
        EXPECT_EQ(Text(*p), "efxx") << c.what;
        HRLN_MSTR_Free(&p);

        // Made for 5 characters. Trimming three blanks on the left leaves "ab" with a room of 2,
        // and nothing can be added.
        ASSERT_EQ(HRLN_MSTR_CreateFromBuffer("   ab", HRLN_LEN_NUL_TERMINATED, &p), 0x00000003u);
        ASSERT_EQ(HRLN_MSTR_Trim(p, HRLN_MSTR_TRIM_LEFT, " "), 0x00000050u);
        EXPECT_EQ(c.append(p, strLong), 0x604C0050u) << c.what;
        EXPECT_EQ(Text(*p), "ab") << c.what;
        HRLN_MSTR_Free(&p);
    }
    MSTR* p = nullptr;
    ASSERT_EQ(HRLN_MSTR_Create(8, &p), 0x00000003u);
    ASSERT_EQ(HRLN_MSTR_strcatFromBuffer(p, "abcdefgh", 8), 0x00000050u);
    ASSERT_EQ(HRLN_MSTR_Shift(p, 6), 0x00000003u);
    // strcpy starts over at the moved start. Six of the eight places lie before it, so two
    // characters fit although the limit passed is 100.
    EXPECT_EQ(HRLN_MSTR_strcpy(p, strLong.c_str(), 100), 0x604C0050u);
    EXPECT_EQ(Text(*p), "xx");
    HRLN_MSTR_Free(&p);
}

TEST_F(StringTest, SetStringFromLong)
{
    struct Case {
        int32_t value;
        uint32_t radix;
        const char* expect;
    };
    // Radix 10 prints a sign, while the other radixes show the 32-bit pattern: -5 becomes fffffffb
    // in base 16. For base 36, 255 is 7 * 36 + 3 and gives "73".
    const Case cases[] = {
        {-5, 10, "-5"}, {-5, 16, "fffffffb"}, {INT32_MIN, 10, "-2147483648"}, {-1, 2, "11111111111111111111111111111111"},
        {255, 36, "73"},
    };
    for (const Case& c : cases) {
        char buffer[33];
        // On entry unLength tells the call how large the buffer is; on return it is the length of
        // the text. The 33 bytes hold the longest result, 32 binary digits and a terminator.
        MSTR m = ViewOf(buffer, sizeof buffer);
        m.byFlags = MSTR_FLAG_READONLY;  // reset by the call
        EXPECT_EQ(HRLN_MSTR_SetStringFromLong(c.value, c.radix, &m), 0x00000003u) << c.value;
        EXPECT_EQ(Text(m), c.expect);
        EXPECT_EQ(m.byFlags, 0);
    }
    char small[32];
    MSTR m = ViewOf(small, sizeof small);
    // The size is checked against the worst case, not against the value: even "1" is refused with
    // 32 bytes, and the length is set to 0.
    EXPECT_EQ(HRLN_MSTR_SetStringFromLong(1, 10, &m), 0xE6870003u);
    EXPECT_EQ(m.unLength, 0u);
    EXPECT_EQ(HRLN_MSTR_SetStringFromLong(1, 10, reinterpret_cast<MSTR*>(small)), 0xE6840003u);
}

}  // namespace
