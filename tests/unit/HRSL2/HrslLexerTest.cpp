// The lexer: tokens, their texts and the lines they are on.
#include "HrslTestSupport.h"

namespace {

using HrslLexerTest = HrslTest;

// "token:text@line" for every token up to the end of the text.
std::string Tokens(const std::string& a_strScript)
{
    HRLN_HRSL2_CMPL_CTX* pCtx = nullptr;
    if (HRLN_IS_ERROR(HRLN_HRSL2_COMPILER_CreateContext(&pCtx))) {
        return "<no context>";
    }
    HRLN_HRSL2_LEX_Attach(pCtx, a_strScript.data(), static_cast<uint32_t>(a_strScript.size()));
    std::string strOut;
    for (int i = 0; i < 50; ++i) {
        HRLN_HRSL2_TOKEN_INFO tok{};
        const HRESULT32 result = HRLN_HRSL2_LEX_GetNextToken(pCtx, &tok);
        if (HRLN_IS_ERROR(result)) {
            strOut += "<" + Hex(result) + ">";
            break;
        }
        if (tok.unToken == HRLN_HRSL2_TOK_EOS) {
            break;
        }
        strOut += (strOut.empty() ? "" : " ") + std::to_string(tok.unToken) + ":" + std::string(tok.strText, tok.unLength) + "@" +
                  std::to_string(pCtx->unLine);
    }
    HRLN_HRSL2_COMPILER_FreeContext(&pCtx);
    return strOut;
}

TEST_F(HrslLexerTest, TokenTable)
{
    const struct {
        const char* strScript;
        const char* strTokens;
    } CASES[] = {
        // A minus right before a digit is a negative number; with a blank it is the operator.
        {"a-1", "400:a@0 110:-1@0"},
        {"a - 1", "400:a@0 1010:-@0 110:1@0"},
        {">>>=", "950:>>>@0 550:=@0"},
        {"a!=b", "400:a@0 810:!=@0 400:b@0"},
        {"0x1F+2.5e3", "110:0x1F@0 1000:+@0 110:2.5e3@0"},
        {"Function function var", "400:Function@0 2490:function@0 2010:var@0"},
        {"/* c */x // rest", "400:x@0"},
        {"x/*c*/y", "400:x@0 400:y@0"},
        {"a|=b||c|d", "400:a@0 620:|=@0 400:b@0 700:||@0 400:c@0 750:|@0 400:d@0"},
        {"{[(;:.?@\\,~)]}", "200:{@0 220:[@0 240:(@0 300:;@0 310::@0 320:.@0 330:?@0 340:@@0 350:\\@0 450:,@0 1110:~@0 "
                            "250:)@0 230:]@0 210:}@0"},
        {"a\x80#", "400:a@0 10:\x80@0 10:#@0"},
        // Escapes; one that yields the opening quote ends the literal, an escaped quote does not.
        {"\"a\\\"b\" 'c\\x27", "100:a\"b@0 100:c@0"},
        {"\"\\t\\101\\x41\\q\"", "100:\tAAq@0"},
        {"\"two\nlines\"", "100:two\nlines@0"},
        // Every line break counts (CR LF as one), in comments and literals too.
        {"a\n\n\nb\r\nc\rd", "400:a@0 400:b@3 400:c@4 400:d@5"},
        {"a/*\n\n*/b \"x\ny\" c", "400:a@0 400:b@2 100:x\ny@2 400:c@3"},
        {"x // note\ny", "400:x@0 400:y@1"},
    };
    for (const auto& c : CASES) {
        EXPECT_EQ(Tokens(c.strScript), c.strTokens) << c.strScript;
    }
}

TEST_F(HrslLexerTest, LiteralsAreBounded)
{
    EXPECT_EQ(Tokens("\"" + std::string(4096, 'x') + "\"").size(), 4096u + 6);
    EXPECT_EQ(Tokens("\"" + std::string(4097, 'x') + "\""), "<E6870013>");
    EXPECT_EQ(Tokens("x \"open"), "400:x@0<D3C40013>");
}

}  // namespace
