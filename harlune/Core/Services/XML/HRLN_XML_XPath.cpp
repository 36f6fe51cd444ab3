// Location paths over the document model: the pre-parser that cuts an
// expression into steps, the evaluation of axes and node tests into node sets,
// and the forms of the result (an object-model value or an array of texts).
#include "harlune/Core/Services/XML/XmlXPath.h"

#include <algorithm>
#include <functional>

#include "harlune/Config/tqm/HrlnpUtils.h"

namespace {

// Turns an expression into location steps and runs them in order, each evaluated step replacing
// the current node set with the one it gathers. XPATH_Evaluate drives this for HRLN_XML_XPath and
// HRLN_XML_XPathString: it charges the work, copies the expression, opens a set with the start
// node, pre-parses and calls HRLN_XML_DoXPath. The steps hold pointers into that copy, so it must
// outlive the path. Nodes in a set stay the document's, while attribute values are copies the set
// owns until a result takes them over. Evaluations nested in predicates share the two global
// counters with the outermost one.
constexpr HRESULT32 XPATH_SYNTAX = XML_RESULT(ST_MALFORMED);
constexpr HRESULT32 XPATH_NOT_FOUND = XML_RESULT(ST_NOT_FOUND);
constexpr HRESULT32 XPATH_NO_MEMORY = XML_RESULT(ST_NO_MEMORY);
constexpr HRESULT32 XPATH_IGNORED = XML_RESULT(ST_IGNORED);
constexpr uint32_t XPATH_DEFAULT_NODES = 1000;
constexpr uint32_t XPATH_FIRST_ENTRIES = 16;
// Work one evaluation may take (candidate nodes and predicates asked): far more
// than a query of the configuration needs, little enough to end in milliseconds.
// Starting a nested path (copy, pre-parse, sets) counts as much as a few nodes,
// and reading a text as one node per XPATH_CHARACTERS_PER_WORK characters.
constexpr uint32_t XPATH_MAX_WORK = 100000;
constexpr uint32_t XPATH_EVALUATION_WORK = 10;

// The evaluations running, the outermost and those of nested paths in its
// predicates, and the work they took; documents are used by one task only.
uint32_t HRLN_XML_XPATH_g_unNesting = 0;
uint32_t HRLN_XML_XPATH_g_unWork = 0;

// Marks one evaluation running; the outermost starts the count of work anew.
struct XPATH_RUNNING {
    XPATH_RUNNING()
    {
        if (HRLN_XML_XPATH_g_unNesting++ == 0) {
            HRLN_XML_XPATH_g_unWork = 0;
        }
    }
    // Runs on every way out of XPATH_Evaluate, early failures included, so the nesting count is
    // back at 0 when the outermost evaluation ends and the next one starts with fresh work.
    ~XPATH_RUNNING() { --HRLN_XML_XPATH_g_unNesting; }
    // A copy would lower the nesting count a second time on destruction, and the count of work
    // would then restart at the wrong moment.
    XPATH_RUNNING(const XPATH_RUNNING&) = delete;
    XPATH_RUNNING& operator=(const XPATH_RUNNING&) = delete;
};
// Predicates nest by recursion of the evaluator; expressions need only a few.
constexpr uint32_t XPATH_MAX_PREDICATE_NESTING = 32;

// The length is kept beside the text so that XPATH_At can compare against an expression that is
// bounded by a length, without measuring the row each time.
struct XPATH_TEXT {
    const char* str;
    uint32_t unLen;
};
// Takes string literals only: sizeof then counts the characters plus the NUL, so "node(" gives 5.
// A char pointer would give the size of the pointer instead.
#define XPATH_ROW(lit) {lit, sizeof(lit) - 1}

// The row number is the axis value stored in a step, so the rows must stay in the order of the
// XPATH_AXIS_ values. The "::" belongs to each row and keeps "ancestor::" from matching the start
// of "ancestor-or-self::".
const XPATH_TEXT HRLN_XML_XPATH_axisTable[XPATH_AXIS_COUNT] = {
    XPATH_ROW("invalid::"),          XPATH_ROW("ancestor::"),          XPATH_ROW("ancestor-or-self::"),
    XPATH_ROW("attribute::"),        XPATH_ROW("child::"),             XPATH_ROW("descendant::"),
    XPATH_ROW("descendant-or-self::"), XPATH_ROW("following::"),       XPATH_ROW("following-sibling::"),
    XPATH_ROW("namespace::"),        XPATH_ROW("parent::"),            XPATH_ROW("preceding::"),
    XPATH_ROW("preceding-sibling::"), XPATH_ROW("self::"),             XPATH_ROW("root::"),
};

// Rows are indexed by the XPATH_NT_ values and must keep their order. The empty row stands for a
// plain name; it would match anywhere, so the scan in HRLN_XML_GetNodeTestFromString starts behind
// it.
const XPATH_TEXT HRLN_XML_XPATH_nodeTestTable[XPATH_NT_COUNT] = {
    XPATH_ROW("invalid"), XPATH_ROW(""),      XPATH_ROW("comment("), XPATH_ROW("text("),
    XPATH_ROW("processing-instruction("), XPATH_ROW("node("), XPATH_ROW("*"),
};

// Node kinds handed to HRLN_XML_GetNode for each node test, in the row order of the table above.
// The two zero rows are not used for navigation, because HRLN_XML_ProcessNodeStepPerNode refuses
// both tests before it reads the mask.
const uint32_t XPATH_NodeTestMask[XPATH_NT_COUNT] = {
    0, HRLN_XML_KIND_ELEMENT, HRLN_XML_KIND_COMMENT, HRLN_XML_KIND_TEXT, 0, HRLN_XML_KIND_ELEMENT, HRLN_XML_KIND_ALL,
};

uint8_t XPATH_Type(uint8_t a_byAxis, uint8_t a_byNodeTest)
{
    // The axis takes the low four bits and the node test the bits above. The 15 axis rows just
    // fit; a 17th would spill into the node test. Row 4 "child::" with row 1, a plain name, gives
    // 0x14.
    return static_cast<uint8_t>(a_byAxis | (a_byNodeTest << 4));
}

// End of a run of characters that may still be read: the length or a NUL.
bool XPATH_More(const char* a_str, uint32_t a_unLen, uint32_t a_i)
{
    return a_i < a_unLen && a_str[a_i] != '\0';
}

bool XPATH_At(const char* a_str, uint32_t a_unLen, uint32_t a_i, const XPATH_TEXT& a_text)
{
    // Expects a_i to be at most a_unLen, since the unsigned difference would wrap otherwise.
    // Checking what is left first keeps the loop below from reading behind the expression.
    if (a_unLen - a_i < a_text.unLen) {
        return false;
    }
    for (uint32_t k = 0; k < a_text.unLen; ++k) {
        if (a_str[a_i + k] != a_text.str[k]) {
            return false;
        }
    }
    return true;
}

// Passes a predicate from its '[' to behind the matching ']'.
HRESULT32 XPATH_SkipPredicate(const char* a_str, uint32_t a_unLen, uint32_t* a_pi)
{
    // The position must be at a '[' on entry, so the depth is at least 1 before the first ']'
    // lowers it. For "[a[b]]/c" the depth goes 1, 2, 1, 0 and the position ends at 6, on the '/'.
    uint32_t unDepth = 0;
    for (uint32_t i = *a_pi; XPATH_More(a_str, a_unLen, i); ++i) {
        if (a_str[i] == '[') {
            // Bounds the depth already while scanning, so an expression nested deeper than the
            // limit is refused before the recursive evaluation of predicates can start on it.
            if (++unDepth > XPATH_MAX_PREDICATE_NESTING) {
                HRLN_XML_NoteExpressionRefusal(i, "predicates nested too deep");
                HRLN_FAIL(HRLN_LVL_INFO, XPATH_SYNTAX, "Predicates nested too deep.\n");
            }
        } else if (a_str[i] == ']' && --unDepth == 0) {
            *a_pi = i + 1;
            return XML_OK;
        }
    }
    HRLN_XML_NoteExpressionRefusal(*a_pi, "a predicate '[' that is not closed with ']'");
    HRLN_FAIL(HRLN_LVL_INFO, XPATH_SYNTAX, "End of expression while scanning for end of predicate.\n");
}

// Characters that end a name. Since '@' is one of them, "a@b" is cut into two steps just like
// "a/@b", whereas '=', quotes and blanks stay part of the name.
bool XPATH_IsNameEnd(char c) { return c == '\0' || c == '@' || c == '[' || c == '/'; }

// First pass: only counts the steps, so that the step array can be allocated once. It has to agree
// with XPATH_FillSteps, which refuses to write more steps than were counted here.
HRESULT32 XPATH_CountSteps(const char* a_str, uint32_t a_unLen, uint32_t* a_punSteps)
{
    uint32_t unSteps = 0;
    uint32_t i = 0;
    // The leading '/' counts as the root step. In "//a" the same count pays for the
    // descendant-or-self step instead: the second '/' then stands alone and adds nothing, and the
    // name brings the total to 2.
    if (XPATH_More(a_str, a_unLen, 0) && a_str[0] == '/') {
        unSteps = 1;
        i = 1;
    }
    while (XPATH_More(a_str, a_unLen, i)) {
        const char c = a_str[i];
        if (c == '/' && XPATH_More(a_str, a_unLen, i + 1) && a_str[i + 1] == '/') {
            ++unSteps;
            i += 2;
        } else if (c == '/' || c == '@') {
            ++i;
        } else if (c == '[') {
            // A predicate belongs to the step before it and is passed as a whole, so slashes and
            // names inside it are not counted.
            const HRESULT32 r = XPATH_SkipPredicate(a_str, a_unLen, &i);
            if (HRLN_IS_ERROR(r)) {
                return r;
            }
        } else if (c == '\'') {
            // Quoted text is passed over, so the '/' in "@x='a/b'" does not count as the start of
            // another step. A quote that is not closed runs to the end of the expression.
            ++i;
            while (XPATH_More(a_str, a_unLen, i) && a_str[i] != '\'') {
                ++i;
            }
            if (XPATH_More(a_str, a_unLen, i)) {
                ++i;
            }
        } else {
            ++unSteps;
            while (XPATH_More(a_str, a_unLen, i) && !XPATH_IsNameEnd(a_str[i]) && a_str[i] != '\'') {
                ++i;
            }
        }
    }
    *a_punSteps = unSteps;
    return XML_OK;
}

HRESULT32 HRLN_XML_GetNodeTestFromString(const char* a_str, uint32_t a_unLen, uint32_t* a_pi, uint8_t* a_pbyNodeTest)
{
    uint32_t i = *a_pi;
    // Looks for the node tests written with a parenthesis and for '*'. If none matches, the
    // position stays where it was and the caller reads a name from there, so "no match" is a
    // success.
    for (uint8_t byTest = XPATH_NT_COMMENT; byTest < XPATH_NT_COUNT; ++byTest) {
        const XPATH_TEXT& row = HRLN_XML_XPATH_nodeTestTable[byTest];
        if (!XPATH_At(a_str, a_unLen, i, row)) {
            continue;
        }
        i += row.unLen;
        if (byTest != XPATH_NT_ANY) {
            // Only the processing instruction test may carry an argument, a text in double quotes;
            // the other tests need their ')' directly behind the '('.
            if (byTest == XPATH_NT_PI && XPATH_More(a_str, a_unLen, i) && a_str[i] == '"') {
                ++i;
                while (XPATH_More(a_str, a_unLen, i) && a_str[i] != '"') {
                    ++i;
                }
                if (!XPATH_More(a_str, a_unLen, i)) {
                    HRLN_XML_NoteExpressionRefusal(*a_pi, "a quote '\"' that is not closed");
                    HRLN_FAIL(HRLN_LVL_INFO, XPATH_SYNTAX, "Scanning End of String during search for '\"'.\n");
                }
                ++i;
            }
            if (!XPATH_More(a_str, a_unLen, i) || a_str[i] != ')') {
                HRLN_XML_NoteExpressionRefusal(i, "')' expected behind the node test");
                HRLN_FAIL(HRLN_LVL_INFO, XPATH_SYNTAX, "')' expected.\n");
            }
            ++i;
        }
        *a_pi = i;
        *a_pbyNodeTest = byTest;
        return XML_OK;
    }
    *a_pbyNodeTest = XPATH_NT_NAME;
    return XML_OK;
}

HRESULT32 XPATH_ReadPredicate(const char* a_str, uint32_t a_unLen, uint32_t* a_pi, HRLN_XML_LOCATION_STEP* a_pStep)
{
    // The predicate is optional: without a '[' the step keeps the null strPredicate from its
    // zeroed memory, which XPATH_Step reads as "no filter".
    if (!XPATH_More(a_str, a_unLen, *a_pi) || a_str[*a_pi] != '[') {
        return XML_OK;
    }
    const uint32_t unStart = *a_pi;
    const HRESULT32 r = XPATH_SkipPredicate(a_str, a_unLen, a_pi);
    if (HRLN_IS_SUCCESS(r)) {
        // The stored text includes both brackets and points into the expression, so it has no NUL
        // of its own and must be read with its length.
        a_pStep->strPredicate = a_str + unStart;
        a_pStep->unPredicateLen = *a_pi - unStart;
    }
    return r;
}

// The pre-parser's second pass; its failures are the pre-parser's.
constexpr const char* XPATH_PRE_PARSER = "HRLN_XML_PreParseExpression";

// Fills the steps in order; answers 0x6063000C when an '@' step ended the expression.
HRESULT32 XPATH_FillSteps(const char* a_str, uint32_t a_unLen, HRLN_XML_LOCATION_PATH* a_pPath)
{
    uint32_t i = 0;
    uint32_t unStep = 0;
    // A single leading '/' becomes a root step of its own. A leading "//" is left to the loop,
    // which makes it a descendant-or-self step, so "//a" starts from the context node and gets no
    // root step.
    if (XPATH_More(a_str, a_unLen, 0) && a_str[0] == '/' && !(XPATH_More(a_str, a_unLen, 1) && a_str[1] == '/')) {
        a_pPath->pLocationSteps[unStep++].byType = XPATH_Type(XPATH_AXIS_ROOT, XPATH_NT_NODE);
        i = 1;
    }
    while (XPATH_More(a_str, a_unLen, i)) {
        // Keeps the writes inside the array when the two passes disagree. In "a/" the first pass
        // counts one step, while the loop comes back for the trailing '/' and stops here.
        if (unStep >= a_pPath->unStepCount) {
            HRLN_FAIL_AS(HRLN_LVL_ERROR, XPATH_PRE_PARSER, XPATH_NO_MEMORY, "More steps than expected.\n");
        }
        HRLN_XML_LOCATION_STEP* pStep = &a_pPath->pLocationSteps[unStep++];
        // The abbreviation is a full step, and the name behind it is read as the next one: "a//b"
        // becomes child a, descendant-or-self node(), child b.
        if (a_str[i] == '/' && XPATH_More(a_str, a_unLen, i + 1) && a_str[i + 1] == '/') {
            pStep->byType = XPATH_Type(XPATH_AXIS_DESCENDANT_OR_SELF, XPATH_NT_NODE);
            i += 2;
            continue;
        }
        if (a_str[i] == '/') {
            ++i;
        }
        if (XPATH_More(a_str, a_unLen, i) && a_str[i] == '@') {
            ++i;
            pStep->byType = XPATH_Type(XPATH_AXIS_ATTRIBUTE, XPATH_NT_NAME);
            // An '@' step takes the whole rest of the expression as its name, including an
            // operator and a quoted value if there are any, and it ends the pre-parse.
            pStep->strName = a_str + i;
            uint32_t unEnd = i;
            while (XPATH_More(a_str, a_unLen, unEnd)) {
                ++unEnd;
            }
            pStep->unNameLen = unEnd - i;
            // A '/' in the rest is allowed only inside quotes or behind a ':'.
            uint32_t unQuotes = 0;
            // Counts quotes to tell whether a '/' is inside the first quoted text. In "@x='a/b'"
            // one quote has been seen at the '/', which is allowed; in "@x/b" none has been seen,
            // so the step is refused.
            for (uint32_t k = i; k < unEnd; ++k) {
                if (a_str[k] == ':') {
                    break;
                }
                if (a_str[k] == '\'') {
                    ++unQuotes;
                } else if (a_str[k] == '/' && unQuotes != 1) {
                    HRLN_XML_NoteExpressionRefusal(i - 1, "an attribute step '@' that is not the last step");
                    HRLN_FAIL_AS(HRLN_LVL_INFO, XPATH_PRE_PARSER, XPATH_SYNTAX, "@ abbreviation is not at the last location step.\n");
                }
            }
            return XML_OK;
        }
        // Both tests are needed because ".." also starts with "."; the one below decides which of
        // the two it is and how many characters to pass.
        if (XPATH_At(a_str, a_unLen, i, XPATH_ROW("..")) || XPATH_At(a_str, a_unLen, i, XPATH_ROW("."))) {
            const bool bParent = XPATH_At(a_str, a_unLen, i, XPATH_ROW(".."));
            pStep->byType = XPATH_Type(bParent ? XPATH_AXIS_PARENT : XPATH_AXIS_SELF, XPATH_NT_NODE);
            i += bParent ? 2 : 1;
        } else {
            uint8_t byAxis = XPATH_AXIS_CHILD;
            // Starts behind the "invalid::" row, so that text cannot be chosen as an axis. Without
            // a match the axis remains child and the position does not move.
            for (uint8_t a = XPATH_AXIS_ANCESTOR; a < XPATH_AXIS_COUNT; ++a) {
                if (XPATH_At(a_str, a_unLen, i, HRLN_XML_XPATH_axisTable[a])) {
                    byAxis = a;
                    i += HRLN_XML_XPATH_axisTable[a].unLen;
                    break;
                }
            }
            uint8_t byTest = XPATH_NT_NAME;
            const HRESULT32 r = HRLN_XML_GetNodeTestFromString(a_str, a_unLen, &i, &byTest);
            if (HRLN_IS_ERROR(r)) {
                HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Error scanning for node test in expression.\n");
            }
            if (byTest == XPATH_NT_NAME) {
                const uint32_t unStart = i;
                while (XPATH_More(a_str, a_unLen, i) && !XPATH_IsNameEnd(a_str[i])) {
                    ++i;
                }
                // An axis without a name, as in "child::", still parses. The step is marked
                // invalid instead, and HRLN_XML_ProcessNodeStepPerNode refuses it when it is
                // evaluated.
                if (i == unStart) {
                    byTest = XPATH_NT_INVALID;
                } else {
                    pStep->strName = a_str + unStart;
                    pStep->unNameLen = i - unStart;
                }
            }
            pStep->byType = XPATH_Type(byAxis, byTest);
        }
        const HRESULT32 r = XPATH_ReadPredicate(a_str, a_unLen, &i, pStep);
        if (HRLN_IS_ERROR(r)) {
            return r;
        }
    }
    return XML_OK;
}

// Frees the step array and the path, but not the names and predicates, which are pointers into the
// expression. The caller's pointer is cleared, and a second call with it reports a null parameter.
HRESULT32 HRLN_XML_FreeLocationPath(HRLN_XML_LOCATION_PATH** a_pLocationPath)
{
    if (a_pLocationPath == nullptr || *a_pLocationPath == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, XML_RESULT(ST_NULL_PARAM), " Null Parameter: *a_pLocationPath\n");
    }
    XML_MemFree((*a_pLocationPath)->pLocationSteps);
    XML_MemFree(*a_pLocationPath);
    *a_pLocationPath = nullptr;
    return XML_OK;
}

