// The interpreter through scriptlets: calculation rules, conversions, wrap and
// division, run-time messages, calls of script functions, the lifetime of
// script objects, the instruction budget and damaged code.
#include "HrslTestSupport.h"

#include "harlune/Packages/HRSL2/Service/HRSL2Runtime.h"

namespace {

// GoogleTest builds a new fixture object for each test, so a test here starts at level Warning
// again even after another one has changed RuntimeLogLevel, as RefusedOperations and
// RunTimeMessages do.
class HrslInterpreterTest : public HrslTest {
protected:
    HrslInterpreterTest() { HRLN_HRSL2_ParseOption("RuntimeLogLevel", "Warning"); }
};

// Shared by three tables. CalculationTable puts strExpression into a write() call;
// ScriptFunctionCalls and ObjectsLiveWhileHeld run it as a whole script that does its own writing.
struct CalcCase {
    const char* strExpression;
    const char* strOutput;  // what write() of it prints, or a text the page shows
};

TEST_F(HrslInterpreterTest, CalculationTable)
{
    // Whole-number results wrap at 32 bits: 2147483647 + 1 gives -2147483648, 65536 * 65536 gives
    // 0. An operand already outside that range is not wrapped: 2147483648 + 1 gives 2147483649.
    // Some rows differ from JavaScript: 1 % 0 is 1, 7.5 % 2 drops the fraction first and is 1, ~5
    // is 0, and 1 << 32 is 0 because the count is not reduced modulo 32. -1 >>> 28 shifts in zeros
    // and leaves four one bits, 15; -8 >> 40 fills with the sign and ends at -1.
    const CalcCase cases[] = {
        {"7 / 2", "3.5"},
        {"6 / 3", "2"},
        {"1 % 0", "1"},
        {"7 % 3", "1"},
        {"2147483647 + 1", "-2147483648"},
        {"2147483648 + 1", "2147483649"},
        {"-2147483647 - 2", "2147483647"},
        {"65536 * 65536", "0"},
        {"(-2147483647 - 1) % -1", "0"},
        {"\"3\" + 4", "7"},
        {"\"a\" + 4", "a4"},
        {"\"a\" + \"b\"", "ab"},
        {"\"10\" == 10", "1"},
        {"\"abc\" == \"abc\"", "1"},
        {"\"abc\" != \"abd\"", "1"},
        {"5 >>> 1", "2"},
        {"-1 >>> 28", "15"},
        {"1 << 32", "0"},
        {"-8 >> 1", "-4"},
        {"-8 >> 40", "-1"},
        {"(1 << 31) | 0", "-2147483648"},
        {"6 & 3", "2"},
        {"6 ^ 3", "5"},
        {"2 < 3", "1"},
        {"2.5 < 2", "0"},
        {"1.5 + 1", "2.5"},
        {"7.5 % 2", "1"},
        {"!0", "1"},
        {"~5", "0"},
        {"1 && 0", "0"},
        {"0 || 2", "1"},
    };
    for (const CalcCase& c : cases) {
        const HrslRun run = Script(std::string("write(") + c.strExpression + ")");
        EXPECT_FALSE(HRLN_IS_ERROR(run.result)) << c.strExpression << " " << Hex(run.result) << run.strOutput;
        EXPECT_EQ(run.strOutput, c.strOutput) << c.strExpression;
    }
}

// Operations the rules refuse end the run with their message in the page.
TEST_F(HrslInterpreterTest, RefusedOperations)
{
    struct Case {
        const char* strScript;
        const char* strMessage;
        HRESULT32 result;
    };
    // The last row fills the stack: 1 to 9 are pending when 10 goes on as the tenth item, and 11
    // no longer fits. 4294967296 is 2 to the power of 32, too big for a 32-bit operand. Write
    // fails because function names are case-sensitive.
    const Case cases[] = {
        {"write(1 / 0)", "Division by zero!", 0xD3C20013},
        {"write(\"a\" < \"b\")", "Operation not allowed for strings.", 0xD3C40013},
        {"var u\nwrite(u + 1)", "Empty values could only be compared but not processed", 0xD3C40013},
        {"write(4294967296 | 0)", "Bit operation on value would cause overflow.!!!", 0xE8650013},
        {"Write(1)", "External function not found: Write.", 0xD4810013},
        {"write(1, 2, 3, 4, 5, 6, 7, 8, 9, 10 + 11)", "Value stack overflow: 10 items.", 0xE6870013},
    };
    HRLN_HRSL2_ParseOption("RuntimeLogLevel", "Info");
    for (const Case& c : cases) {
        // RunPushed and not Run: these runs fail, and a failed Run hands back an empty output (see
        // RunTimeMessages), while this test has to find the message in the output.
        const HrslRun run = RunPushed(std::string("<HRSL>\n") + c.strScript + "\n</HRSL>");
        EXPECT_EQ(run.result, c.result) << c.strScript << "\n" << Hex(run.result);
        // Two rows share the result 0xD3C40013, so it takes the text to tell which rule refused
        // the operation.
        EXPECT_NE(run.strOutput.find(c.strMessage), std::string::npos) << c.strScript << "\n" << run.strOutput;
    }
}

TEST_F(HrslInterpreterTest, EmptyValuesCompare)
{
    // write() puts nothing between its arguments, so 110 reads as 1, 1, 0: two unset variables are
    // equal, and an unset one differs from 1 on either side of the operator.
    EXPECT_EQ(Script("var u\nvar v\nwrite(u == v, u != 1, 1 == u)").strOutput, "110");
    // undefined and null are different values here, unlike under JavaScript's == operator.
    EXPECT_EQ(Script("write(undefined == null)").strOutput, "0");
}

// Calls take their arguments from the top of the stack and give the caller's
// pending operands back.
TEST_F(HrslInterpreterTest, ScriptFunctionCalls)
{
    // In 10 + f(1, 2) + f(3, 4) the 10 waits on the stack while f takes its two arguments: 10 + 3
    // + 7 is 20. h() returns 5 + 1 from inside a block in a loop and is called twice, so anything
    // the first return left behind would show in the second. In the last row only the outermost
    // call passes acc; the innermost, f(0), must see undefined and not the 1 of an outer call.
    const CalcCase cases[] = {
        {"function f(a) {\n return a;\n}\nwrite(f(undefined) == undefined)", "1"},
        {"function f(a) {\n return a * 2;\n}\nx = 1 + f(2)\nwrite(x)", "5"},
        {"function f(a) {\n return a * 2;\n}\nwrite(\"<\", f(3), \">\")", "<6>"},
        {"function f(a, b) {\n return a + b;\n}\nwrite(10 + f(1, 2) + f(3, 4))", "20"},
        {"function fact(n) {\n if (n <= 1) return 1;\n return n * fact(n - 1);\n}\nwrite(fact(10))", "3628800"},
        {"function g(a, b) {\n return b;\n}\nwrite(g(1) == undefined)", "1"},
        {"function h() {\n var l = 5\n for (i = 0; i < 3; i++) {\n  if (i == 1) { return l + i; }\n }\n return 0;\n}\nwrite(h(), h())", "66"},
        // Fewer arguments than parameters: the missing ones are undefined,
        // the caller's pending operands stay its own.
        {"function f(a, b) {\n return a;\n}\nwrite(\"<p>\", f(\"x\"), \"</p>\")", "<p>x</p>"},
        {"function f(a, b, c) {\n return c == undefined;\n}\nwrite(\"[\", 1 + f(2), \"]\")", "[2]"},
        {"function f(n, acc) {\n if (n == 0) return acc == undefined;\n return f(n - 1);\n}\nwrite(\"<\", f(3, 1), \">\")", "<1>"},
    };
    for (const CalcCase& c : cases) {
        const HrslRun run = Script(c.strExpression);
        EXPECT_FALSE(HRLN_IS_ERROR(run.result)) << c.strExpression << "\n" << Hex(run.result) << run.strOutput;
        EXPECT_EQ(run.strOutput, c.strOutput) << c.strExpression;
    }
    // Recursion without end stops, it does not overflow anything.
    EXPECT_EQ(Script("function r(n) {\n return r(n + 1);\n}\nr(1)").result, 0xE6870013u);
}

// Holders of an object share it: it lives as long as one of them does, and a
// copy of an array (into another array) copies its elements.
TEST_F(HrslInterpreterTest, ObjectsLiveWhileHeld)
{
    // In the first row a = 0 drops one holder and b keeps the array: length 1 and element 5 print
    // as 15. x = x must not free the array before it is held again, and mk() returns an array
    // whose local variable ends with the call. o[0] = i copies while i[0] is 7, so the later i[0]
    // = 8 leaves n[0] at 7. The last row uses s after the switch has compared it, so a comparison
    // must not use up the object.
    const CalcCase cases[] = {
        {"a = new Array()\na[0] = 5\nb = a\na = 0\nwrite(b.length(), b[0])", "15"},
        {"x = new Array()\nx[\"k\"] = 1\nx = x\nwrite(x[\"k\"])", "1"},
        {"function mk() {\n var l = new Array()\n l[\"k\"] = 7;\n return l;\n}\nm = mk()\nwrite(m[\"k\"])", "7"},
        {"a = new Array()\nb = a\nb[1] = 2\nwrite(a[1])", "2"},
        {"o = new Array()\ni = new Array()\ni[0] = 7\no[0] = i\ni[0] = 8\nn = o[0]\nwrite(n[0], i[0])", "78"},
        {"s = new String(\"abc\")\nt = s\ns = 0\nwrite(t.length(), t)", "3abc"},
        {"s = new String(\"b\")\nswitch (s) {\ncase \"a\":\n write(\"no\");\n break;\ncase \"b\":\n write(s.length(), s);\n}", "1b"},
    };
    for (const CalcCase& c : cases) {
        const HrslRun run = Script(c.strExpression);
        EXPECT_FALSE(HRLN_IS_ERROR(run.result)) << c.strExpression << "\n" << Hex(run.result) << run.strOutput;
        EXPECT_EQ(run.strOutput, c.strOutput) << c.strExpression;
    }
}

TEST_F(HrslInterpreterTest, EndlessLoopEndsWithItsMessage)
{
    HRLN_HRSL2_ParseOption("InstructionBudget", "20000");
    // If continue ran i++, this loop would end after three rounds, far below 20000 instructions.
    // The expected result relies on continue going back without it, so that i stays 1.
    const HrslRun run = Script("for (i = 0; i < 3; i++) {\n if (i == 1) continue;\n}");
    EXPECT_EQ(run.result, 0xE6A00013u) << Hex(run.result);
    EXPECT_TRUE(m_core.TraceContains("Instruction budget of 20000 exhausted.")) << m_core.TraceText();
    // The next page runs with a fresh budget.
    EXPECT_EQ(Script("for (i = 0; i < 100; i++) {\n}\nwrite(i)").strOutput, "100");
}

// A damaged code segment ends the run: no jump leaves the page, no constant
// or symbol is read outside it.
TEST_F(HrslInterpreterTest, DamagedCodeIsRefused)
{
    const HrslCompiled compiled = Compile("<HRSL>\nx = \"text\"\nwhile (x == 1) {\n}\nwrite(x)\n</HRSL>");
    ASSERT_FALSE(HRLN_IS_ERROR(compiled.result));
    const HRLN_STREAM_IF& strm = *m_core.Mcb()->pStream;
    struct Patch {
        uint8_t byCmd;
        uint16_t wArg16;
        uint32_t unOperand;
    };
    // Slot 39 is within the range the loader accepts (HrslPageTest has slot 40 refused), so that
    // call must fail for another reason than its number, while 0xFFFF is outside the table. RETURN
    // runs here with no call to return from.
    const Patch patches[] = {
        {HRLN_HRSL2_CMD_JUMP, 0, 0x7FFFFFF},
        {HRLN_HRSL2_CMD_PUSH_LITERAL, HRLN_HRSL2_LITERAL_STRING, 0xFFFFFFF0},
        {HRLN_HRSL2_CMD_GETVALUE, 0, 0x00000031},
        {HRLN_HRSL2_CMD_GETVALUE, 0, 0x00070000},
        {HRLN_HRSL2_CMD_CALL_FUNCTION, 0xFFFF, 0},
        {HRLN_HRSL2_CMD_RETURN, 0, 0},
        {HRLN_HRSL2_CMD_POPSTACK, 2, 0},
        {HRLN_HRSL2_CMD_CALL_FUNCTION, 39, 0},
        {HRLN_HRSL2_CMD_DEL_SYMTAB, 0, 9},
    };
    for (const Patch& patch : patches) {
        // Each patch starts from the undamaged bytes again, because the loop below overwrites the
        // code of the loaded page.
        STRM stream{};
        strm.InitStream(&stream);
        strm.Write(&stream, compiled.strCompiled.data(), static_cast<uint32_t>(compiled.strCompiled.size()));
        HRLN_HRSL2_PAGE page;
        HRLN_HRSL2_InitPage(&page);
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_HRSL2_STRM_CmplStrm2Page(&stream, &page)));
        // Every instruction after the special constants becomes the patch.
        const uint32_t unCount = page.strmCSeg.unStreamSize / HRLN_HRSL2_INSTRUCTION_SIZE;
        // Starting at 8 keeps the special constants intact; wherever the run goes after them, it
        // meets the patch.
        for (uint32_t i = 8; i < unCount; ++i) {
            HRLN_HRSL2_COMPILER_WriteInstruction(&page.strmCSeg, i * HRLN_HRSL2_INSTRUCTION_SIZE, patch.byCmd, 0, patch.wArg16,
                                                 patch.unOperand, 1);
        }
        // RunCmplStrm takes a compiled stream and not a page, so the changed page is written out
        // again. Loading and writing must succeed, which leaves the refusal to RunCmplStrm.
        STRM patched{};
        strm.InitStream(&patched);
        ASSERT_FALSE(HRLN_IS_ERROR(HRLN_HRSL2_STRM_Page2CmplStrm(&page, &patched)));
        HRLN_HRSL2_RT_CTX* pCtx = nullptr;
        ASSERT_FALSE(HRLN_IS_ERROR(hrsl->CreateRuntimeCtx(nullptr, nullptr, nullptr, nullptr, &pCtx)));
        strm.RESET(&patched);
        const HRESULT32 result = hrsl->RunCmplStrm(pCtx, &patched);
        EXPECT_TRUE(HRLN_IS_ERROR(result)) << "command " << static_cast<int>(patch.byCmd) << " " << Hex(result);
        HRLN_HRSL2_FreePage(&page);
        strm.FreeStream(&stream);
        strm.FreeStream(&patched);
    }
}

