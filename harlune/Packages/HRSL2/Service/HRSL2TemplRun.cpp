// XML template runs: the built-ins ProcessXMLData and WriteXMLData, the
// service's ProcessXMLTemplate, the walk over the data document that runs the
// sections, the template variables, the second stage and the continuation of
// a paused section.
#include <cstdio>
#include <cstring>

#include "harlune/Config/tqm/HrlnpUtils.h"
#include "harlune/Core/HTTPCore/Ecb.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/Convert/Convert.h"
#include "harlune/Packages/HRSL2/Service/HRSL2Templ.h"

namespace {

using NODE = HRLN_XML_NODE;
// Marks an outcome where there was nothing to do: RunSection without a section for the current
// state, Run without a current node, FinalizeRuntime with empty output.
constexpr HRESULT32 TEMPL_NOTHING = HRLN_RESULT(ST_IGNORED, MODULE_HRSL);
constexpr HRLN_OMU_VALUE EMPTY_VALUE = {nullptr, 0, HRLN_VT_EMPTY, HRLN_OMU_FLAG_INLINE};

const HRLN_XML_IF& Xml()
{
    return *HRLN_HRSL2_g_pXML;
}

// One step of navigation that lands on an element. A null start and a failed lookup both give
// null, so callers test a single value and may pass the result of one step straight into the next.
NODE Element(NODE a_node, uint32_t a_unNavigation)
{
    NODE next = nullptr;
    if (a_node == nullptr || HRLN_IS_ERROR(Xml().GetNode(a_node, a_unNavigation, HRLN_XML_KIND_ELEMENT, &next))) {
        return nullptr;
    }
    return next;
}

// A length of 0 is the sign for "no tag": a null node, a failed lookup and null content all end
// there. Match and StepDown turn that length into an error.
MSTR TagOf(NODE a_node)
{
    MSTR tag = MSTR_EMPTY_VIEW();
    if (a_node == nullptr || HRLN_IS_ERROR(Xml().GetTagName(a_node, &tag)) || tag.strContent == nullptr) {
        return MSTR_EMPTY_VIEW();
    }
    return tag;
}

// Compares bytes, so case counts. Equal tags on neighbouring siblings make them one group, which
// shares a single BEFORE, HEAD, FOOT and AFTER around its LINEs. Two nodes without a tag also
// compare as equal.
bool SameTag(NODE a_one, NODE a_two)
{
    const MSTR one = TagOf(a_one);
    const MSTR two = TagOf(a_two);
    return one.unLength == two.unLength && std::memcmp(one.strContent, two.strContent, one.unLength) == 0;
}

// The lengths must agree before the bytes are compared, so "CONTENTS" does not pass for "CONTENT".
// The variable name is a view with a length and is not read as a terminated string.
bool IsNamed(const HRLN_HRSL2_VAR_DATA* a_pData, const char* a_strName)
{
    const MSTR& name = a_pData->mstrName;
    const size_t unLength = std::strlen(a_strName);
    return name.strContent != nullptr && name.unLength == unLength && std::memcmp(name.strContent, a_strName, unLength) == 0;
}

// An element with a REALM its user is not in is not shown; without a user
// nobody is in it.
bool RealmDenies(HRLN_HRSL2_TEMPL_CTX* a_pCtx, NODE a_node)
{
    MSTR realm = MSTR_EMPTY_VIEW();
    // A missing attribute and an empty one mean the same: the element is open to everybody.
    if (HRLN_IS_ERROR(Xml().QueryAttributeByName(a_node, "REALM", 1, &realm)) || realm.unLength == 0) {
        return false;
    }
    const uintptr_t hUser = HRLN_HRSL2_RequestUser(a_pCtx->pCtxPageRuntime);
    const HRLN_AUTHENTICATION_IF* pAuth = HRSL_Auth();
    // Without an authentication interface the answer is also a denial, so an element with a realm
    // is shown only after CheckUser has succeeded.
    if (hUser == 0 || pAuth == nullptr) {
        return true;
    }
    char strRealm[HRLN_HRSL2_TEMPLATE_PREFIX];
    std::snprintf(strRealm, sizeof(strRealm), "%.*s", static_cast<int>(realm.unLength), realm.strContent);
    return HRLN_IS_ERROR(pAuth->CheckUser(hUser, strRealm));
}

// Decoded text (character references of the XML) as the result.
HRESULT32 DecodedText(const MSTR& a_text, HRLN_OMU_VALUE* a_pResult)
{
    STRM decoded;
    // Each following step runs only if the one before it succeeded, while the release at the end
    // is reached on every path.
    HRESULT32 result = HRSL_InitStreamExpanded(&decoded, a_text.unLength + 101);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(HRLN_HRSL2_g_pConvert->DecodeString(a_text.strContent, a_text.unLength, &decoded), MODULE_HRSL);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRSL_SetText(a_pResult, decoded.strStream, decoded.unStreamSize);
    }
    HRSL_Strm().FreeStream(&decoded);
    return result;
}