// Cuts the expression in two passes: count, allocate, fill. On success the caller owns the path
// and must keep the expression alive as long as the path is used; on failure *a_pLocationPath is
// null and nothing is left to free.
HRESULT32 HRLN_XML_PreParseExpression(const char* a_str, uint32_t a_unLen, HRLN_XML_LOCATION_PATH** a_pLocationPath)
{
    *a_pLocationPath = nullptr;
    HRLN_XML_ForgetRefusal();
    uint32_t unSteps = 0;
    HRESULT32 r = XPATH_CountSteps(a_str, a_unLen, &unSteps);
    if (HRLN_IS_ERROR(r)) {
        return r;
    }
    auto* pPath = static_cast<HRLN_XML_LOCATION_PATH*>(XML_MemNewZeroed(sizeof(HRLN_XML_LOCATION_PATH)));
    if (pPath == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XML, "*a_pLocationPath");
    }
    // An empty expression ends here, and so does one that consists only of a quoted text, since
    // the first pass counts neither as a step.
    if (unSteps == 0) {
        XML_MemFree(pPath);
        HRLN_FAIL(HRLN_LVL_ERROR, XML_RESULT(ST_NOT_INITIALIZED), "At least one Step should be performed.\n");
    }
    pPath->unStepCount = unSteps;
    // The zeroed memory is part of the contract: a null strName means no name test, a null
    // strPredicate means no filter, and a step that was counted but not filled carries the invalid
    // axis and node test.
    pPath->pLocationSteps =
        static_cast<HRLN_XML_LOCATION_STEP*>(XML_MemNewZeroed(sizeof(HRLN_XML_LOCATION_STEP) * static_cast<size_t>(unSteps)));
    if (pPath->pLocationSteps == nullptr) {
        XML_MemFree(pPath);
        HRLN_FAIL_MEMORY(MODULE_XML, "(*a_pLocationPath)->pLocationSteps");
    }
    r = XPATH_FillSteps(a_str, a_unLen, pPath);
    if (HRLN_IS_ERROR(r)) {
        HRLN_XML_FreeLocationPath(&pPath);
        return r;
    }
    *a_pLocationPath = pPath;
    return XML_OK;
}