TEST_F(HrslInterpreterTest, RunTimeMessages)
{
    // Messages go to the page's output; at level 1 with the code line.
    HRLN_HRSL2_ParseOption("RuntimeLogLevel", "Compiler");
    // The literal holds a percent sign and a -->, both of which matter to a message that quotes
    // its code line inside an HTML comment.
    HrslRun run = Run("<p>\n<HRSL>\nvar s = \"50% --> done\"\nwrite(s - 1)\n</HRSL>");
    EXPECT_EQ(run.result, 0xD3C40013u);
    // A failed scriptlet gives its caller nothing.
    EXPECT_EQ(run.strOutput, "");
    HRLN_HRSL2_RT_CTX* pCtx = nullptr;
    ASSERT_FALSE(HRLN_IS_ERROR(hrsl->CreateRuntimeCtx(nullptr, nullptr, nullptr, nullptr, &pCtx)));
    pCtx->unCurrentSourceLine = 0;
    EXPECT_EQ(hrsl->IL_Error(pCtx, HRLN_HRSL2_SEV_ERROR, "write", "broken --> here %d", 7), 0x00000013u);
    const std::string strMessage = StreamText(pCtx->strmOutput);
    // The --> of the text becomes three blanks, five with those around it. Left as it was, it
    // would close the HTML comment that carries the message and put the rest on the page.
    EXPECT_EQ(strMessage,
              "\r\n<!-- HRSL2 Runtime Message (ERROR  ):\r\n     IL Line # Src Line# (MethodName) Source Text\r\n"
              "     ==============================\r\n     0000    # 000000  #(write) No source available\r\n"
              "     broken     here 7\r\n-->\r\n");
    HRLN_HRSL2_ParseOption("RuntimeLogLevel", "Warning");
    // At level Warning this warning gets a result of its own, not the 0x00000013 of the message
    // written above.
    EXPECT_EQ(hrsl->IL_Error(pCtx, HRLN_HRSL2_SEV_WARNING, nullptr, "suppressed"), 0x60630014u);
    EXPECT_EQ(hrsl->FreeRuntimeCtx(pCtx), 0x00000013u);
}

}  // namespace