// Lets an XPath expression ask for a variable. The cookie is the template context; the call goes
// through its page because ReplaceVariableCB finds the context again by the page's
// pRunningTemplate. A null cookie passes a null page on, which ends in HRSL_NOT_FOUND.
HRESULT32 XPathVariableCB(void* a_pCookie, const char* a_strName, uint32_t a_unNameLen, HRLN_OMU_VALUE* a_pValue)
{
    auto* pCtx = static_cast<HRLN_HRSL2_TEMPL_CTX*>(a_pCookie);
    HRLN_HRSL2_VAR_DATA data = {MSTR_View(a_strName, a_unNameLen), MSTR_NULL_STRING(), MSTR_NULL_STRING(), MSTR_NULL_STRING()};
    const HRESULT32 result = HRLN_HRSL2_TEMPL_ReplaceVariableCB(pCtx != nullptr ? pCtx->pCtxPageRuntime : nullptr, &data, a_pValue);
    return HRLN_RETAG(result, MODULE_VARPROVIDER);
}

// Receives the text of the second stage started in FinalizeRuntime. The cookie is the template's
// own page, so the text is appended to the same strmOutput that the first stage filled and that
// was emptied before the second stage began. Empty text counts as success.
HRESULT32 OutputCB(void* a_pCookie, HRLN_HRSL2_RT_CTX*, HRESULT32, ECB*, const MSTR* a_pmstrText)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCookie);
    if (a_pmstrText == nullptr || a_pmstrText->unLength == 0) {
        return HRSL_OK;
    }
    auto* pPage = static_cast<HRLN_HRSL2_RT_CTX*>(a_pCookie);
    return HRLN_RETAG(HRSL_Strm().Write(&pPage->strmOutput, a_pmstrText->strContent, a_pmstrText->unLength), MODULE_HRSL);
}

// ---- the walk ----------------------------------------------------------------------------------

HRESULT32 RunSection(HRLN_HRSL2_TEMPL_CTX* a_pCtx, const HRLN_HRSL2_TEMPL_ENTRY& a_entry)
{
    // BEFORE and AFTER stand outside the group of equal siblings, so their variables are looked up
    // from the parent; HEAD, LINE and FOOT start at the element itself. At the root there may be
    // no parent element, and the variable node is then null.
    a_pCtx->ndeVariable = a_pCtx->unState == HRLN_HRSL2_TEMPL_BEFORE || a_pCtx->unState == HRLN_HRSL2_TEMPL_AFTER
                              ? Element(a_pCtx->ndeCurrent, HRLN_XML_NAV_PARENT)
                              : a_pCtx->ndeCurrent;
    // Set before the code runs and left set when it pauses: this flag is how the next call of Run
    // knows that it must resume a section instead of starting with the current element.
    a_pCtx->byFlags |= HRLN_HRSL2_TEMPL_IN_SECTION;
    // The state is the index into the entry's positions, so the numbering of the states and the
    // layout of aunPosition have to stay in step.
    const uint32_t unPosition = a_entry.aunPosition[a_pCtx->unState];
    HRESULT32 result = TEMPL_NOTHING;
    if (unPosition != HRLN_HRSL2_NO_SECTION) {
        STRM& fragments = a_pCtx->pCtxPageRuntime->page.strmFragments;
        // The sections share one stream of compiled code, so the position must be set before each
        // run; otherwise the interpreter would start wherever the previous section left the
        // stream.
        HRSL_Strm().SetPos(&fragments, unPosition);
        result = HRLN_HRSL2_IL_Run(a_pCtx->pCtxPageRuntime);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_TEMPL_ProcessTemplate", result, " Failed: Error running compiled file (3).\n");
        }
        if (HRSL_IsPauseOrDie(result)) {
            return result;
        }
    }
    a_pCtx->byFlags &= static_cast<uint8_t>(~HRLN_HRSL2_TEMPL_IN_SECTION);
    return result;
}