// ---- node sets ----------------------------------------------------------------------

HRESULT32 HRLN_XML_StringCompare(const char* a_strToTest, uint32_t a_unLen, const char* a_strPattern, uint32_t a_unPatternLen)
{
    XML_GUARD_PTR(a_strToTest);
    XML_GUARD_PTR(a_strPattern);
    // A '*' in the pattern accepts whatever follows. It is tested before the end of the text, so
    // "ab*" accepts "ab" as well as "abc". Without a '*' the lengths must agree too: the pattern
    // "ab" passes the loop against "abc" and is refused at the return.
    for (uint32_t i = 0; i < a_unPatternLen; ++i) {
        if (a_strPattern[i] == '*') {
            return XML_OK;
        }
        if (i >= a_unLen || a_strToTest[i] == '\0') {
            return XPATH_NOT_FOUND;
        }
        if (a_strPattern[i] == '\0') {
            return XML_OK;
        }
        if (a_strPattern[i] != a_strToTest[i]) {
            return XPATH_NOT_FOUND;
        }
    }
    return a_unLen == a_unPatternLen ? XML_OK : XPATH_NOT_FOUND;
}

HRESULT32 HRLN_XML_AttributeCompare(const char* a_strOne, const char* a_strTwo, uint32_t a_unLen)
{
    XML_GUARD_PTR(a_strOne);
    XML_GUARD_PTR(a_strTwo);
    // A single and a double quote count as equal, so 'x' and "x" compare alike. Both texts must
    // have a_unLen readable characters; HRLN_XML_SetAttributeSet ensures this by comparing the
    // lengths first.
    for (uint32_t i = 0; i < a_unLen; ++i) {
        const bool bQuoteOne = a_strOne[i] == '\'' || a_strOne[i] == '"';
        const bool bQuoteTwo = a_strTwo[i] == '\'' || a_strTwo[i] == '"';
        if (bQuoteOne ? !bQuoteTwo : a_strOne[i] != a_strTwo[i]) {
            return XPATH_NOT_FOUND;
        }
    }
    return XML_OK;
}

