// Scan templates: the same template language walked over a parsed tree,
// storing member values into the arguments. Keys are member paths; values in
// the template are ignored.
#include "harlune/Packages/JSON/Service/JsonTemplate.h"

namespace {

// Slot 0 holds the root, so a template can step into at most 20 keyed brackets inside one another.
constexpr uint32_t JSON_SCAN_LEVELS = 21;

// Walks the template and the tree side by side. apNodes is the path from the root to the node the
// template is in: a bracket after a key steps into that member, a closing bracket steps back, and
// a directive reads from the node on top. In "{ a: { b: %S } }" the first brace stays at the root,
// the second enters a, %S stores member b of a, and the last brace finds level 0 and stays there.
struct JSON_SCANNER {
    va_list* pArgs;
    HRLN_JSON_PARAM* apNodes[JSON_SCAN_LEVELS];
    uint32_t unLevel;
    MSTR mstrKey;
    bool bKey;
    bool bArray;
    uint32_t unDone;

    HRLN_JSON_PARAM* Current() const { return apNodes[unLevel]; }
    // An empty key counts as no key.
    HRLN_STRARG Key() const { return bKey && mstrKey.unLength != 0 ? HRLN_STRARG(&mstrKey) : HRLN_STRARG(); }

    HRESULT32 Token(const MSTR& a_mstrText, char a_chTerminator)
    {
        // A token before ",", "}" or "]" is a value: ignored.
        if (!bKey && a_chTerminator != ',' && a_chTerminator != '}' && a_chTerminator != ']') {
            mstrKey = a_mstrText;
            bKey = true;
        }
        return JSON_OK;
    }
    HRESULT32 Quoted(const MSTR& a_mstrText)
    {
        // Quoted text comes without a terminator, so only the state can tell its role: it is a key
        // when none is pending and is ignored otherwise.
        if (!bKey) {
            mstrKey = a_mstrText;
            bKey = true;
        }
        return JSON_OK;
    }
    HRESULT32 Char(char a_ch)
    {
        if (a_ch == '{' || a_ch == '[') {
            // Remembered even when no key is pending, so that "[ %S ]" at the root reads the root
            // itself as an array.
            bArray = a_ch == '[';
            // Without a key the current node stays (at level 0: the root).
            if (!bKey) {
                return JSON_OK;
            }
            mstrKey = HRLN_JSON_TrimKey(mstrKey);
            // Taken before bKey is cleared, since Key() gives a missing argument afterwards. It
            // refers to mstrKey, which must stay unchanged until the lookup is done.
            const HRLN_STRARG strKey = Key();
            bKey = false;
            // Tested before the step down, so apNodes is never written past its last slot. At
            // level 20 a further keyed bracket is refused.
            if (unLevel + 1 >= JSON_SCAN_LEVELS) {
                HRLN_LOG(HRLN_LVL_FILE, MODULE_JSON, "\"%s\" BAILED OUT %08X_err: Invalid format string: too many object levels!\n",
                         "HRLN_JSON_VJScanf", static_cast<unsigned>(JSON_MALFORMED));
                return JSON_MALFORMED;
            }
            HRLN_JSON_PARAM* pMember = nullptr;
            // The key is a path, so one bracket may cross several levels of the tree while using a
            // single slot of apNodes.
            const HRESULT32 result = HRLN_JSON_GetParam(Current(), strKey, &pMember);
            if (HRLN_IS_ERROR(result)) {
                HRLN_LOG(HRLN_LVL_FILE, MODULE_JSON, "\"%s\" BAILED OUT %08X_err:  Failed: Cannot find parameter\n", "HRLN_JSON_VJScanf",
                         static_cast<unsigned>(result));
                return result;
            }
            apNodes[++unLevel] = pMember;
        } else if (a_ch == '}' || a_ch == ']') {
            // The outermost bracket usually has no key and did not raise the level, so its closing
            // one must not take the level below the root.
            if (unLevel > 0) {
                --unLevel;
            }
        }
        return JSON_OK;
    }
    HRESULT32 End() { return JSON_OK; }

    HRESULT32 Directive(char a_chLetter)
    {
        if (bKey) {
            mstrKey = HRLN_JSON_TrimKey(mstrKey);
        }
        const HRESULT32 result = bArray ? ArrayDirective(a_chLetter) : MemberDirective(a_chLetter);
        // Key and array mark serve a single directive. In "{ a: [%S], b: %S }" the second %S is
        // read as a member because the first one cleared bArray.
        bKey = false;
        bArray = false;
        if (!HRLN_IS_ERROR(result)) {
            // Counts directives that succeeded, not values stored: an array directive that fills
            // ten slots adds one.
            ++unDone;
        }
        return result;
    }