// Finds the entry for the current element by its full path and the current pass. With the prefix
// "list&" and the tag "item" the name looked up is "list&item". Null with an untouched result
// means that the element has no template, and the walk still goes on to its children; only a
// missing tag sets an error. The caller must therefore preset the result.
const HRLN_HRSL2_TEMPL_ENTRY* Match(HRLN_HRSL2_TEMPL_CTX* a_pCtx, HRESULT32* a_pResult)
{
    const MSTR tag = TagOf(a_pCtx->ndeCurrent);
    if (tag.unLength == 0) {
        *a_pResult = HRSL_NOT_FOUND;
        HRLN_BAILOUT_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_TEMPL_Run", HRSL_NOT_FOUND,
                        "MSTR_Len(&mstrTemplateToUse)==0 was TRUE:\n    Illegal XML structure.\n");
        return nullptr;
    }
    // Template names hold at most 99 characters: a longer path has no template.
    const size_t unPrefix = std::strlen(a_pCtx->strRunPrefix);
    // The test with >= keeps one byte for the terminator, so the copies below cannot run past
    // strFull.
    if (unPrefix + tag.unLength >= HRLN_HRSL2_TEMPLATE_NAME) {
        return nullptr;
    }
    char strFull[HRLN_HRSL2_TEMPLATE_NAME];
    std::memcpy(strFull, a_pCtx->strRunPrefix, unPrefix);
    std::memcpy(strFull + unPrefix, tag.strContent, tag.unLength);
    strFull[unPrefix + tag.unLength] = '\0';
    for (const HRLN_HRSL2_TEMPL_ENTRY& entry : a_pCtx->table.aEntries) {
        // Entries are filled from the front, and the first empty name ends the search. This relies
        // on the zeroed memory from NewContext.
        if (entry.strName[0] == '\0') {
            break;
        }
        // The same path may occur once per pass; an entry with unIndex 1 stays silent until the
        // whole document has been walked in pass 0.
        if (entry.unIndex == a_pCtx->unPass && std::strcmp(entry.strName, strFull) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

// Called after the LINE section has run, so three equal siblings below a parent see ArrayIndex 0,
// 1 and 2 in their LINEs, and the FOOT after them sees 3. The count runs on over siblings with
// another tag. NodeIndex also rises in Advance, so it grows along the walk but is not a number of
// elements.
void CountLine(HRLN_HRSL2_TEMPL_CTX* a_pCtx)
{
    // Deeper levels than the counters reach are walked without a count.
    if (a_pCtx->NodeLevel < HRLN_HRSL2_TEMPLATE_LEVELS) {
        ++a_pCtx->ArrayIndex[a_pCtx->NodeLevel];
    }
    ++a_pCtx->NodeIndex;
}

// The step into the first child element; false without one.
HRESULT32 StepDown(HRLN_HRSL2_TEMPL_CTX* a_pCtx, bool* a_pbDown)
{
    *a_pbDown = false;
    NODE child = Element(a_pCtx->ndeCurrent, HRLN_XML_NAV_FIRST_CHILD);
    if (child == nullptr) {
        return HRSL_OK;
    }
    const MSTR tag = TagOf(a_pCtx->ndeCurrent);
    const size_t unPrefix = std::strlen(a_pCtx->strRunPrefix);
    // The 2 extra bytes are the "&" and the terminator: prefix "a&" and tag "item" need 2 + 4 + 2
    // = 8 bytes for "a&item&". The test comes before the write, because a cut prefix would make
    // Match compare wrong paths and Advance strip the wrong part.
    if (tag.unLength == 0 || unPrefix + tag.unLength + 2 > sizeof(a_pCtx->strRunPrefix)) {
        HRLN_FAIL_AS(HRLN_LVL_WARNING, "HRLN_HRSL2_TEMPL_Run", HRSL_SYNTAX,
                     "MSTR_Len(&mstrTemp)==0 was TRUE:\n    Tagname not found.\n");
    }
    std::snprintf(a_pCtx->strRunPrefix + unPrefix, sizeof(a_pCtx->strRunPrefix) - unPrefix, "%.*s&", static_cast<int>(tag.unLength),
                  tag.strContent);
    // The level is tracked at any depth, since Advance needs it to find its way back up. Only the
    // counter is limited to the array, and it starts at 0 again for each new set of children.
    ++a_pCtx->NodeLevel;
    if (a_pCtx->NodeLevel < HRLN_HRSL2_TEMPLATE_LEVELS) {
        a_pCtx->ArrayIndex[a_pCtx->NodeLevel] = 0;
    }
    a_pCtx->ndeCurrent = child;
    a_pCtx->unState = HRLN_HRSL2_TEMPL_BEFORE;
    *a_pbDown = true;
    return HRSL_OK;
}

// To the next element of the walk; false when the walk is complete.
bool Advance(HRLN_HRSL2_TEMPL_CTX* a_pCtx)
{
    // Chooses the next element after the current one and its children are done, in this order:
    // next sibling, then the parent's group, then the next pass. It sets the state as well, so the
    // caller only has to match the new element.
    ++a_pCtx->NodeIndex;
    NODE next = Element(a_pCtx->ndeCurrent, HRLN_XML_NAV_NEXT_SIBLING);
    if (next != nullptr) {
        // A sibling with the same tag continues the group and gets just its LINE; another tag
        // opens a new group with BEFORE.
        a_pCtx->unState = SameTag(next, a_pCtx->ndeCurrent) ? HRLN_HRSL2_TEMPL_LINE : HRLN_HRSL2_TEMPL_BEFORE;
        a_pCtx->ndeCurrent = next;
        return true;
    }
    NODE parent = Element(a_pCtx->ndeCurrent, HRLN_XML_NAV_PARENT);
    // The level test ends the climb at the element where the walk began.
    if (parent != nullptr && a_pCtx->NodeLevel > 0) {
        --a_pCtx->NodeLevel;
        // The last "tag&" of the prefix goes.
        char* strPrefix = a_pCtx->strRunPrefix;
        // Example: "list&item&" first loses its final "&", then characters until another "&" is
        // last, which leaves "list&". Match then builds the parent's own path again, which its
        // FOOT and AFTER need.
        size_t unLength = std::strlen(strPrefix);
        if (unLength > 0) {
            strPrefix[--unLength] = '\0';
            while (unLength > 0 && strPrefix[unLength - 1] != '&') {
                strPrefix[--unLength] = '\0';
            }
        }
        // The parent's LINE ran and was counted before the walk went down, so it is not repeated.
        // Either the next parent of the same tag gets its LINE, or the group is closed with FOOT.
        NODE parentNext = Element(parent, HRLN_XML_NAV_NEXT_SIBLING);
        if (parentNext != nullptr && SameTag(parentNext, parent)) {
            a_pCtx->ndeCurrent = parentNext;
            a_pCtx->unState = HRLN_HRSL2_TEMPL_LINE;
        } else {
            a_pCtx->ndeCurrent = parent;
            a_pCtx->unState = HRLN_HRSL2_TEMPL_FOOT;
        }
        return true;
    }
    // Passes run from 0 to unMaxIndex inclusive, each over the whole document from the root.
    if (a_pCtx->unPass < a_pCtx->table.unMaxIndex) {
        ++a_pCtx->unPass;
        HRLN_HRSL2_TEMPL_PrepareWalk(a_pCtx);
        return true;
    }
    return false;
}

}  // namespace

// Puts the walk back to the root for one pass. It leaves unPass alone: the caller or Advance sets
// it first. Without a data document the current node becomes null, and Run then returns
// TEMPL_NOTHING at once.
void HRLN_HRSL2_TEMPL_PrepareWalk(HRLN_HRSL2_TEMPL_CTX* a_pCtx)
{
    a_pCtx->strRunPrefix[0] = '\0';
    a_pCtx->ndeCurrent = a_pCtx->shtData != nullptr ? Xml().GetRootNode(a_pCtx->shtData) : nullptr;
    a_pCtx->ndeVariable = nullptr;
    a_pCtx->unState = HRLN_HRSL2_TEMPL_BEFORE;
    a_pCtx->NodeIndex = 0;
    a_pCtx->NodeLevel = 0;
}

// Runs the walk as a state machine whose position lives in the context, so that it can stop in a
// section and go on in a later call. For a list with two item children the order is: list BEFORE,
// HEAD, LINE; item BEFORE, HEAD, LINE, LINE, FOOT, AFTER; list FOOT, AFTER. bNew asks for the
// realm check and a new match, bRunSection for the section of the current state.
HRESULT32 HRLN_HRSL2_TEMPL_Run(HRLN_HRSL2_TEMPL_CTX* a_pCtx)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx->pCtxPageRuntime);
    HRESULT32 status = HRSL_OK;
    const HRLN_HRSL2_TEMPL_ENTRY* pMatch = nullptr;
    bool bNew = true;
    bool bRunSection = false;
    if ((a_pCtx->byFlags & HRLN_HRSL2_TEMPL_IN_SECTION) != 0) {
        // A paused section goes on; what of its element would follow before the
        // walk reaches a new element runs no more.
        status = HRLN_HRSL2_IL_Run(a_pCtx->pCtxPageRuntime);
        if (HRLN_IS_ERROR(status)) {
            HRLN_FAIL(HRLN_LVL_INFO, status, " Failed: Error running compiled file (3).\n");
        }
        if (HRSL_IsPauseOrDie(status)) {
            return status;
        }
        a_pCtx->byFlags &= static_cast<uint8_t>(~HRLN_HRSL2_TEMPL_IN_SECTION);
        // pMatch stays null here, and that is what suppresses the remaining sections. The states
        // still step on: after a pause in HEAD the element passes LINE without output, is counted,
        // and its children are walked as usual.
        bNew = false;
    }
    if (a_pCtx->ndeCurrent == nullptr) {
        return TEMPL_NOTHING;
    }
    for (;;) {
        if (bNew) {
            bNew = false;
            pMatch = nullptr;
            // Advance never goes down, so a denied element is skipped together with everything
            // below it.
            if (RealmDenies(a_pCtx, a_pCtx->ndeCurrent)) {
                if (!Advance(a_pCtx)) {
                    return status;
                }
                bNew = true;
                continue;
            }
            HRESULT32 result = HRSL_OK;
            pMatch = Match(a_pCtx, &result);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
            bRunSection = pMatch != nullptr;
        }
        if (bRunSection && pMatch != nullptr) {
            status = RunSection(a_pCtx, *pMatch);
            // Both exits leave node, state, prefix and pass as they are. After a pause the context
            // must be kept untouched until RunContinue.
            if (HRLN_IS_ERROR(status) || HRSL_IsPauseOrDie(status)) {
                return status;
            }
        }
        bRunSection = false;
        switch (a_pCtx->unState) {
        case HRLN_HRSL2_TEMPL_BEFORE:
        case HRLN_HRSL2_TEMPL_HEAD:
        case HRLN_HRSL2_TEMPL_FOOT:
            // The increment relies on the order BEFORE, HEAD, LINE, FOOT, AFTER: it leads from
            // BEFORE to HEAD, from HEAD to LINE and from FOOT to AFTER. A new state in between
            // would change the walk.
            ++a_pCtx->unState;
            bRunSection = true;
            continue;
        case HRLN_HRSL2_TEMPL_LINE: {
            CountLine(a_pCtx);
            bool bDown = false;
            const HRESULT32 result = StepDown(a_pCtx, &bDown);
            if (HRLN_IS_ERROR(result)) {
                return result;
            }
            if (bDown) {
                bNew = true;
                continue;
            }
            NODE next = Element(a_pCtx->ndeCurrent, HRLN_XML_NAV_NEXT_SIBLING);
            // The group is not finished while an equal sibling follows, so neither FOOT nor AFTER
            // runs for this element. The AFTER state set here is overwritten by Advance.
            if (next != nullptr && SameTag(next, a_pCtx->ndeCurrent)) {
                a_pCtx->unState = HRLN_HRSL2_TEMPL_AFTER;
                break;  // advance: the sibling's LINE comes next
            }
            a_pCtx->unState = HRLN_HRSL2_TEMPL_FOOT;
            bRunSection = true;
            continue;
        }
        default:
            break;
        }
        if (!Advance(a_pCtx)) {
            // This is the status of the last section tried, so TEMPL_NOTHING does not say that the
            // whole walk wrote nothing. FinalizeRuntime decides that by the output stream.
            return status;
        }
        bNew = true;
    }
}