HRESULT32 HRLN_XML_AddNodeToNodeSet(HRLN_XML_NODE_SET* a_pNodeSet, HRLN_XML_NODE a_ndeToAdd, const char* a_strPattern,
                                    uint32_t a_unPatternLen)
{
    XML_GUARD_PTR(a_ndeToAdd);
    XML_GUARD_PTR(a_pNodeSet);
    // Room is reserved before the name is tested, so a full set reports an error even for a node
    // whose name would not have passed.
    const HRESULT32 r = HRLN_XML_ReserveNodeSetEntry(a_pNodeSet);
    if (HRLN_IS_ERROR(r)) {
        return r;
    }
    // A node without a tag name passes any pattern. A name that does not match gives
    // XPATH_IGNORED, which does not count as an error, so the walk over the remaining nodes goes
    // on.
    if (a_strPattern != nullptr && a_ndeToAdd->pmstrTagName != nullptr &&
        HRLN_IS_ERROR(HRLN_XML_StringCompare(a_ndeToAdd->pmstrTagName->strContent, a_ndeToAdd->pmstrTagName->unLength,
                                             a_strPattern, a_unPatternLen))) {
        return XPATH_IGNORED;
    }
    a_pNodeSet->Content.ndeArray[a_pNodeSet->unNodeCount++] = a_ndeToAdd;
    return XML_OK;
}

// ---- evaluation -------------------------------------------------------------------------

HRESULT32 XPATH_AddStepNode(HRLN_XML_NODE_SET* a_pSet, HRLN_XML_NODE a_nde, const HRLN_XML_LOCATION_STEP* a_pStep,
                            HRESULT32* a_prLast)
{
    // Both "added" and "name did not match" continue the step and are kept in *a_prLast. Only real
    // errors, such as a full set, are returned.
    const HRESULT32 r = HRLN_XML_AddNodeToNodeSet(a_pSet, a_nde, a_pStep->strName, a_pStep->unNameLen);
    if (HRLN_IS_ERROR(r)) {
        HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Error adding node to node set.\n");
    }
    *a_prLast = r;
    return XML_OK;
}

// The element descendants of a node in document order, walked without recursion.
// A full set ends the walk but not the step.
void HRLN_XML_GetDecendantNodes(const HRLN_XML_LOCATION_STEP* a_pStep, HRLN_XML_NODE a_ndeNode, HRLN_XML_NODE_SET* a_pSet,
                                HRESULT32* a_prLast)
{
    // Skips siblings until an element is found. It accepts null, so the result of a missing child
    // or sibling can be passed on without a test.
    auto nextElement = [](HRLN_XML_NODE a_nde) {
        while (a_nde != nullptr && a_nde->unKind != HRLN_XML_KIND_ELEMENT) {
            a_nde = a_nde->pNextSibling;
        }
        return a_nde;
    };
    HRLN_XML_NODE nde = nextElement(a_ndeNode->pFirstChild);
    while (nde != nullptr) {
        const HRESULT32 r = HRLN_XML_AddNodeToNodeSet(a_pSet, nde, a_pStep->strName, a_pStep->unNameLen);
        if (HRLN_IS_ERROR(r)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, r, " Failed: Error adding node to node set.\n");
            return;
        }
        *a_prLast = r;
        HRLN_XML_NODE ndeChild = nextElement(nde->pFirstChild);
        if (ndeChild != nullptr) {
            nde = ndeChild;
            continue;
        }
        // Climbs until an element follows at some level, and no higher than the start node, so
        // that the start node's own siblings are not visited. In a(b(c), d) the walk goes b, c,
        // climbs to b, visits d, climbs to a and ends.
        while (nde != a_ndeNode && nextElement(nde->pNextSibling) == nullptr) {
            nde = nde->pParent;
        }
        nde = (nde == a_ndeNode) ? nullptr : nextElement(nde->pNextSibling);
    }
}

// The values of a node's attributes whose names pass the step's name.
HRESULT32 HRLN_XML_SetAttributeSet(const HRLN_XML_LOCATION_STEP* a_pStep, HRLN_XML_NODE a_nde, HRLN_XML_NODE_SET* a_pSet)
{
    // Set before the first value is stored and even if no attribute matches. A failure halfway
    // then still has the copied texts freed by HRLN_XML_FreeNodeSet.
    a_pSet->unKind = XPATH_SET_TEXTS;
    const bool bAll = a_pStep->strName == nullptr || a_pStep->strName[0] == '*';
    for (HRLN_XML_ATTRIBUTE pAttr = a_nde->pFirstAttribute; pAttr != nullptr; pAttr = pAttr->pNext) {
        const MSTR* pmstrName = pAttr->pmstrAttrName;
        if (!bAll && (pmstrName == nullptr || pmstrName->unLength != a_pStep->unNameLen ||
                      HRLN_IS_ERROR(HRLN_XML_AttributeCompare(pmstrName->strContent, a_pStep->strName, a_pStep->unNameLen)))) {
            continue;
        }
        // The set holds at most its capacity; more values fail the step instead of overrunning it.
        const HRESULT32 r = HRLN_XML_ReserveNodeSetEntry(a_pSet);
        if (HRLN_IS_ERROR(r)) {
            return r;
        }
        // The set stores copies, not the document's texts, because it frees its entries itself or
        // hands them over to a result.
        char* strValue = XML_MemNewStringFromBuffer(XML_Raw(pAttr->pmstrValue), XML_Len(pAttr->pmstrValue));
        if (strValue == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_XML, "pTempNodeset->Content.pstrAttributes[pTempNodeset->unNodeCount]");
            HRLN_FAIL(HRLN_LVL_INFO, XPATH_NO_MEMORY, " Failed: Error adding attributes to node set.\n");
        }
        // The count is raised only once the copy exists, so the set never counts an entry that was
        // not filled.
        a_pSet->Content.pstrAttributes[a_pSet->unNodeCount++] = strValue;
    }
    return XML_OK;
}

// Gathers the candidates of one context node by axis, node test and name; predicates are applied
// later by XPATH_Step. Nodes are appended in walking order, which for ancestors and preceding
// siblings means nearest first.
HRESULT32 HRLN_XML_ProcessNodeStepPerNode(const HRLN_XML_LOCATION_STEP* a_pStep, HRLN_XML_NODE a_nde, HRLN_XML_NODE_SET* a_pSet,
                                          HRESULT32* a_prLast)
{
    const uint8_t byTest = XPATH_NodeTest(a_pStep);
    if (byTest == XPATH_NT_PI) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NOT_INITIALIZED), "Nodetype processing instruction not supported.\n");
    }
    if (byTest == XPATH_NT_INVALID || byTest >= XPATH_NT_COUNT) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NOT_INITIALIZED), "Illegal Nodetype detected.\n");
    }
    const uint32_t unMask = XPATH_NodeTestMask[byTest];
    // Walks one navigation direction, adding every node it reaches.
    auto walk = [&](HRLN_XML_NODE a_ndeFrom, uint32_t a_unFirst, uint32_t a_unThen) -> HRESULT32 {
        HRLN_XML_NODE nde = nullptr;
        HRESULT32 r = HRLN_XML_GetNode(a_ndeFrom, a_unFirst, unMask, &nde);
        while (HRLN_IS_SUCCESS(r) && nde != nullptr) {
            r = XPATH_AddStepNode(a_pSet, nde, a_pStep, a_prLast);
            // A second direction of 0 ends the walk after one node, as the parent and root axes
            // need it.
            if (HRLN_IS_SUCCESS(r) && a_unThen != 0) {
                r = HRLN_XML_GetNode(nde, a_unThen, unMask, &nde);
            } else {
                nde = nullptr;
            }
        }
        return r;
    };
    switch (XPATH_Axis(a_pStep)) {
    case XPATH_AXIS_ANCESTOR_OR_SELF: {
        const HRESULT32 r = XPATH_AddStepNode(a_pSet, a_nde, a_pStep, a_prLast);
        if (HRLN_IS_ERROR(r)) {
            return r;
        }
        [[fallthrough]];
    }
    case XPATH_AXIS_ANCESTOR: {
        // Goes up one parent at a time. For ancestor-or-self the context node was added above, so
        // it stands in front of its ancestors and has position 1 for a predicate.
        HRESULT32 r = XML_OK;
        HRLN_XML_NODE nde = a_nde;
        while (HRLN_IS_SUCCESS(r)) {
            r = HRLN_XML_GetNode(nde, HRLN_XML_NAV_PARENT, unMask, &nde);
            if (HRLN_IS_ERROR(r) || nde == nullptr) {
                break;
            }
            r = XPATH_AddStepNode(a_pSet, nde, a_pStep, a_prLast);
        }
        return r;
    }
    case XPATH_AXIS_ATTRIBUTE:
        return HRLN_XML_SetAttributeSet(a_pStep, a_nde, a_pSet);
    case XPATH_AXIS_CHILD:
        return walk(a_nde, HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_NAV_NEXT_SIBLING);
    case XPATH_AXIS_DESCENDANT_OR_SELF: {
        const HRESULT32 r = XPATH_AddStepNode(a_pSet, a_nde, a_pStep, a_prLast);
        // A set that is already full is not an error on this axis, in line with the descendant
        // walk, which also keeps what fitted.
        if (HRLN_IS_ERROR(r)) {
            return XML_OK;
        }
        [[fallthrough]];
    }
    case XPATH_AXIS_DESCENDANT:
        HRLN_XML_GetDecendantNodes(a_pStep, a_nde, a_pSet, a_prLast);
        return XML_OK;
    case XPATH_AXIS_FOLLOWING_SIBLING:
        return walk(a_nde, HRLN_XML_NAV_NEXT_SIBLING, HRLN_XML_NAV_NEXT_SIBLING);
    case XPATH_AXIS_PARENT:
        return walk(a_nde, HRLN_XML_NAV_PARENT, 0);
    case XPATH_AXIS_PRECEDING_SIBLING:
        return walk(a_nde, HRLN_XML_NAV_PREV_SIBLING, HRLN_XML_NAV_PREV_SIBLING);
    case XPATH_AXIS_SELF:
        return XPATH_AddStepNode(a_pSet, a_nde, a_pStep, a_prLast);
    case XPATH_AXIS_ROOT:
        return walk(a_nde, HRLN_XML_NAV_ROOT, 0);
    case XPATH_AXIS_FOLLOWING:
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NOT_IMPLEMENTED), "Following axis not supported by this xml parser.\n");
    case XPATH_AXIS_NAMESPACE:
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NOT_IMPLEMENTED), "Namespace axis not supported by this xml parser.\n");
    case XPATH_AXIS_PRECEDING:
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NOT_IMPLEMENTED), "Preceding axis not supported by this xml parser.\n");
    default:
        HRLN_FAIL(HRLN_LVL_INFO, XPATH_SYNTAX, "Illegal axis specifier.\n");
    }
}