    HRESULT32 MemberDirective(char a_chLetter);
    HRESULT32 ArrayDirective(char a_chLetter);
};

// The target type of the letters that convert a value: %B %D %S %P; 0 for the others.
uint32_t JSON_ScanType(char a_chLetter)
{
    switch (a_chLetter) {
        case 'B': return HRLN_VT_BOOL;
        case 'D': return HRLN_VT_R8;
        case 'S': return HRLN_VT_SIZET;
        case 'P': return HRLN_VT_PTRDIFF;
        // MemberDirective goes on to test for %M and %C after a zero, while ArrayDirective takes
        // it to mean text pointers once the other letters are ruled out.
        default: return 0;
    }
}

// Logs and hands the same code back, so a caller can return it in one expression.
HRESULT32 JSON_ScanFailed(HRESULT32 a_result)
{
    HRLN_LOG(HRLN_LVL_FILE, MODULE_JSON, "\"%s\" BAILED OUT %08X_err:  Failed: Fetching parameter failed\n", "HRLN_JSON_PS_ReadParameter",
             static_cast<unsigned>(a_result));
    return a_result;
}

// The text a %M hands out: the value as the tree holds it, no copy; none for
// a JSON null, an object or an array.
const MSTR* JSON_TextOf(const HRLN_JSON_PARAM* a_pNode)
{
    return a_pNode->eType != HRLN_JSON_E_Type_Null && !HRLN_JSON_TYPE_HAS_CHILDREN(a_pNode->eType) ? a_pNode->pmstrValue : nullptr;
}

HRESULT32 JSON_SCANNER::MemberDirective(char a_chLetter)
{
    const uint32_t unType = JSON_ScanType(a_chLetter);
    if (unType != 0) {
        void* pvOut = va_arg(*pArgs, void*);
        // The member is converted to the type of the letter, so the pointer passed must lead to a
        // variable of exactly that type: for %D a double, for %S a size_t.
        const HRESULT32 result = HRLN_JSON_GetParamAs(Current(), Key(), unType, pvOut);
        return HRLN_IS_ERROR(result) ? JSON_ScanFailed(result) : JSON_OK;
    }
    if (a_chLetter == 'M') {
        const MSTR** ppmstrOut = va_arg(*pArgs, const MSTR**);
        JSON_GUARD_PTR(ppmstrOut);
        *ppmstrOut = nullptr;
        HRLN_JSON_PARAM* pMember = nullptr;
        const HRESULT32 result = HRLN_JSON_GetParam(Current(), Key(), &pMember);
        if (HRLN_IS_ERROR(result)) {
            return JSON_ScanFailed(result);
        }
        *ppmstrOut = JSON_TextOf(pMember);
        // A member that is a JSON null, an object or an array also ends here: the directive
        // succeeds and counts, and the caller sees a null pointer.
        return JSON_OK;
    }
    if (a_chLetter == 'C') {
        const HRLN_JSON_PFN_SCAN_CB pfnCallback = va_arg(*pArgs, HRLN_JSON_PFN_SCAN_CB);
        // The callback gets the node the template is in and the shared argument position, so it
        // can take arguments of its own.
        return pfnCallback != nullptr ? pfnCallback(Current(), pArgs) : JSON_BAD_PARAM;
    }
    HRLN_FAIL(HRLN_LVL_PARAM, JSON_NOT_SERIALISABLE, "Missing type\n");
}

// %C inside an array: the callback for every element.
HRESULT32 JSON_ScanEachElement(HRLN_JSON_PARAM* a_pArray, va_list* a_pArgs)
{
    const HRLN_JSON_PFN_SCAN_CB pfnCallback = va_arg(*a_pArgs, HRLN_JSON_PFN_SCAN_CB);
    HRESULT32 result = pfnCallback != nullptr ? JSON_OK : JSON_BAD_PARAM;
    // A node that cannot have children gives no elements and still succeeds. A null callback has
    // already set an error, so the loop is not entered.
    for (HRLN_JSON_PARAM* p = HRLN_JSON_TYPE_HAS_CHILDREN(a_pArray->eType) ? a_pArray->value.object.pFirstChild : nullptr;
         p != nullptr && !HRLN_IS_ERROR(result); p = p->pNext) {
        // Every call goes on from where the previous one left the arguments. A callback that reads
        // one argument therefore needs one for each element of the array.
        result = pfnCallback(p, a_pArgs);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Scanning array through callback failed\n");
    }
    return result;
}

// Into a caller's array of at most *max entries; *max becomes the count.
HRESULT32 JSON_SCANNER::ArrayDirective(char a_chLetter)
{
    // Handled before the rest because %C takes a callback, not the maximum and array pointer that
    // the other letters read.
    if (a_chLetter == 'C') {
        return JSON_ScanEachElement(Current(), pArgs);
    }
    const uint32_t unType = JSON_ScanType(a_chLetter);
    if (unType == 0 && a_chLetter != 'M') {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NOT_SERIALISABLE, "Unknown type: %c\n", a_chLetter);
    }
    uint32_t* punMax = va_arg(*pArgs, uint32_t*);
    uint8_t* pbyArray = va_arg(*pArgs, uint8_t*);
    if (punMax == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, " Null Parameter: punMax\n");
    }
    // The capacity is saved before the count is cleared. A failure further down thus leaves a
    // count of 0, even if some slots have been filled.
    const uint32_t unMax = *punMax;
    *punMax = 0;
    uint32_t unLength = 0;
    HRESULT32 result = HRLN_JSON_GetArrayLength(Current(), &unLength);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Surplus elements are dropped without an error: five elements and a maximum of 3 store three
    // values and set the count to 3.
    const uint32_t unCount = unLength < unMax ? unLength : unMax;
    uint32_t unSize = sizeof(const MSTR*);
    if (unType != 0) {
        HRLN_JSON_GetTypeSize(unType, &unSize);
    }
    const HRLN_JSON_PARAM* p = Current()->value.object.pFirstChild;
    // With a null array nothing is stored, yet the count is still set to the smaller of length and
    // maximum. p cannot run out early because unCount never exceeds the array's length.
    for (uint32_t i = 0; i < unCount && pbyArray != nullptr; ++i, p = p->pNext) {
        // Widened before multiplying, so the offset is not cut to 32 bits. With 8-byte slots,
        // element 2 starts at byte 16.
        uint8_t* pbySlot = pbyArray + static_cast<size_t>(i) * unSize;
        if (unType == 0) {
            const MSTR* pmstr = JSON_TextOf(p);
            // Copies the pointer itself, not the text. The slot is only known as bytes, so memcpy
            // is used instead of a typed store.
            std::memcpy(pbySlot, &pmstr, sizeof(pmstr));
            continue;
        }
        // A failed element is reported; a JSON null is no failure.
        result = HRLN_JSON_GetRawParam(p, unType, pbySlot);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Scanning array element failed\n");
        }
    }
    *punMax = unCount;
    return JSON_OK;
}

}  // namespace