// Resolves a variable of the sources DEFAULT, XML and XMLSOURCE for the running template. The
// fixed names come first and so hide elements or attributes of the same name; then the data
// document is searched from the section's variable node upwards. Without a running template, or
// with another source, the answer is HRSL_NOT_FOUND.
HRESULT32 HRLN_HRSL2_TEMPL_ReplaceVariableCB(HRLN_HRSL2_RT_CTX* a_pCtx, HRLN_HRSL2_VAR_DATA* a_pVarData, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pVarData);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pResult);
    HRLN_HRSL2_TEMPL_CTX* pCtx = a_pCtx != nullptr ? a_pCtx->pRunningTemplate : nullptr;
    const MSTR& source = a_pVarData->mstrSource;
    const bool bSource = source.strContent != nullptr &&
                         ((source.unLength == 7 && std::memcmp(source.strContent, "DEFAULT", 7) == 0) ||
                          (source.unLength == 3 && std::memcmp(source.strContent, "XML", 3) == 0) ||
                          (source.unLength == 9 && std::memcmp(source.strContent, "XMLSOURCE", 9) == 0));
    if (pCtx == nullptr || !bSource) {
        return HRSL_NOT_FOUND;
    }
    const uint32_t unLevel = pCtx->NodeLevel < HRLN_HRSL2_TEMPLATE_LEVELS ? pCtx->NodeLevel : 0;
    char strNumber[16];
    if (IsNamed(a_pVarData, "CONTENT")) {
        MSTR content = MSTR_EMPTY_VIEW();
        // Empty content is reported as not found, not as an empty text.
        if (pCtx->ndeVariable == nullptr || HRLN_IS_ERROR(Xml().GetContent(pCtx->ndeVariable, &content)) || content.unLength == 0) {
            return HRSL_NOT_FOUND;
        }
        return DecodedText(content, a_pResult);
    }
    if (IsNamed(a_pVarData, "ArrayIndex")) {
        // A value in the request means an assignment, which lets a template set its own counter;
        // without one the counter is read.
        if (a_pVarData->mstrValue.strContent != nullptr) {
            double d = 0.0;
            HRLN_strtod(a_pVarData->mstrValue.strContent, a_pVarData->mstrValue.unLength, &d, nullptr);
            if (pCtx->NodeLevel < HRLN_HRSL2_TEMPLATE_LEVELS) {
                // The bounds are tested before the cast, because converting a double outside the
                // range of uint32_t is undefined. So -3 becomes 0, 2.7 becomes 2, and 5000000000
                // becomes 4294967295.
                pCtx->ArrayIndex[pCtx->NodeLevel] = d <= 0.0 ? 0 : d >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
            }
            return HRSL_OK;
        }
        // Levels beyond the counters read as 0, and an assignment there is accepted without
        // effect.
        const uint32_t unValue = pCtx->NodeLevel < HRLN_HRSL2_TEMPLATE_LEVELS ? pCtx->ArrayIndex[unLevel] : 0;
        std::snprintf(strNumber, sizeof(strNumber), "%u", static_cast<unsigned>(unValue));
        return HRSL_SetText(a_pResult, strNumber, static_cast<uint32_t>(std::strlen(strNumber)));
    }
    if (IsNamed(a_pVarData, "NodeIndex") || IsNamed(a_pVarData, "NodeLevel")) {
        std::snprintf(strNumber, sizeof(strNumber), "%u",
                      static_cast<unsigned>(IsNamed(a_pVarData, "NodeIndex") ? pCtx->NodeIndex : pCtx->NodeLevel));
        return HRSL_SetText(a_pResult, strNumber, static_cast<uint32_t>(std::strlen(strNumber)));
    }
    // The nearest node wins: at each level the name is tried as an XPath first and as an attribute
    // second, before the parent gets its turn. For an item with the attribute id="7", "id" is
    // answered from the item, even if the enclosing list has an id too.
    for (NODE node = pCtx->ndeVariable; node != nullptr; node = Element(node, HRLN_XML_NAV_PARENT)) {
        HRLN_OMU_VALUE found = EMPTY_VALUE;
        if (!HRLN_IS_ERROR(Xml().XPath(node, &a_pVarData->mstrName, XPathVariableCB, pCtx, 1, &found))) {
            uint32_t unType = HRLN_VT_ILLEGAL;
            HRSL_OM().GetDataType(&found, &unType);
            // Text and a single node can become a string. Any other type ends the search with an
            // error; neither the attribute nor the parents are tried after it.
            if (unType != HRLN_VT_LPSTR && unType != HRLN_VT_XMLNODE) {
                HRSL_OM().CleanupValue(&found);
                HRLN_HRSL2_IL_Error(pCtx->pCtxPageRuntime, HRLN_HRSL2_SEV_WARNING, "templates.ReplaceVariable",
                                    "XPath returns more than one entity for %.*s.\n", static_cast<int>(a_pVarData->mstrName.unLength),
                                    a_pVarData->mstrName.strContent);
                return HRSL_BAD_PARAM;
            }
            HRESULT32 result = HRSL_OM().ConvertValue(&found, HRLN_VT_LPSTR);
            if (!HRLN_IS_ERROR(result)) {
                // Detaching hands the string to the caller's result, so the cleanup that follows
                // does not take it away again.
                result = HRSL_OM().DetachValue(&found, a_pResult);
            }
            HRSL_OM().CleanupValue(&found);
            return result;
        }
        HRSL_OM().CleanupValue(&found);
        MSTR attribute = MSTR_EMPTY_VIEW();
        // An empty attribute counts as missing, and the search goes on with the parent.
        if (!HRLN_IS_ERROR(Xml().QueryAttributeByName(node, &a_pVarData->mstrName, 1, &attribute)) && attribute.unLength > 0) {
            return DecodedText(attribute, a_pResult);
        }
    }
    return HRSL_NOT_FOUND;
}