// The node behind a_nde in document order (children first), or null at the end.
HRLN_XML_NODE XPATH_NextInDocument(HRLN_XML_NODE a_nde)
{
    if (a_nde->pFirstChild != nullptr) {
        return a_nde->pFirstChild;
    }
    // Without children the walk climbs to the nearest ancestor that has a next sibling. Climbing
    // past the topmost node leaves null, which ends the loop in XPATH_DocumentOrder.
    while (a_nde != nullptr && a_nde->pNextSibling == nullptr) {
        a_nde = a_nde->pParent;
    }
    return a_nde != nullptr ? a_nde->pNextSibling : nullptr;
}

// Puts a set gathered from several context nodes into document order with
// every node once: one walk over the document looks each node up among the
// set's nodes sorted by address.
HRESULT32 XPATH_DocumentOrder(HRLN_XML_NODE_SET* a_pSet)
{
    // Needs at least one node, because the walk finds the start of the document from the first
    // entry. XPATH_Step calls this only after two or more context nodes contributed.
    const uint32_t unCount = a_pSet->unNodeCount;
    auto* aSorted = static_cast<HRLN_XML_NODE*>(XML_MemNew(sizeof(HRLN_XML_NODE) * static_cast<size_t>(unCount)));
    if (aSorted == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XML, "aSorted");
    }
    // std::less orders any two pointers, which a plain '<' does not promise for nodes that are not
    // in the same array.
    const std::less<HRLN_XML_NODE> before;
    std::copy(a_pSet->Content.ndeArray, a_pSet->Content.ndeArray + unCount, aSorted);
    std::sort(aSorted, aSorted + unCount, before);
    // Duplicates are adjacent after sorting. With the nodes {c, b, c} two distinct ones remain,
    // and the walk writes them back as {b, c}.
    const uint32_t unUnique = static_cast<uint32_t>(std::unique(aSorted, aSorted + unCount) - aSorted);
    HRLN_XML_NODE nde = a_pSet->Content.ndeArray[0];
    while (nde->pParent != nullptr) {
        nde = nde->pParent;
    }
    while (nde->pPrevSibling != nullptr) {
        nde = nde->pPrevSibling;
    }
    uint32_t unOut = 0;
    for (; nde != nullptr && unOut < unUnique; nde = XPATH_NextInDocument(nde)) {
        if (std::binary_search(aSorted, aSorted + unUnique, nde, before)) {
            // Overwrites the set in place: no more than unUnique entries are written, and the
            // lookup uses the sorted copy, so nothing still needed is lost.
            a_pSet->Content.ndeArray[unOut++] = nde;
        }
    }
    a_pSet->unNodeCount = unOut;
    XML_MemFree(aSorted);
    return XML_OK;
}

bool XPATH_IsReverseAxis(uint8_t a_byAxis)
{
    // The axes that are walked from the nearest node outwards. XPATH_Step turns their nodes round
    // to get document order, but only after the predicate has counted positions along the axis.
    return a_byAxis == XPATH_AXIS_ANCESTOR || a_byAxis == XPATH_AXIS_ANCESTOR_OR_SELF ||
           a_byAxis == XPATH_AXIS_PRECEDING_SIBLING;
}

bool XPATH_IsBelow(HRLN_XML_NODE a_nde, HRLN_XML_NODE a_ndeAncestor)
{
    // Starts at the parent, so a node does not count as below itself.
    for (a_nde = a_nde->pParent; a_nde != nullptr; a_nde = a_nde->pParent) {
        if (a_nde == a_ndeAncestor) {
            return true;
        }
    }
    return false;
}

// One step from every node of the current set into a_pNew. A predicate filters
// the candidates of each context node on their own, by their position along
// the axis; the merged set is in document order with every node once.
HRESULT32 XPATH_Step(const HRLN_XML_LOCATION_PATH* a_pPath, const HRLN_XML_LOCATION_STEP* a_pStep,
                     const HRLN_XML_NODE_SET* a_pCurrent, HRLN_XML_NODE_SET* a_pNew, HRESULT32* a_prLast)
{
    const uint8_t byAxis = XPATH_Axis(a_pStep);
    // Without a predicate, the descendants of a context node below an earlier
    // one are already in the set: gathering them again costs the product of the sets.
    const bool bSkipNested = (byAxis == XPATH_AXIS_DESCENDANT || byAxis == XPATH_AXIS_DESCENDANT_OR_SELF) &&
                             a_pStep->strPredicate == nullptr;
    // Remembering one context node is enough. The current set is in document order, so the nodes
    // below a context node follow it directly; a skipped node does not replace the remembered one.
    HRLN_XML_NODE ndeLastContext = nullptr;
    uint32_t unContributors = 0;
    for (uint32_t c = 0; c < a_pCurrent->unNodeCount; ++c) {
        HRLN_XML_NODE ndeContext = a_pCurrent->Content.ndeArray[c];
        if (bSkipNested && ndeLastContext != nullptr && XPATH_IsBelow(ndeContext, ndeLastContext)) {
            continue;
        }
        ndeLastContext = ndeContext;
        // Marks where this context node's candidates begin. The filter, the reversal and the count
        // of contributors all work from here on and leave the nodes of earlier context nodes
        // alone.
        const uint32_t unFirst = a_pNew->unNodeCount;
        HRESULT32 r = HRLN_XML_ProcessNodeStepPerNode(a_pStep, ndeContext, a_pNew, a_prLast);
        if (HRLN_IS_SUCCESS(r)) {
            // Each context node costs 1 even if it adds nothing, plus 1 for each node added: three
            // new nodes cost 4.
            r = HRLN_XML_XPATH_Charge(1 + a_pNew->unNodeCount - unFirst);
        }
        if (HRLN_IS_ERROR(r)) {
            return r;
        }
        if (a_pStep->strPredicate != nullptr) {
            if (a_pNew->unKind != XPATH_SET_NODES) {
                HRLN_FAIL(HRLN_LVL_INFO, XPATH_SYNTAX, "Attribute values cannot be filtered by a predicate.\n");
            }
            r = HRLN_XML_XPATH_FilterWithPredicates(a_pNew, unFirst, a_pPath->pfnVariable, a_pPath->pCookie,
                                                    a_pStep->strPredicate, a_pStep->unPredicateLen);
            if (HRLN_IS_ERROR(r)) {
                HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Error Filtering with Predicates.\n");
            }
            *a_prLast = r;
        }
        if (a_pNew->unNodeCount > unFirst) {
            // Nodes from a single context node are already ordered and distinct, so the merge,
            // which may walk the whole document, is needed only from the second contributor on.
            ++unContributors;
            if (a_pNew->unKind == XPATH_SET_NODES && XPATH_IsReverseAxis(byAxis)) {
                std::reverse(a_pNew->Content.ndeArray + unFirst, a_pNew->Content.ndeArray + a_pNew->unNodeCount);
            }
        }
    }
    // Attribute values are texts of their own nodes: equal ones all stay.
    if (unContributors > 1 && a_pNew->unKind == XPATH_SET_NODES) {
        return XPATH_DocumentOrder(a_pNew);
    }
    return XML_OK;
}