HRESULT32 HRLN_JSON_VJScanf(HRLN_JSON_PARAM* a_pJson, const char* a_strFormat, uint32_t* a_punCount, va_list a_args)
{
    // Cleared before the guards, so a call they refuse also reports 0.
    if (a_punCount != nullptr) {
        *a_punCount = 0;
    }
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_pJson);
    JSON_GUARD_PTR(a_strFormat);
    va_list args;
    va_copy(args, a_args);
    // Puts the tree into slot 0 as the root; the other slots start as null and are filled on the
    // way down.
    JSON_SCANNER scanner{&args, {a_pJson}, 0, MSTR{}, false, false, 0};
    const HRESULT32 result = HRLN_JSON_ReadTemplate(a_strFormat, scanner);
    va_end(args);
    // Written after a failure too, so the caller can tell how many directives had succeeded before
    // it.
    if (a_punCount != nullptr) {
        *a_punCount = scanner.unDone;
    }
    return result;
}

HRESULT32 HRLN_JSON_JScanf(HRLN_JSON_PARAM* a_pJson, const char* a_strFormat, uint32_t* a_punCount, ...)
{
    JSON_VARIADIC(HRLN_JSON_VJScanf(a_pJson, a_strFormat, a_punCount, args), a_punCount);
}

HRESULT32 HRLN_JSON_VSScanf(HRLN_STRARG a_strJson, const char* a_strFormat, HRLN_JSON_PARAM** a_ppJson, uint32_t* a_punCount,
                            va_list a_args)
{
    if (a_punCount != nullptr) {
        *a_punCount = 0;
    }
    JSON_GUARD_PTR(a_ppJson);
    *a_ppJson = nullptr;
    HRLN_JSON_PARAM* pTree = nullptr;
    HRESULT32 result = HRLN_JSON_Parse(a_strJson, &pTree);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    result = HRLN_JSON_VJScanf(pTree, a_strFormat, a_punCount, a_args);
    if (HRLN_IS_ERROR(result)) {
        // The tree goes when the scan fails. Pointers that an earlier %M stored lead into this
        // tree, so they may be used only after success and only while the caller keeps the tree.
        HRLN_JSON_DeleteParam(&pTree);
        return result;
    }
    *a_ppJson = pTree;
    return JSON_OK;
}

HRESULT32 HRLN_JSON_Scanf(HRLN_STRARG a_strJson, const char* a_strFormat, HRLN_JSON_PARAM** a_ppJson, uint32_t* a_punCount, ...)
{
    // Refused before any parsing. The count is cleared here because HRLN_JSON_VSScanf, which
    // otherwise does it, is not reached.
    if (a_strFormat == nullptr) {
        if (a_punCount != nullptr) {
            *a_punCount = 0;
        }
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, " Null Parameter: a_strFormat\n");
    }
    JSON_VARIADIC(HRLN_JSON_VSScanf(a_strJson, a_strFormat, a_ppJson, a_punCount, args), a_punCount);
}