// ---- context and finish --------------------------------------------------------------------------

HRESULT32 HRLN_HRSL2_TEMPL_NewContext(HRLN_HRSL2_RT_CTX* a_pParent, ECB* a_pECB, HRLN_HRSL2_TEMPL_CTX** a_ppCtx)
{
    *a_ppCtx = nullptr;
    // Others rely on the zeroed memory: empty entry names end the table, the pass starts at 0, and
    // no flag is set, so a data document is not deleted unless it is marked as owned.
    auto* pCtx = static_cast<HRLN_HRSL2_TEMPL_CTX*>(HRSL_Mem().NewZeroed(sizeof(HRLN_HRSL2_TEMPL_CTX)));
    if (pCtx == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "pCtxTemplRuntime");
    }
    // With a parent the template's page inherits from the calling page; without one it is built
    // from the request's ECB alone.
    const HRESULT32 result = a_pParent != nullptr ? HRLN_HRSL2_PAGE_InheritRuntimeCtx(a_pParent, &pCtx->pCtxPageRuntime)
                                                  : HRLN_HRSL2_PAGE_CreateRuntimeCtx(a_pECB, nullptr, nullptr, nullptr, &pCtx->pCtxPageRuntime);
    if (HRLN_IS_ERROR(result)) {
        HRSL_Mem().Free(pCtx);
        HRLN_FAIL(HRLN_LVL_INFO, result, "%s", a_pParent != nullptr ? " Failed: Error inheriting runtime context.\n"
                                                                     : " Failed: Error creating runtime context.\n");
    }
    // The way back from the page to the context. ReplaceVariableCB depends on it, and after a
    // pause it is what still holds the context.
    pCtx->pCtxPageRuntime->pRunningTemplate = pCtx;
    // Zeroed positions would mean the start of the fragment stream, so each section has to be
    // marked as absent explicitly.
    for (HRLN_HRSL2_TEMPL_ENTRY& entry : pCtx->table.aEntries) {
        for (uint32_t& unPosition : entry.aunPosition) {
            unPosition = HRLN_HRSL2_NO_SECTION;
        }
    }
    *a_ppCtx = pCtx;
    return HRSL_OK;
}