// Evaluates every step from the current set; *a_prLast gets the last code of
// the evaluation (0x6063000C when the last node visited failed its name test or
// the last predicate was read to its end).
HRESULT32 HRLN_XML_DoXPath(const HRLN_XML_LOCATION_PATH* a_pPath, HRLN_XML_NODE_SET** a_ppCurrent, HRESULT32* a_prLast)
{
    *a_prLast = XML_OK;
    // In "/config/net" the root step yields the top element, the step "config" is passed over, and
    // "net" is then looked up among the children of the top element.
    for (uint32_t k = 0; k < a_pPath->unStepCount; ++k) {
        const HRLN_XML_LOCATION_STEP* pStep = &a_pPath->pLocationSteps[k];
        // The root step already yields the top element, whatever its name.
        if (k > 0 && XPATH_Axis(&a_pPath->pLocationSteps[k - 1]) == XPATH_AXIS_ROOT) {
            continue;
        }
        // An empty set is a valid outcome and ends the evaluation early. HRLN_XML_XPath and
        // HRLN_XML_XPathString turn it into XPATH_NOT_FOUND.
        if ((*a_ppCurrent)->unNodeCount == 0 && XPATH_Axis(pStep) != XPATH_AXIS_ROOT) {
            return XML_OK;
        }
        // Attribute values are texts: they never serve as context nodes.
        if ((*a_ppCurrent)->unKind != XPATH_SET_NODES) {
            HRLN_FAIL(HRLN_LVL_INFO, XPATH_SYNTAX, "No step can follow an attribute step.\n");
        }
        HRLN_XML_NODE_SET* pNew = nullptr;
        HRESULT32 r = HRLN_XML_CreateNodeSet(nullptr, XPATH_DEFAULT_NODES, &pNew);
        if (HRLN_IS_ERROR(r)) {
            HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Error creating nodeset.\n");
        }
        // The step reads the current set while it fills the new one, so the old set can be
        // released only afterwards. On an error the new set is freed here and the old one stays
        // with the caller.
        r = XPATH_Step(a_pPath, pStep, *a_ppCurrent, pNew, a_prLast);
        if (HRLN_IS_ERROR(r)) {
            HRLN_XML_FreeNodeSet(&pNew);
            HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Error processing Nodestep.\n");
        }
        HRLN_XML_FreeNodeSet(a_ppCurrent);
        *a_ppCurrent = pNew;
    }
    return XML_OK;
}

// Converts a set that is not empty: one entry becomes a plain value, several become an array. An
// empty set must be sorted out before, because unCount - 1 below would wrap.
HRESULT32 HRLN_XML_GetResult(HRLN_XML_NODE_SET* a_pSet, HRLN_OMU_VALUE* a_pValue)
{
    const HRLN_OMUTILS_IF* pOMU = HRLN_XML_XPATH_g_pOMU;
    if (pOMU == nullptr) {
        HRLN_FAIL(HRLN_LVL_WARNING, XML_RESULT(ST_NOT_INITIALIZED), "HRLN_XML_XPATH_g_pOMU was HRLN_NULL GetResult needs VarIF\n");
    }
    const bool bTexts = a_pSet->unKind == XPATH_SET_TEXTS;
    const uint32_t unCount = a_pSet->unNodeCount;
    if (unCount == 1) {
        if (!bTexts) {
            HRLN_XML_NODE nde = a_pSet->Content.ndeArray[0];
            return HRLN_RETAG(pOMU->InitValue(a_pValue, &nde, sizeof(nde), HRLN_VT_XMLNODE, 0, 0), MODULE_XML);
        }
        // The set gives up its text only if the value was created. Otherwise the entry stays in
        // the set and is freed with it.
        char* strText = a_pSet->Content.pstrAttributes[0];
        const HRESULT32 r = pOMU->InitValue(a_pValue, strText, static_cast<uint32_t>(std::strlen(strText)), HRLN_VT_LPSTR, 0, 1);
        if (HRLN_IS_SUCCESS(r)) {
            a_pSet->Content.pstrAttributes[0] = nullptr;  // the value has it now
        }
        return HRLN_RETAG(r, MODULE_XML);
    }
    auto* pMyArray = static_cast<HRLN_OMU_ARRAY*>(XML_MemNewZeroed(sizeof(HRLN_OMU_ARRAY)));
    if (pMyArray == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XML, "pMyArray");
    }
    // Elements are node handles or text pointers, so an element is a pointer wide.
    constexpr uint32_t unElementSize = sizeof(void*);
    void* ppvRawArray = XML_MemNew(static_cast<size_t>(unElementSize) * unCount);
    if (ppvRawArray == nullptr) {
        XML_MemFree(pMyArray);
        HRLN_FAIL_MEMORY(MODULE_XML, "ppvRawArray");
    }
    // ndeArray and pstrAttributes share their storage, so one copy serves nodes and texts alike.
    std::memcpy(ppvRawArray, a_pSet->Content.ndeArray, static_cast<size_t>(unElementSize) * unCount);
    // The bounds are inclusive: three entries give 0 and 2. Until InitValue has also succeeded,
    // the array and its header belong to this function and are freed on failure, while the texts
    // still belong to the set.
    HRESULT32 r = pOMU->InitArray(pMyArray, ppvRawArray, 0, unCount - 1, unElementSize, bTexts ? HRLN_VT_LPSTR : HRLN_VT_XMLNODE);
    if (HRLN_IS_ERROR(r)) {
        XML_MemFree(ppvRawArray);
        XML_MemFree(pMyArray);
        HRLN_FAIL(HRLN_LVL_WARNING, HRLN_RETAG(r, MODULE_XML), " Failed: InitArray failed\n");
    }
    r = pOMU->InitValue(a_pValue, pMyArray, sizeof(HRLN_OMU_ARRAY), HRLN_VT_ARRAY, 0, 1);
    if (HRLN_IS_ERROR(r)) {
        XML_MemFree(ppvRawArray);
        XML_MemFree(pMyArray);
        return HRLN_RETAG(r, MODULE_XML);
    }
    if (bTexts) {
        // With a count of 0, HRLN_XML_FreeNodeSet frees the pointer array but none of the texts it
        // points to.
        a_pSet->unNodeCount = 0;  // the texts belong to the array now
    }
    return XML_OK;
}

