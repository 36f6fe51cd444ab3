// The grammar and the code of each construct, and the compiler's messages.
#include "HrslTestSupport.h"

namespace {

using HrslCompilerTest = HrslTest;

// One snippet per construct and its assembler listing (CompileLogLevel 1).
TEST_F(HrslCompilerTest, GoldenListings)
{
    // A listing line gives the script line, the instruction's index in hex, the flags, the command
    // and its two operands; the source text stands behind the first instruction of its line. Code
    // starts at index 0008 in every case. The operand of a JUMP is a label number and not an
    // index: in the if/else case JUMP 1 is taken on zero and leads to the else part, and JUMP 2
    // ends the first branch. A while loop tests first and leaves on ZER, while do tests last and
    // goes back on NZE.
    const struct {
        // Scripts are kept small so that variable slots can be followed. The first global gets
        // slot 4 and the next one 5, in the order the compiler meets them: in "x = y -1" the
        // target x is 4 although y is loaded first. Inside a block the upper 16 bits hold the
        // scope level, so t in "{ var t = 1; }" is 00010000. An assignment without var to a new
        // name in a block also makes a local, as x in the for case. A block that declares nothing,
        // as in "while (1) { break; }", has RESERVE where NEW_SYMTAB would stand and needs no
        // DEL_SYMTAB.
        const char* strScript;
        // PUSH_LITERAL names a type, 0064 for strings and 006e for numbers, and an offset into the
        // literals. The number 0 is found at 00 and 1 at 0c, so the first new literal lands at 18.
        // A number takes 12 bytes: in the switch case 1, 2 and 3 are at 0c, 18 and 24. Equal
        // literals share one entry, but "10" and 10 stay apart at 18 and 1e. In "x = y -1" the
        // literal is at 18 and not at 0c: it is -1, and it is added with 03e8, the code that +=
        // uses too.
        const char* strListing;
    } CASES[] = {
        {"var n = 3",
         "0001 [0008] [NST|   |   ] PUSH_LITERAL  (006e,00000018)# var n = 3\n"
         "0001 [0009] [---|---|---] STOREVALUE    (0000,00000004).\n"
         "0001 [000a] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"x = 1\nx += 2",
         "0001 [0008] [NST|   |   ] PUSH_LITERAL  (006e,0000000c)# x = 1\n"
         "0001 [0009] [---|---|---] STOREVALUE    (0000,00000004).\n"
         "0002 [000a] [NST|   |   ] GETVALUE      (0000,00000004)# x += 2\n"
         "0002 [000b] [---|---|---] PUSH_LITERAL  (006e,00000018).\n"
         "0002 [000c] [---|---|---] CALC          (03e8,00000000).\n"
         "0002 [000d] [---|---|---] STOREVALUE    (0000,00000004).\n"
         "0002 [000e] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"if (x) y = 1; else y = 2",
         "In line 1 at position 10:\r\n"
         "'if (x) y = 1; else y = 2'\r\n"
         "     ^-- here\r\n"
         "WARNING: Using uninitialized Variable: x\n"
         "0001 [0008] [NST|   |   ] GETVALUE      (0000,00000004)# if (x) y = 1; else y = 2\n"
         "0001 [0009] [   |   |ZER] JUMP          (0000,00000001).\n"
         "0001 [000a] [NST|   |   ] PUSH_LITERAL  (006e,0000000c).\n"
         "0001 [000b] [---|---|---] STOREVALUE    (0000,00000005).\n"
         "0001 [000c] [---|---|---] JUMP          (0000,00000002).\n"
         "0001 [000d] [NST|   |   ] PUSH_LITERAL  (006e,00000018).\n"
         "0001 [000e] [---|---|---] STOREVALUE    (0000,00000005).\n"
         "0001 [000f] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"i = 0\nwhile (i < 3) i++",
         "0001 [0008] [NST|   |   ] PUSH_LITERAL  (006e,00000000)# i = 0\n"
         "0001 [0009] [---|---|---] STOREVALUE    (0000,00000004).\n"
         "0002 [000a] [NST|   |   ] GETVALUE      (0000,00000004)# while (i < 3) i++\n"
         "0002 [000b] [---|---|---] PUSH_LITERAL  (006e,00000018).\n"
         "0002 [000c] [---|---|---] CALC          (0384,00000000).\n"
         "0002 [000d] [   |   |ZER] JUMP          (0000,00000002).\n"
         "0002 [000e] [NST|   |   ] GETVALUE      (0000,00000004).\n"
         "0002 [000f] [---|---|---] POSTFIX       (0001,00000004).\n"
         "0002 [0010] [---|---|---] JUMP          (0000,00000001).\n"
         "0002 [0011] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"i = 0\ndo i++; while (i < 3)",
         "0001 [0008] [NST|   |   ] PUSH_LITERAL  (006e,00000000)# i = 0\n"
         "0001 [0009] [---|---|---] STOREVALUE    (0000,00000004).\n"
         "0002 [000a] [NST|   |   ] GETVALUE      (0000,00000004)# do i++; while (i < 3)\n"
         "0002 [000b] [---|---|---] POSTFIX       (0001,00000004).\n"
         "0002 [000c] [---|---|---] GETVALUE      (0000,00000004).\n"
         "0002 [000d] [---|---|---] PUSH_LITERAL  (006e,00000018).\n"
         "0002 [000e] [---|---|---] CALC          (0384,00000000).\n"
         "0002 [000f] [   |   |NZE] JUMP          (0000,00000001).\n"
         "0002 [0010] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"for (i = 0; i < 3; i++) { if (i == 1) continue; x = i; }",
         "0001 [0008] [NST|   |   ] PUSH_LITERAL  (006e,00000000)# for (i = 0; i < 3; i++) { if (i == 1) continue; x = i; }\n"
         "0001 [0009] [---|---|---] STOREVALUE    (0000,00000004).\n"
         "0001 [000a] [NST|   |   ] GETVALUE      (0000,00000004).\n"
         "0001 [000b] [---|---|---] PUSH_LITERAL  (006e,00000018).\n"
         "0001 [000c] [---|---|---] CALC          (0384,00000000).\n"
         "0001 [000d] [   |   |ZER] JUMP          (0000,00000002).\n"
         "0001 [000e] [---|---|---] NEW_SYMTAB    (0001,00000001)!\n"
         "0001 [000f] [NST|   |   ] GETVALUE      (0000,00000004).\n"
         "0001 [0010] [---|---|---] PUSH_LITERAL  (006e,0000000c).\n"
         "0001 [0011] [---|---|---] CALC          (0320,00000000).\n"
         "0001 [0012] [   |   |ZER] JUMP          (0000,00000003).\n"
         "0001 [0013] [NST|   |   ] JUMP          (0000,00000001).\n"
         "0001 [0014] [NST|   |   ] GETVALUE      (0000,00000004).\n"
         "0001 [0015] [---|---|---] STOREVALUE    (0000,00010000).\n"
         "0001 [0016] [NST|   |   ] DEL_SYMTAB    (0001,00000001).\n"
         "0001 [0017] [---|---|---] GETVALUE      (0000,00000004).\n"
         "0001 [0018] [---|---|---] POSTFIX       (0001,00000004).\n"
         "0001 [0019] [---|---|---] JUMP          (0000,00000001).\n"
         "0001 [001a] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"switch (k) {\ncase 1: a = 1\ncase 2: a = 2; break\ndefault: a = 3\n}",
         "In line 1 at position 14:\r\n"
         "'switch (k) {'\r\n"
         "         ^-- here\r\n"
         "WARNING: Using uninitialized Variable: k\n"
         "0001 [0008] [NST|   |   ] GETVALUE      (0000,00000004)# switch (k) {\n"
         "0002 [0009] [---|---|---] DOUBLE STACK  (0000,00000000)# case 1: a = 1\n"
         "0002 [000a] [---|---|---] PUSH_LITERAL  (006e,0000000c).\n"
         "0002 [000b] [---|---|---] CALC          (0320,00000001).\n"
         "0002 [000c] [   |NEQ|   ] JUMP          (0000,00000002).\n"
         "0002 [000d] [NST|   |   ] PUSH_LITERAL  (006e,0000000c).\n"
         "0002 [000e] [---|---|---] STOREVALUE    (0000,00000005).\n"
         "0002 [000f] [NST|   |   ] JUMP          (0000,00000003).\n"
         "0003 [0010] [---|---|---] DOUBLE STACK  (0000,00000000)# case 2: a = 2; break\n"
         "0003 [0011] [---|---|---] PUSH_LITERAL  (006e,00000018).\n"
         "0003 [0012] [---|---|---] CALC          (0320,00000001).\n"
         "0003 [0013] [   |NEQ|   ] JUMP          (0000,00000004).\n"
         "0003 [0014] [NST|   |   ] PUSH_LITERAL  (006e,00000018).\n"
         "0003 [0015] [---|---|---] STOREVALUE    (0000,00000005).\n"
         "0003 [0016] [NST|   |   ] JUMP          (0000,00000001).\n"
         "0003 [0017] [NST|   |   ] JUMP          (0000,00000005).\n"
         "0004 [0018] [NST|   |   ] PUSH_LITERAL  (006e,00000024)# default: a = 3\n"
         "0004 [0019] [---|---|---] STOREVALUE    (0000,00000005).\n"
         "0005 [001a] [NST|   |   ] END           (0000,00000000)# }\n"
        },
        {"function sq(x) {\n  return x * x;\n}\nr = sq(4)",
         "0001 [0008] [NST|   |   ] PUSH CONSTANT (0000,0000000b)# function sq(x) {\n"
         "0001 [0009] [---|---|---] STOREVALUE    (0000,00000004).\n"
         "0001 [000a] [---|---|---] JUMP          (0000,00000001).\n"
         "0001 [000b] [---|---|---] NEW_SYMTAB    (0002,00000001)!\n"
         "0001 [000c] [---|---|---] POPSTACK      (0001,00000000).\n"
         "0001 [000d] [---|---|---] RESERVE       (0000,00000000).\n"
         "0002 [000e] [NST|   |   ] GETVALUE      (0000,00010001)# return x * x;\n"
         "0002 [000f] [---|---|---] GETVALUE      (0000,00010001).\n"
         "0002 [0010] [---|---|---] CALC          (041a,00000000).\n"
         "0002 [0011] [---|---|---] JUMP          (0000,00000002).\n"
         "0003 [0012] [---|---|---] GETVALUE      (0000,00010000)# }\n"
         "0003 [0013] [---|---|---] DEL_SYMTAB    (0002,00000001).\n"
         "0003 [0014] [---|---|---] RETURN        (0000,00000000).\n"
         "0004 [0015] [NST|   |   ] PUSH_LITERAL  (006e,00000018)# r = sq(4)\n"
         "0004 [0016] [---|---|---] PUSH CONSTANT (0000,00000018).\n"
         "0004 [0017] [---|---|---] CALL_FUNCTION (ffff,00000004).\n"
         "0004 [0018] [---|---|---] STOREVALUE    (0000,00000005).\n"
         "0004 [0019] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"a = new Array(1, 2)\nb = [5]",
         "0001 [0008] [NST|   |   ] PUSH_LITERAL  (0064,00000018)# a = new Array(1, 2)\n"
         "0001 [0009] [---|---|---] PUSH_LITERAL  (0064,00000027).\n"
         "0001 [000a] [---|---|---] PUSH_LITERAL  (006e,0000000c).\n"
         "0001 [000b] [---|---|---] PUSH_LITERAL  (006e,00000030).\n"
         "0001 [000c] [---|---|---] OBJECT CREATE (0000,00000002).\n"
         "0001 [000d] [---|---|---] STOREVALUE    (0000,00000004).\n"
         "0002 [000e] [NST|   |   ] PUSH_LITERAL  (0064,00000018)# b = [5]\n"
         "0002 [000f] [---|---|---] PUSH_LITERAL  (0064,00000027).\n"
         "0002 [0010] [---|---|---] PUSH_LITERAL  (006e,0000003c).\n"
         "0002 [0011] [---|---|---] OBJECT CREATE (0000,00000001).\n"
         "0002 [0012] [---|---|---] STOREVALUE    (0000,00000005).\n"
         "0002 [0013] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"a = []\na[0] = 7\na[0] += 2\nv = a[0]\nn = a.length()",
         "0001 [0008] [NST|   |   ] PUSH_LITERAL  (0064,00000018)# a = []\n"
         "0001 [0009] [---|---|---] PUSH_LITERAL  (0064,00000027).\n"
         "0001 [000a] [---|---|---] OBJECT CREATE (0000,00000000).\n"
         "0001 [000b] [---|---|---] STOREVALUE    (0000,00000004).\n"
         "0002 [000c] [NST|   |   ] PUSH_LITERAL  (0064,00000030)# a[0] = 7\n"
         "0002 [000d] [---|---|---] GETVALUE      (0000,00000004).\n"
         "0002 [000e] [---|---|---] PUSH_LITERAL  (006e,00000000).\n"
         "0002 [000f] [---|---|---] PUSH_LITERAL  (006e,00000035).\n"
         "0002 [0010] [---|---|---] CALL METHOD   (0004,00000002).\n"
         "0003 [0011] [NST|   |   ] PUSH_LITERAL  (0064,00000030)# a[0] += 2\n"
         "0003 [0012] [---|---|---] GETVALUE      (0000,00000004).\n"
         "0003 [0013] [---|---|---] PUSH_LITERAL  (006e,00000000).\n"
         "0003 [0014] [---|---|---] PUSH CONSTANT (0000,000003e8).\n"
         "0003 [0015] [---|---|---] PUSH_LITERAL  (006e,00000041).\n"
         "0003 [0016] [---|---|---] CALL METHOD   (0004,00000003).\n"
         "0004 [0017] [NST|   |   ] PUSH_LITERAL  (0064,00000030)# v = a[0]\n"
         "0004 [0018] [---|---|---] GETVALUE      (0000,00000004).\n"
         "0004 [0019] [---|---|---] PUSH_LITERAL  (006e,00000000).\n"
         "0004 [001a] [---|---|---] CALL METHOD   (0004,00000001).\n"
         "0004 [001b] [---|---|---] STOREVALUE    (0000,00000005).\n"
         "0005 [001c] [NST|   |   ] PUSH_LITERAL  (0064,0000004d)# n = a.length()\n"
         "0005 [001d] [---|---|---] GETVALUE      (0000,00000004).\n"
         "0005 [001e] [---|---|---] CALL METHOD   (0004,00000000).\n"
         "0005 [001f] [---|---|---] STOREVALUE    (0000,00000006).\n"
         "0005 [0020] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"x = !a || b && ~c",
         "In line 1 at position 11:\r\n"
         "'x = !a || b && ~c'\r\n"
         "      ^-- here\r\n"
         "WARNING: Using uninitialized Variable: a\n"
         "0001 [0008] [NST|   |   ] GETVALUE      (0000,00000005)# x = !a || b && ~c\n"
         "0001 [0009] [---|---|---] UNARY_NOT     (0001,00000000).\n"
         "0001 [000a] [   |   |NZE] JUMP          (0000,00000001).\n"
         "In line 1 at position 16:\r\n"
         "'x = !a || b && ~c'\r\n"
         "           ^-- here\r\n"
         "WARNING: Using uninitialized Variable: b\n"
         "0001 [000b] [---|---|---] GETVALUE      (0000,00000006).\n"
         "0001 [000c] [   |   |ZER] JUMP          (0000,00000002).\n"
         "In line 1 at position 22:\r\n"
         "'x = !a || b && ~c'\r\n"
         "                 ^-- here\r\n"
         "WARNING: Using uninitialized Variable: c\n"
         "0001 [000d] [---|---|---] GETVALUE      (0000,00000007).\n"
         "0001 [000e] [---|---|---] UNARY_NOT     (0000,00000000).\n"
         "0001 [000f] [---|---|---] CALC          (02c6,00000000).\n"
         "0001 [0010] [---|---|---] CALC          (02bc,00000000).\n"
         "0001 [0011] [---|---|---] STOREVALUE    (0000,00000004).\n"
         "0001 [0012] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"x = 1\n++x\nx--\nx = 0",
         "0001 [0008] [NST|   |   ] PUSH_LITERAL  (006e,0000000c)# x = 1\n"
         "0001 [0009] [---|---|---] STOREVALUE    (0000,00000004).\n"
         "0002 [000a] [NST|   |   ] PREFIX        (0001,00000004)# ++x\n"
         "0002 [000b] [---|---|---] GETVALUE      (0000,00000004).\n"
         "0003 [000c] [NST|   |   ] GETVALUE      (0000,00000004)# x--\n"
         "0003 [000d] [---|---|---] POSTFIX       (ffff,00000004).\n"
         "0004 [000e] [NST|   |   ] PUSH_LITERAL  (006e,00000000)# x = 0\n"
         "0004 [000f] [---|---|---] STOREVALUE    (0000,00000004).\n"
         "0004 [0010] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"while (1) { break; }",
         "0001 [0008] [NST|   |   ] PUSH_LITERAL  (006e,0000000c)# while (1) { break; }\n"
         "0001 [0009] [   |   |ZER] JUMP          (0000,00000002).\n"
         "0001 [000a] [NST|   |   ] RESERVE       (0000,00000000).\n"
         "0001 [000b] [NST|   |   ] JUMP          (0000,00000002).\n"
         "0001 [000c] [NST|   |   ] JUMP          (0000,00000001).\n"
         "0001 [000d] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"write(\"10\", 10, \"10\", 10)",
         "0001 [0008] [NST|   |   ] PUSH_LITERAL  (0064,00000018)# write(\"10\", 10, \"10\", 10)\n"
         "0001 [0009] [---|---|---] PUSH_LITERAL  (006e,0000001e).\n"
         "0001 [000a] [---|---|---] PUSH_LITERAL  (0064,00000018).\n"
         "0001 [000b] [---|---|---] PUSH_LITERAL  (006e,0000001e).\n"
         "0001 [000c] [---|---|---] CALL_FUNCTION (0014,00000004).\n"
         "0001 [000d] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"x = y -1",
         "In line 1 at position 10:\r\n"
         "'x = y -1'\r\n"
         "     ^-- here\r\n"
         "WARNING: Using uninitialized Variable: y\n"
         "0001 [0008] [NST|   |   ] GETVALUE      (0000,00000005)# x = y -1\n"
         "0001 [0009] [---|---|---] PUSH_LITERAL  (006e,00000018).\n"
         "0001 [000a] [---|---|---] CALC          (03e8,00000000).\n"
         "0001 [000b] [---|---|---] STOREVALUE    (0000,00000004).\n"
         "0001 [000c] [NST|   |   ] END           (0000,00000000).\n"
        },
        {"{ var t = 1; }",
         "0001 [0008] [---|---|---] NEW_SYMTAB    (0001,00000001)! { var t = 1; }\n"
         "0001 [0009] [NST|   |   ] PUSH_LITERAL  (006e,0000000c).\n"
         "0001 [000a] [---|---|---] STOREVALUE    (0000,00010000).\n"
         "0001 [000b] [NST|   |   ] DEL_SYMTAB    (0001,00000001).\n"
         "0001 [000c] [NST|   |   ] END           (0000,00000000).\n"
        },
    };
    // Calls are where operands are easiest to misread. A function's value is the index of its
    // body: sq pushes 0b, stores it in slot 4 and jumps over the body that starts at 000b. For
    // sq(4) the literal 4 happens to sit at offset 18, and the constant 18 after it is the index
    // behind the call, where execution goes on. CALL_FUNCTION then has ffff and the slot of sq.
    // For write it has 0014 and the number of arguments, 4. A change that adds or drops one
    // instruction therefore also moves these constants.
    for (const auto& c : CASES) {
        // The whole output is compared, so warnings count as well as code. Both arrive in the
        // order they arise: the warning for b stands between the jump after !a and the GETVALUE of
        // b. Positions count from 0 and include the 6 characters of the tag on the same line, so y
        // in "x = y -1", at offset 4, is reported at 10. In that expression with ||, && and ~ the
        // CALC 02c6 comes before 02bc because && binds tighter, and each left operand is followed
        // by a jump that can skip the right one.
        EXPECT_EQ(Listing(c.strScript), c.strListing) << c.strScript;
    }
}

// Messages of a compile at level Warning: the text a case expects is in them,
// and the compile fails or not as the case says.
TEST_F(HrslCompilerTest, MessageTable)
{
    // The cases come in pairs where a limit matters, one on each side of it: ten arguments pass
    // and eleven fail, and the shallower nest of parentheses compiles while the deeper one is
    // refused. For a script function fewer arguments than parameters are fine, as f(1) for f(a,
    // b), but one too many is an error, even in a call inside the function's own body. Keep both
    // sides when a limit changes, or the test no longer shows where it lies.
    const struct {
        const char* strScript;
        // This is a part of the output, not all of it: the header with line and position is left
        // out. The severity in front and the line end behind are included, so a message that
        // merely begins the same way does not match. An empty text means that no output at all is
        // expected.
        const char* strMessage;
        // A warning does not fail the compile: "x = y" reports the uninitialized y and still
        // succeeds. The result must therefore be stated apart from the message.
        bool bFails;
    } CASES[] = {
        {"f(1,2,3,4,5,6,7,8,9,10,11)", "ERROR  : Too many arguments for function call.\n", true},
        {"f(1,2,3,4,5,6,7,8,9,10)", "", false},
        // A script function takes no more arguments than it has parameters.
        {"function f(a) {\n return a;\n}\nwrite(\"[\", f(1, 2, 3), \"]\")", "ERROR  : Too many arguments for function 'f': it takes 1.\n", true},
        {"function f() {\n return f(1);\n}", "ERROR  : Too many arguments for function 'f': it takes 0.\n", true},
        {"function f(a, b) {\n return a;\n}\nx = f(1) + f(1, 2)", "", false},
        {"function OldInsertF() {\n}", "ERROR  : Function name 'OldInsertF' is reserved and must not be used!\n", true},
        {"if (a) {\n b = 1\n", "ERROR  : Unexpected end of script.\n", true},
        {"var 5", "ERROR  : Identifier expected, got: 5\n", true},
        {"{ a = 1 }", "ERROR  : ';' expected.\n", true},
        {"while (1) { break }", "ERROR  : ';' or newline expected, got: }\n", true},
        {"return 1;", "ERROR  : Unexpected token: 'return'.\n", true},
        {"x = y", "WARNING: Using uninitialized Variable: y\n", false},
        {"n = s.length()", "WARNING: Access undefined symbol: s\n", false},
        {"x = 1\nx++ + 1", "ERROR  : ';' expected.\n", true},
        {"++5", "ERROR  : In/Decrement operations only allowed on Identifiers.\n", true},
        {"x = new 5", "ERROR  : object class name expected, found '5' instead.\n", true},
        {"break", "ERROR  : [----] break: Unexpected break statement.\n", true},
        {"for (;;) { switch (1) { case 1: continue; } }", "ERROR  : [----] continue: Unexpected continue statement.\n", true},
        {"else", "ERROR  : Unexpected token: else.\n", true},
        {"x = (1 + 2", "ERROR  : \")\" expected, found the end of the script.\n", true},
        {"f(1,\n2\n", "ERROR  : \")\" or \",\" expected, found the end of the script.\n", true},
        {"for (i = 0, i < 3)", "ERROR  : ';' expected.\n", true},
        {"switch (x) { foo }", "ERROR  : Unexpected token in switch/case unexpected token: foo\n", true},
        {"var g(1)", "ERROR  : Function call within var declaration: g\n", true},
        {"x = ((((((((((((((((((((1))))))))))))))))))))", "ERROR  : Compilation stack too deep\n", true},
        {"x = (((((((((((((((((1)))))))))))))))))", "", false},
        // A message never closes the HTML comment it is shown in.
        {"x = new \"-->\"", "ERROR  : object class name expected, found '   ' instead.\n", true},
    };
    for (const auto& c : CASES) {
        // Level Warning lets warnings and errors through but keeps the assembler listing out,
        // which would otherwise fill the text of the cases that must stay silent.
        const HrslCompiled compiled = Compile("<HRSL>\n" + std::string(c.strScript) + "\n</HRSL>", "Warning");
        // The messages are printed with a failure because the search alone would only say that the
        // text was not found.
        EXPECT_NE(compiled.strMessages.find(c.strMessage), std::string::npos) << c.strScript << "\n" << compiled.strMessages;
        EXPECT_EQ(HRLN_IS_ERROR(compiled.result), c.bFails) << c.strScript << "\n" << compiled.strMessages;
        // Searching for an empty text succeeds at position 0 of whatever string is searched, so
        // the check above proves nothing for these cases. Only this comparison shows that the
        // compiler stayed silent.
        if (*c.strMessage == '\0') {
            EXPECT_EQ(compiled.strMessages, "") << c.strScript;
        }
    }
}

// Checks the place given with a message: the line and column count from the start of the file,
// lines from 1 and columns from 0. The excerpt is framed in quotes, so the caret line has one
// blank more than the column within the excerpt. Whole messages are compared, with CR LF after the
// header lines and a plain LF at the end.
TEST_F(HrslCompilerTest, MessagesShowTheLineAndColumnUpToColumn80)
{
    // The y has four characters before it, so the position is 4 and the caret is indented by five,
    // one of them for the opening quote.
    EXPECT_EQ(Compile("<HRSL>\nx = y\n</HRSL>", "Warning").strMessages,
              "In line 2 at position 4:\r\n'x = y'\r\n     ^-- here\r\nWARNING: Using uninitialized Variable: y\n");
    // Four characters and 76 blanks put y at column 80, the last one that still gets the long
    // form. The 26 characters compared reach just past the colon and so leave out the long
    // excerpt.
    EXPECT_EQ(Compile("<HRSL>\nx = " + std::string(76, ' ') + "y\n</HRSL>", "Warning").strMessages.substr(0, 26),
              "In line 2 at position 80:\r");
    // Here y is at column 82, beyond the limit. The message falls back to the short form, which
    // has a line number of four digits and neither position nor excerpt.
    EXPECT_EQ(Compile("<HRSL>\nx = 1\nz = " + std::string(78, ' ') + "y\n</HRSL>", "Warning").strMessages,
              "WARNING in line 0003:\r\nUsing uninitialized Variable: y\n");
    // Lines and columns are the file's: after text, blank lines, comments and
    // CR LF line ends; the first line of a block begins behind its tag.
    EXPECT_EQ(Compile("<p>a</p>\n\n<p><HRSL>x = y</HRSL>", "Warning").strMessages,
              "In line 3 at position 13:\r\n'x = y'\r\n     ^-- here\r\nWARNING: Using uninitialized Variable: y\n");
    EXPECT_EQ(Compile("<HRSL>\r\n/* a\r\n\r\nb */ x = 1 // c\r\n// d\r\n\r\nz = w\r\n</HRSL>", "Warning").strMessages,
              "In line 7 at position 4:\r\n'z = w'\r\n     ^-- here\r\nWARNING: Using uninitialized Variable: w\n");
    // A missing ')' is reported where it is due, not at what comes lines later.
    EXPECT_EQ(Compile("<p>a</p>\n<HRSL>\nvar a = 1\nwrite(a\n\nvar b = 2\n</HRSL>", "Error").strMessages,
              "In line 4 at position 7:\r\n'write(a'\r\n        ^-- here\r\nERROR  : \")\" or \",\" expected, found \"var\".\n");
    // A block that is not closed is named at the line it opens.
    EXPECT_EQ(Compile("<p>a</p>\n  <HRSL>\nvar key = \"k\"\nwrite(key)\n", "Error").strMessages,
              "In line 2 at position 2:\r\n'<HRSL>'\r\n ^-- here\r\nERROR  : <HRSL> is not closed: no </HRSL> follows.\n");
    // Level Error lets no warning through; a clean page has no output at all.
    EXPECT_EQ(Compile("<HRSL>\nx = y\n</HRSL>", "Error").strMessages, "");
    // Info is a lower level than Warning, so the empty output shows that a successful compile does
    // not report itself even there.
    EXPECT_EQ(Compile("<HRSL>\nx = 1\n</HRSL>", "Info").strMessages, "");
}

// A jump to a label that marks nothing refuses the page.
TEST_F(HrslCompilerTest, UnresolvedLabelIsAnError)
{
    // This test drives the compiler's functions directly, since a jump to an unmarked label has to
    // be built by hand. The pointer starts as null and is filled by the call below.
    HRLN_HRSL2_CMPL_CTX* pCtx = nullptr;
    // ASSERT ends the test here on failure, because the calls below need a context to work on.
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_CreateContext(&pCtx)));
    uint32_t unLabel = 0;
    // Reserving only hands out a number. Nothing in this test gives that label a position, and
    // this is the state that finishing has to detect.
    ASSERT_FALSE(HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_ReserveLabel(pCtx, &unLabel)));
    // The operand is the label number, as in the listings; finishing the compile is what replaces
    // it.
    HRLN_HRSL2_COMPILER_AddCommand(pCtx, HRLN_HRSL2_CMD_JUMP, 0, 0, unLabel);
    HRLN_HRSL2_COMPILER_AddCommand(pCtx, HRLN_HRSL2_CMD_END, 0, 0, 0);
    // EXPECT and not ASSERT, so that a failure here still lets the operand be checked and the
    // context be freed.
    EXPECT_TRUE(HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_FinishCompile(pCtx)));
    HRLN_HRSL2_INSTRUCTION jump{};
    // No page was compiled, so the jump is the very first instruction and is read at 0, unlike the
    // code in the listings, which starts at 8. It must be read before the context is freed, since
    // the code segment belongs to it.
    HRLN_HRSL2_COMPILER_ReadInstruction(&pCtx->strmCSeg, 0, &jump, nullptr);
    // The label number must not stay in the operand, where it could be taken for a real target;
    // the illegal mark replaces it.
    EXPECT_EQ(jump.unOperand, HRLN_HRSL2_LABEL_ILLEGAL);
    HRLN_HRSL2_COMPILER_FreeContext(&pCtx);
}

// Too many labels in one page must end in an error message, not in a jump without a target.
TEST_F(HrslCompilerTest, LabelsRunOut)
{
    std::string strScript;
    // Each if needs a label for the jump that skips its statement when the condition is zero.
    // Labels are not reused between statements, so 1001 of them exceed the table. If
    // HRLN_HRSL2_MAX_LABELS is raised, this count has to grow with it.
    for (int i = 0; i < 1001; ++i) {
        strScript += "if (1) x = 1\n";
    }
    const HrslCompiled compiled = Compile("<HRSL>\n" + strScript + "</HRSL>", "Error");
    EXPECT_TRUE(HRLN_IS_ERROR(compiled.result));
    // The text is searched for and not compared as a whole, because other output may surround it.
    // It names the constant to raise, so renaming that constant changes this message too.
    EXPECT_NE(compiled.strMessages.find("[----] ReserveLabel: Not enough memory for reserve Label: increase HRLN_HRSL2_MAX_LABELS.\n"),
              std::string::npos);
}

}  // namespace