// Ends a context and clears the caller's pointer. The page's link to the context is cut before the
// page is freed, and the data document is deleted only with the OWNS_DATA flag, since it may
// belong to a caller.
HRESULT32 HRLN_HRSL2_TEMPL_CleanupCtxTemplateRuntime(HRLN_HRSL2_TEMPL_CTX** a_ppCtxTemplRuntime)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_ppCtxTemplRuntime);
    HRLN_HRSL2_TEMPL_CTX* pCtx = *a_ppCtxTemplRuntime;
    HRLN_GUARD_PTR(MODULE_HRSL, pCtx);
    if (pCtx->pCtxPageRuntime != nullptr) {
        pCtx->pCtxPageRuntime->pRunningTemplate = nullptr;
        HRLN_HRSL2_PAGE_FreeRuntimeCtx(pCtx->pCtxPageRuntime);
    }
    if ((pCtx->byFlags & HRLN_HRSL2_TEMPL_OWNS_DATA) != 0 && pCtx->shtData != nullptr) {
        Xml().DeleteSheet(pCtx->shtData);
    }
    HRSL_Mem().Free(pCtx->strTemplateFileName);
    HRSL_Mem().Free(pCtx->strDataFileName);
    HRSL_Mem().Free(pCtx);
    *a_ppCtxTemplRuntime = nullptr;
    return HRSL_OK;
}