// Copies the expression, pre-parses it and evaluates it from a start node.
HRESULT32 XPATH_Evaluate(HRLN_XML_NODE a_ndeStart, const char* a_strExpression, uint32_t a_unLength, uint32_t a_unMaxNodes,
                         HRLN_XML_XPATH_VariableCallback a_pfnVariable, void* a_pCookie, HRLN_XML_NODE_SET** a_ppSet,
                         char** a_pstrCopy, HRESULT32* a_prLast)
{
    // Has to come before the charge: for the outermost evaluation it resets the count of work, and
    // charging first would lose this evaluation's share.
    const XPATH_RUNNING running;
    HRESULT32 r = HRLN_XML_XPATH_Charge(XPATH_EVALUATION_WORK + a_unLength / XPATH_CHARACTERS_PER_WORK);
    if (HRLN_IS_ERROR(r)) {
        return r;
    }
    *a_pstrCopy = XML_MemNewStringFromBuffer(a_strExpression, a_unLength);
    if (*a_pstrCopy == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XML, "strExpression");
    }
    // The set and the copy of the expression are handed out as soon as they exist. The caller
    // therefore frees both after a failure too, and either may still be null then.
    r = HRLN_XML_CreateNodeSet(a_ndeStart, a_unMaxNodes, a_ppSet);
    if (HRLN_IS_ERROR(r)) {
        HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Error creating nodeset.\n");
    }
    HRLN_XML_LOCATION_PATH* pPath = nullptr;
    r = HRLN_XML_PreParseExpression(*a_pstrCopy, a_unLength, &pPath);
    if (HRLN_IS_ERROR(r)) {
        HRLN_FAIL(HRLN_LVL_INFO, r, " Failed: Error parsing XPath expression.\n");
    }
    pPath->pfnVariable = a_pfnVariable;
    pPath->pCookie = a_pCookie;
    r = HRLN_XML_DoXPath(pPath, a_ppSet, a_prLast);
    // Freed before the result is looked at, so that success and failure share one release. The
    // copy of the expression is still alive here, and the caller frees it later.
    HRLN_XML_FreeLocationPath(&pPath);
    if (HRLN_IS_ERROR(r)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, r, " Failed: Error procession XPath expression.\n");
    }
    return r;
}

}  // namespace

// The zeroed header makes the new set one of nodes. unCapacity is the limit a set may reach and
// unAllocated the size of its array: for 1000 expected nodes the array starts with 16 entries.
HRESULT32 HRLN_XML_CreateNodeSet(HRLN_XML_NODE a_ndeFirst, uint32_t a_unExpectedNodes, HRLN_XML_NODE_SET** a_ppNodeSet)
{
    XML_GUARD_PTR(a_ppNodeSet);
    *a_ppNodeSet = nullptr;
    HRLN_GUARD_SCALAR(MODULE_XML, a_unExpectedNodes);
    auto* pTempNodeSet = static_cast<HRLN_XML_NODE_SET*>(XML_MemNewZeroed(sizeof(HRLN_XML_NODE_SET)));
    if (pTempNodeSet == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XML, "pTempNodeSet");
    }
    // Most sets hold a few nodes: the array starts small and grows on demand, or
    // every step of every nested path would clear room for the full capacity.
    const uint32_t unFirst = a_unExpectedNodes < XPATH_FIRST_ENTRIES ? a_unExpectedNodes : XPATH_FIRST_ENTRIES;
    pTempNodeSet->Content.ndeArray = static_cast<HRLN_XML_NODE*>(XML_MemNew(sizeof(HRLN_XML_NODE) * static_cast<size_t>(unFirst)));
    if (pTempNodeSet->Content.ndeArray == nullptr) {
        XML_MemFree(pTempNodeSet);
        HRLN_FAIL_MEMORY(MODULE_XML, "pTempNodeSet->Content.ndeArray");
    }
    pTempNodeSet->unCapacity = a_unExpectedNodes;
    pTempNodeSet->unAllocated = unFirst;
    if (a_ndeFirst != nullptr) {
        pTempNodeSet->Content.ndeArray[pTempNodeSet->unNodeCount++] = a_ndeFirst;
    }
    *a_ppNodeSet = pTempNodeSet;
    return XML_OK;
}

HRESULT32 HRLN_XML_XPATH_Charge(uint32_t a_unWork)
{
    // Compares with what is left instead of adding first, so the sum cannot overflow. With 99990
    // used, 10 more are accepted and reach the limit exactly; with 99995 used, they are refused.
    if (HRLN_XML_XPATH_g_unWork > XPATH_MAX_WORK - a_unWork) {
        // Filling the count makes every later charge above zero fail as well, so an evaluation
        // cannot go on after one of its nested paths ran out of work.
        HRLN_XML_XPATH_g_unWork = XPATH_MAX_WORK;
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_OUT_OF_RANGE), "XPath evaluation exceeds its work limit.\n");
    }
    HRLN_XML_XPATH_g_unWork += a_unWork;
    return XML_OK;
}

// Makes room for one more entry without raising the count; the caller stores the entry and counts
// it. The array may move, so pointers into it must not be kept across this call.
HRESULT32 HRLN_XML_ReserveNodeSetEntry(HRLN_XML_NODE_SET* a_pNodeSet)
{
    if (a_pNodeSet->unNodeCount >= a_pNodeSet->unCapacity) {
        HRLN_FAIL(HRLN_LVL_INFO, XPATH_NO_MEMORY, "No space for node to add.\n");
    }
    if (a_pNodeSet->unNodeCount < a_pNodeSet->unAllocated) {
        return XML_OK;
    }
    // Doubles while that stays within the capacity, then goes straight to it. For 1000 nodes the
    // sizes are 16, 32, 64, 128, 256, 512 and 1000.
    const uint32_t unMore = a_pNodeSet->unAllocated <= a_pNodeSet->unCapacity / 2 ? 2 * a_pNodeSet->unAllocated
                                                                                 : a_pNodeSet->unCapacity;
    // Node handles and text pointers are both a pointer wide.
    void* pvMore = XML_MemNew(sizeof(void*) * static_cast<size_t>(unMore));
    // The old array is still in place if no memory is left, so the set remains usable and can be
    // freed as usual.
    if (pvMore == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XML, "a_pNodeSet->Content.ndeArray");
    }
    std::memcpy(pvMore, a_pNodeSet->Content.ndeArray, sizeof(void*) * static_cast<size_t>(a_pNodeSet->unNodeCount));
    XML_MemFree(a_pNodeSet->Content.ndeArray);
    a_pNodeSet->Content.ndeArray = static_cast<HRLN_XML_NODE*>(pvMore);
    a_pNodeSet->unAllocated = unMore;
    return XML_OK;
}

// Frees the entries only if they are texts; nodes belong to the document. A set that is already
// null is reported as a failure, which is why the callers test their pointer first.
HRESULT32 HRLN_XML_FreeNodeSet(HRLN_XML_NODE_SET** a_ppNodeSet)
{
    XML_GUARD_PTR(a_ppNodeSet);
    if (*a_ppNodeSet == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XML_RESULT(ST_NOT_INITIALIZED), "*a_ppNodeSet was HRLN_NULL Nodeset is already HRLN_NULL.\n");
    }
    HRLN_XML_NODE_SET* pSet = *a_ppNodeSet;
    if (pSet->unKind == XPATH_SET_TEXTS) {
        for (uint32_t i = 0; i < pSet->unNodeCount; ++i) {
            XML_MemFree(pSet->Content.pstrAttributes[i]);
        }
    }
    XML_MemFree(pSet->Content.ndeArray);
    XML_MemFree(pSet);
    *a_ppNodeSet = nullptr;
    return XML_OK;
}

HRESULT32 HRLN_XML_XPATH_Initialize()
{
    // There is nothing to prepare: the two counters start at zero, and XPATH_RUNNING resets the
    // work for each outermost evaluation.
    return XML_OK;
}

// Evaluates a path and delivers its nodes or attribute texts as one object-model value. Finding
// nothing is XPATH_NOT_FOUND, in which case a_valResult is not written here.
HRESULT32 HRLN_XML_XPath(HRLN_XML_NODE a_ndeStartNode, HRLN_STRARG a_pmstrExpression,
                         HRLN_XML_XPATH_VariableCallback a_pfnVariable, void* a_pCookie, uint32_t a_unMaxNodes,
                         HRLN_OMU_VALUE* a_valResult)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_ndeStartNode);
    XML_GUARD_PTR(a_pmstrExpression);
    XML_GUARD_PTR(a_valResult);
    // A maximum of 0 asks for the default of 1000 nodes.
    const uint32_t unMax = a_unMaxNodes == 0 ? XPATH_DEFAULT_NODES : a_unMaxNodes;
    HRLN_XML_NODE_SET* pSet = nullptr;
    char* strExpression = nullptr;
    HRESULT32 rLast = XML_OK;
    HRESULT32 r = XPATH_Evaluate(a_ndeStartNode, MSTR_Raw(a_pmstrExpression), MSTR_Len(a_pmstrExpression), unMax,
                                 a_pfnVariable, a_pCookie, &pSet, &strExpression, &rLast);
    if (HRLN_IS_SUCCESS(r) && pSet->unNodeCount == 0) {
        r = XPATH_NOT_FOUND;
    } else if (HRLN_IS_SUCCESS(r)) {
        r = HRLN_XML_GetResult(pSet, a_valResult);
        if (HRLN_IS_ERROR(r)) {
            // A missing interface is itself one of the reasons why HRLN_XML_GetResult fails, so it
            // has to be tested before it is used for the cleanup.
            if (HRLN_XML_XPATH_g_pOMU != nullptr) {
                HRLN_XML_XPATH_g_pOMU->CleanupValue(a_valResult);
            }
            HRLN_BAILOUT(HRLN_LVL_INFO, r, " Failed: Error converting nodeset to value.\n");
        }
    }
    // The set is null when the evaluation failed before creating it, for example at the first
    // charge of work.
    if (pSet != nullptr) {
        HRLN_XML_FreeNodeSet(&pSet);
    }
    XML_MemFree(strExpression);
    // Any success code becomes XML_OK here, whereas HRLN_XML_XPathString passes on the last code
    // of the evaluation.
    return HRLN_IS_ERROR(r) ? r : XML_OK;
}