// Takes the context over from the caller: once its guards have passed, the caller's pointer is
// null on every return, and the context is freed unless the run paused. A failed run gives up its
// output, and an empty output returns TEMPL_NOTHING without setting a result.
HRESULT32 HRLN_HRSL2_TEMPL_FinalizeRuntime(HRLN_HRSL2_TEMPL_CTX** a_ppProcessData, HRESULT32 a_unStatus, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_ppProcessData);
    HRLN_HRSL2_TEMPL_CTX* pCtx = *a_ppProcessData;
    HRLN_GUARD_PTR(MODULE_HRSL, pCtx);
    if (HRLN_IS_ERROR(a_unStatus)) {
        HRLN_HRSL2_TEMPL_CleanupCtxTemplateRuntime(a_ppProcessData);
        return HRLN_RETAG(a_unStatus, MODULE_HRSL);
    }
    if (HRSL_IsPause(a_unStatus)) {
        *a_ppProcessData = nullptr;  // the page's running-template field keeps it
        return HRSL_PAUSED;
    }
    HRLN_HRSL2_RT_CTX* pPage = pCtx->pCtxPageRuntime;
    if (pPage == nullptr) {
        HRLN_HRSL2_TEMPL_CleanupCtxTemplateRuntime(a_ppProcessData);
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_BAD_PARAM, "pCtxTemplRuntime->pCtxPageRuntime was HRLN_NULL No Runtime Context for template.\n");
    }
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    if (strm.IsEmpty(&pPage->strmOutput)) {
        HRLN_HRSL2_TEMPL_CleanupCtxTemplateRuntime(a_ppProcessData);
        return TEMPL_NOTHING;
    }
    // The second stage: what the sections wrote runs once more as a page.
    STRM source;
    HRSL_InitStream(&source);
    // The first stage's text is moved out and the page gets a fresh stream, because the second
    // stage reads the one while OutputCB writes to the other.
    HRESULT32 status = HRLN_RETAG(strm.DetachStream(&pPage->strmOutput, &source), MODULE_HRSL);
    HRSL_InitStream(&pPage->strmOutput);
    if (!HRLN_IS_ERROR(status)) {
        strm.RESET(&source);
        status = HRLN_HRSL2_PAGE_RunSrcStrm(&source, pPage->pECB, nullptr, OutputCB, pPage, nullptr);
    }
    strm.FreeStream(&source);
    strm.RESET(&pPage->strmOutput);
    if ((pCtx->byFlags & HRLN_HRSL2_TEMPL_RESULT_MODE) != 0) {
        if (a_pResult != nullptr) {
            const HRESULT32 set = HRSL_SetText(a_pResult, strm.StringFromActPos(&pPage->strmOutput), strm.StrLenFromActPos(&pPage->strmOutput));
            // An error of the second stage takes precedence over the outcome of setting the text.
            status = HRLN_IS_ERROR(status) ? status : set;
        }
    } else {
        if (pPage->pParent == nullptr && pPage->fcScriptfinished == nullptr) {
            pPage->pECB = nullptr;  // finishing the page must not answer the request
        }
        // The link is cut before the page is finished, as the context is about to go. FinalizeRun
        // takes the page, so the pointer is cleared below to keep the cleanup from freeing it
        // again.
        pPage->pRunningTemplate = nullptr;
        HRLN_HRSL2_PAGE_FinalizeRun(pPage, status, nullptr);
        pCtx->pCtxPageRuntime = nullptr;
    }
    HRLN_HRSL2_TEMPL_CleanupCtxTemplateRuntime(a_ppProcessData);
    return HRLN_RETAG(status, MODULE_HRSL);
}

// Resumes a paused template. The value is pushed first, so the interrupted code finds it on the
// stack when Run resumes the section. Afterwards the handle is spent, unless the template paused
// again. A context without a page is rejected and not freed.
HRESULT32 HRLN_HRSL2_TEMPL_RunContinue(HRLN_HRSL2_TEMPL_CTX* a_hCtxTemplateRuntime, HRLN_OMU_VALUE* a_pValue, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_hCtxTemplateRuntime);
    HRLN_HRSL2_TEMPL_CTX* pCtx = a_hCtxTemplateRuntime;
    if (pCtx->pCtxPageRuntime == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_BAD_PARAM,
                  "pCtxTemplateRuntime->pCtxPageRuntime was HRLN_NULL Missing HRSL2 runtime context for template.\n");
    }
    if (a_pValue != nullptr) {
        HRLN_HRSL2_IL_PushValue(pCtx->pCtxPageRuntime, a_pValue, HRLN_HRSL2_PUSH_MOVE);
    }
    const HRESULT32 run = HRLN_HRSL2_TEMPL_Run(pCtx);
    const HRESULT32 result = HRLN_HRSL2_TEMPL_FinalizeRuntime(&pCtx, run, a_pResult);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error finalizing template runtime.\n");
    }
    return result;
}

// ---- the entries -----------------------------------------------------------------------------

HRSL_BUILTIN(HRLN_HRSL2_FNC_ProcessXMLData)
{
    (void)a_unFlags;
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCtx);
    if (a_nArgc != 2 || a_avalArgv == nullptr) {
        HRLN_FAIL(HRLN_LVL_VERBOSE, HRSL_NULL_PARAM, "ProcessXMLData expects 2 parameter.\n");
    }
    const char* astr[2] = {};
    uint32_t aun[2] = {};
    for (uint32_t i = 0; i < 2; ++i) {
        const HRESULT32 result = HRSL_ArgTextOrNull(&a_avalArgv[i], &astr[i], &aun[i]);
        if (HRLN_IS_ERROR(result) || astr[i] == nullptr) {
            HRLN_FAIL(HRLN_LVL_ERROR, HRSL_NULL_PARAM, "strXML%s was HRLN_NULL a_avalArgv[%u] provides no string\n",
                      i == 0 ? "Data" : "Template", static_cast<unsigned>(i));
        }
        if (aun[i] == 0) {
            HRLN_FAIL(HRLN_LVL_ERROR, HRSL_NULL_PARAM, "(unTempLen == 0) was TRUE:\n    a_avalArgv[%u] provides empty string\n",
                      static_cast<unsigned>(i));
        }
    }
    HRLN_HRSL2_TEMPL_CTX* pCtx = nullptr;
    HRESULT32 result = HRLN_HRSL2_TEMPL_NewContext(a_pCtx, nullptr, &pCtx);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Texts of this call's arguments: the data and template take copies.
    char* strData = HRSL_Mem().NewStringFromBuffer(astr[0], aun[0]);
    char* strTemplate = HRSL_Mem().NewStringFromBuffer(astr[1], aun[1]);
    // A failed copy of either text becomes HRSL_NO_MEMORY here, so that both the copies and the
    // context are released on one common path.
    result = strData != nullptr && strTemplate != nullptr ? HRLN_HRSL2_TEMPL_GetXMLData(pCtx, strData, strTemplate) : HRSL_NO_MEMORY;
    HRSL_Mem().Free(strData);
    HRSL_Mem().Free(strTemplate);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_VERBOSE, result, " Failed: Error retrieving XML Data.\n");
        HRLN_HRSL2_TEMPL_CleanupCtxTemplateRuntime(&pCtx);
        return result;
    }
    // One function serves both built-ins and tells them apart by the name it was called with.
    // ProcessXMLData returns the text as its result; any other name, or none, leaves the text to
    // the page's normal finish.
    const bool bProcess = a_pmstrName != nullptr && a_pmstrName->unLength == 14 &&
                          std::memcmp(a_pmstrName->strContent, "ProcessXMLData", 14) == 0;
    if (bProcess) {
        pCtx->byFlags |= HRLN_HRSL2_TEMPL_RESULT_MODE;
        pCtx->pCtxPageRuntime->fcOutput = nullptr;
    }
    pCtx->unPass = 0;
    HRLN_HRSL2_TEMPL_PrepareWalk(pCtx);
    const HRESULT32 run = HRLN_HRSL2_TEMPL_Run(pCtx);
    result = HRLN_HRSL2_TEMPL_FinalizeRuntime(&pCtx, run, a_pResult);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error finalizing template runtime.\n");
    }
    return HRLN_RETAG(result, MODULE_HRSL);
}

// Runs a template outside any page, with data and template each given as a handle or as text.
// Without a_pResult it prepares and, given a path, stores the compiled template but runs nothing.
HRESULT32 HRLN_HRSL2_TEMPL_ProcessXMLTemplate(ECB* a_pECB, const void* a_pvData, uint32_t a_unDataType, const void* a_pvTemplate,
                                              uint32_t a_unTemplateType, HRLN_STRARG a_strCompiledPath, HRLN_OMU_VALUE* a_pResult)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pvData);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pvTemplate);
    // A table alone carries no code to run.
    if ((a_unDataType != HRLN_HRSL2_XML_HANDLE && a_unDataType != HRLN_HRSL2_XML_TEXT) ||
        (a_unTemplateType != HRLN_HRSL2_XML_HANDLE && a_unTemplateType != HRLN_HRSL2_XML_TEXT)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, "Invalid type for XML Data document.\n");
    }
    HRLN_HRSL2_TEMPL_CTX* pCtx = nullptr;
    HRESULT32 result = HRLN_HRSL2_TEMPL_NewContext(nullptr, a_pECB, &pCtx);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (a_unDataType == HRLN_HRSL2_XML_HANDLE) {
        // The caller's document is borrowed, so the OWNS_DATA flag is not set here.
        pCtx->shtData = static_cast<HRLN_XML_SHEET>(const_cast<void*>(a_pvData));
    } else {
        result = HRLN_HRSL2_TEMPL_GetXMLData(pCtx, static_cast<const char*>(a_pvData), nullptr);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_VERBOSE, result, " Failed: Error retrieving XML Data.\n");
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        if (a_unTemplateType == HRLN_HRSL2_XML_HANDLE) {
            result = HRLN_HRSL2_TEMPL_CompileDocument(static_cast<HRLN_XML_SHEET>(const_cast<void*>(a_pvTemplate)), pCtx);
        } else {
            HRLN_XML_SHEET sheet = nullptr;
            char* strText = HRSL_Mem().NewString(static_cast<const char*>(a_pvTemplate));
            // On failure the text is still ours and is freed. After success only the sheet is
            // deleted, right after compiling, so the context must not keep anything that points
            // into the template document.
            result = strText != nullptr ? Xml().CreateSheet(strText, 1, 0, &sheet, nullptr) : HRSL_NO_MEMORY;
            if (HRLN_IS_ERROR(result)) {
                HRSL_Mem().Free(strText);
                HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error creating XML sheet\n");
            } else {
                result = HRLN_HRSL2_TEMPL_CompileDocument(sheet, pCtx);
                Xml().DeleteSheet(sheet);
            }
        }
    }
    if (!HRLN_IS_ERROR(result)) {
        pCtx->byFlags |= HRLN_HRSL2_TEMPL_RESULT_MODE;
        HRLN_HRSL2_TEMPL_PrepareWalk(pCtx);
        if (!a_strCompiledPath.IsMissing()) {
            // Stored before the run, and the outcome is not looked at: a failed store does not
            // stop the template.
            HRLN_HRSL2_TEMPL_StoreCompiledTemplate(a_strCompiledPath, pCtx);
        }
    }
    if (!HRLN_IS_ERROR(result) && a_pResult != nullptr) {
        const HRESULT32 run = HRLN_HRSL2_TEMPL_Run(pCtx);
        result = HRLN_HRSL2_TEMPL_FinalizeRuntime(&pCtx, run, a_pResult);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error finalizing template runtime.\n");
        }
    }
    // FinalizeRuntime has already cleared pCtx, so this serves the failed preparations and the
    // calls without a_pResult.
    if (pCtx != nullptr && !HRSL_IsPause(result)) {
        if (a_unDataType == HRLN_HRSL2_XML_HANDLE) {
            pCtx->shtData = nullptr;  // the caller's document stays the caller's
        }
        HRLN_HRSL2_TEMPL_CleanupCtxTemplateRuntime(&pCtx);
    }
    return HRLN_RETAG(result, MODULE_HRSL);
}