// Delivers the matches as an array of texts that ends with a null pointer. The caller owns it and
// releases it with HRLN_XML_FreeXPathStringArray; after a failure *a_pastrValue is null.
HRESULT32 HRLN_XML_XPathString(HRLN_XML_NODE a_ndeStartNode, const char* a_strExpression, uint32_t a_unLength,
                               char*** a_pastrValue)
{
    XML_GUARD_RUNNING();
    XML_GUARD_PTR(a_ndeStartNode);
    XML_GUARD_PTR(a_strExpression);
    XML_GUARD_PTR(a_pastrValue);
    *a_pastrValue = nullptr;
    const uint32_t unLength = a_unLength == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(a_strExpression)) : a_unLength;
    HRLN_XML_NODE_SET* pSet = nullptr;
    char* strExpression = nullptr;
    HRESULT32 rLast = XML_OK;
    // No variable callback is passed, so this entry point offers predicates no means of looking up
    // variables.
    HRESULT32 r = XPATH_Evaluate(a_ndeStartNode, a_strExpression, unLength, XPATH_DEFAULT_NODES, nullptr, nullptr, &pSet,
                                 &strExpression, &rLast);
    if (HRLN_IS_SUCCESS(r) && pSet->unNodeCount == 0) {
        r = XPATH_NOT_FOUND;
    } else if (HRLN_IS_SUCCESS(r)) {
        const uint32_t unCount = pSet->unNodeCount;
        // One entry more than there are matches, all zeroed. The spare one is the terminator, and
        // the entries not yet filled let the array be freed correctly after a failure halfway.
        auto** astrResults = static_cast<char**>(XML_MemNewZeroed(sizeof(char*) * (static_cast<size_t>(unCount) + 1)));
        if (astrResults == nullptr) {
            HRLN_MEMORY_ERROR(MODULE_XML, "astrResults");
            r = XPATH_NO_MEMORY;
        }
        for (uint32_t i = 0; i < unCount && HRLN_IS_SUCCESS(r); ++i) {
            if (pSet->unKind == XPATH_SET_TEXTS) {
                // Attribute texts are moved, not copied: the set's entry is cleared so that
                // freeing the set does not release a text the result now owns.
                astrResults[i] = pSet->Content.pstrAttributes[i];
                pSet->Content.pstrAttributes[i] = nullptr;
                continue;
            }
            HRLN_XML_NODE nde = pSet->Content.ndeArray[i];
            HRLN_XML_NODE ndeCData = nullptr;
            // A CDATA child takes precedence as the source of the text. The return code is not
            // looked at: if there is no such child the handle keeps its null, and the content of
            // the node itself is read.
            HRLN_XML_GetNode(nde, HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_CDATA, &ndeCData);
            MSTR mstrContent;
            HRLN_XML_GetContent(ndeCData != nullptr ? ndeCData : nde, &mstrContent);
            astrResults[i] = XML_MemNewStringFromBuffer(mstrContent.strContent, mstrContent.unLength);
            if (astrResults[i] == nullptr) {
                HRLN_MEMORY_ERROR(MODULE_XML, "strValue");
                r = XPATH_NO_MEMORY;
            }
        }
        if (HRLN_IS_ERROR(r) && astrResults != nullptr) {
            // Stops at the entry whose copy failed, which is null, so exactly the texts made so
            // far are freed. It also clears astrResults, and the caller gets a null pointer.
            HRLN_XML_FreeXPathStringArray(&astrResults);
        }
        *a_pastrValue = astrResults;
    }
    if (pSet != nullptr) {
        HRLN_XML_FreeNodeSet(&pSet);
    }
    XML_MemFree(strExpression);
    // The code can differ from XML_OK although there are results. For "a" over the children a and
    // b, the last node visited is b, so the text of a is delivered together with XPATH_IGNORED.
    // Callers should test with HRLN_IS_ERROR.
    return HRLN_IS_ERROR(r) ? r : rLast;
}

HRESULT32 HRLN_XML_FreeXPathStringArray(char*** a_ppstrArray)
{
    XML_GUARD_PTR(a_ppstrArray);
    char** astr = *a_ppstrArray;
    if (astr == nullptr) {
        return XML_OK;
    }
    // The null terminator is the only mark of the end, so an array whose entries were cleared by
    // hand would be freed only up to the first gap.
    for (char** p = astr; *p != nullptr; ++p) {
        XML_MemFree(*p);
    }
    XML_MemFree(astr);
    *a_ppstrArray = nullptr;
    return XML_OK;
}

// Writes the steps of an expression in their unabbreviated form: "/a[1]" becomes
// "root::node()/child::a[1]". The text is appended, so the buffer must already hold a terminated
// string, empty if only the steps are wanted.
HRESULT32 HRLN_XML_TestXPathPreparser(const char* a_strExpression, uint32_t a_unLength, char* a_strOutbuffer, uint32_t a_unBufferSize)
{
    XML_GUARD_PTR(a_strExpression);
    XML_GUARD_PTR(a_strOutbuffer);
    HRLN_GUARD_SCALAR(MODULE_XML, a_unBufferSize);
    HRLN_XML_LOCATION_PATH* pPath = nullptr;
    const HRESULT32 r = HRLN_XML_PreParseExpression(a_strExpression, a_unLength, &pPath);
    if (HRLN_IS_ERROR(r)) {
        return r;
    }
    for (uint32_t k = 0; k < pPath->unStepCount; ++k) {
        const HRLN_XML_LOCATION_STEP* pStep = &pPath->pLocationSteps[k];
        const uint8_t byAxis = XPATH_Axis(pStep);
        const uint8_t byTest = XPATH_NodeTest(pStep);
        if (k > 0) {
            HRLN_strncat(a_strOutbuffer, "/", a_unBufferSize, a_unBufferSize);
        }
        // An axis or node test beyond its table is shown as row 0, "invalid", so the tables are
        // not read past their end.
        HRLN_strncat(a_strOutbuffer, HRLN_XML_XPATH_axisTable[byAxis < XPATH_AXIS_COUNT ? byAxis : 0].str, a_unBufferSize,
                     a_unBufferSize);
        HRLN_strncat(a_strOutbuffer, HRLN_XML_XPATH_nodeTestTable[byTest < XPATH_NT_COUNT ? byTest : 0].str, a_unBufferSize,
                     a_unBufferSize);
        if (pStep->strName != nullptr) {
            // Names and predicates point into the expression without a NUL of their own, so their
            // length limits what is appended.
            HRLN_strncat(a_strOutbuffer, pStep->strName, a_unBufferSize, pStep->unNameLen);
        }
        // The rows from comment to node contain only the opening parenthesis, so the closing one
        // is added here. Plain names and '*' have none.
        if (byTest >= XPATH_NT_COMMENT && byTest <= XPATH_NT_NODE) {
            HRLN_strncat(a_strOutbuffer, ")", a_unBufferSize, a_unBufferSize);
        }
        if (pStep->strPredicate != nullptr) {
            HRLN_strncat(a_strOutbuffer, pStep->strPredicate, a_unBufferSize, pStep->unPredicateLen);
        }
    }
    HRLN_XML_FreeLocationPath(&pPath);
    return r;
}
