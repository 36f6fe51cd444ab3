// Print templates: a JSON-like text with bare keys and percent directives
// drives a JSON writer. Literal values are always strings; numbers, booleans
// and null come only from directives.
#include "harlune/Packages/JSON/Service/JsonTemplate.h"

namespace {

// A template reader calls Token, Quoted, Char, Directive and End here, and each passes its part on
// to the writer. The state between calls is a pending key and a pending value. Text fills the key
// first and then the value, a bracket or comma flushes them, and a directive takes its data from
// pArgs and uses the key as the member name. The type stack that tells objects from arrays lives
// in the writer, so Char must push on every opening bracket and pop on every closing one. For "{
// a: b }" a becomes the key, b the value, and the closing brace writes the string member.
struct JSON_PRINTER {
    HRLN_JSON_WRITER* pWriter;
    // A pointer, so that reads made here, in the list and element helpers and in callbacks all
    // advance one shared position in the caller's arguments.
    va_list* pArgs;
    MSTR mstrKey;
    bool bKey = false;
    MSTR mstrValue;
    bool bValue = false;

    // Without a pending key this yields a missing argument, which is how array elements and a root
    // value are written without a name.
    HRLN_STRARG Key() const { return bKey ? HRLN_STRARG(&mstrKey) : HRLN_STRARG(); }
    void Clear()
    {
        bKey = false;
        bValue = false;
    }
    // Decides by state alone: the first text is the key, the next one the value.
    void SetKeyOrValue(const MSTR& a_mstrText)
    {
        if (!bKey) {
            mstrKey = a_mstrText;
            bKey = true;
        } else {
            mstrValue = a_mstrText;
            bValue = true;
        }
    }
    // A non-empty literal value becomes a string member named by the key.
    HRESULT32 WritePendingValue()
    {
        HRESULT32 result = JSON_OK;
        // An empty value writes nothing, so the member is left out altogether rather than written
        // as an empty string.
        if (bValue && mstrValue.unLength != 0) {
            result = HRLN_JSON_Writer_WriteStringNode(pWriter, Key(), &mstrValue);
        }
        return result;
    }

    HRESULT32 Token(const MSTR& a_mstrText, char a_chTerminator)
    {
        // The character that ended the token tells its role. In "[x, y]" the x ends at the comma
        // and becomes a value without a key, which Char writes as an unnamed string.
        if (a_chTerminator == ',' || a_chTerminator == '}') {
            mstrValue = a_mstrText;
            bValue = true;
        } else if (a_chTerminator == ']') {
            // The last bare element of an array is kept in the key slot, because the ']' case of
            // Char writes its string from there. In "[x, y]" that is y.
            mstrKey = a_mstrText;
            bKey = true;
        } else {
            SetKeyOrValue(a_mstrText);
        }
        return JSON_OK;
    }
    HRESULT32 Quoted(const MSTR& a_mstrText)
    {
        SetKeyOrValue(a_mstrText);
        // A first quoted text has only filled the key, so nothing can be written yet. A second one
        // completes the pair, which is written at once without waiting for a comma or brace.
        if (!bValue) {
            return JSON_OK;
        }
        const HRESULT32 result = WritePendingValue();
        Clear();
        return result;
    }
    HRESULT32 Char(char a_ch)
    {
        HRESULT32 result = JSON_OK;
        switch (a_ch) {
            case ',':
                result = WritePendingValue();
                Clear();
                return result;
            case '{':
            case '[': {
                const uint32_t eType = a_ch == '{' ? HRLN_JSON_E_Type_Object : HRLN_JSON_E_Type_Array;
                // The key names the new node and has to be used before it is dropped. Were it
                // kept, the first text inside the brackets would be taken for a value.
                result = HRLN_JSON_Writer_BeginNode(pWriter, Key(), eType);
                bKey = false;
                if (!HRLN_IS_ERROR(result)) {
                    // From here Directive chooses between object and array handling by this type,
                    // so it is pushed only once the node has really begun.
                    result = HRLN_JSON_Writer_PushType(pWriter, eType);
                    if (HRLN_IS_ERROR(result)) {
                        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Pushing type failed\n");
                    }
                }
                return result;
            }
            case '}':
                result = HRLN_JSON_Writer_PopType(pWriter);
                if (HRLN_IS_ERROR(result)) {
                    HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Popping type failed\n");
                }
                // The last member has no comma after it, so the closing brace has to flush it
                // before the object ends.
                result = WritePendingValue();
                Clear();
                return HRLN_IS_ERROR(result) ? result : HRLN_JSON_Writer_EndNode(pWriter, HRLN_JSON_E_Type_Object);
            case ']':
                // Nothing is pending here after a directive or in an empty array, so "[]" writes
                // no element.
                if (bKey) {
                    result = HRLN_JSON_Writer_WriteStringNode(pWriter, nullptr, &mstrKey);
                }
                if (!HRLN_IS_ERROR(result)) {
                    result = HRLN_JSON_Writer_PopType(pWriter);
                    if (HRLN_IS_ERROR(result)) {
                        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Popping type failed\n");
                    }
                }
                Clear();
                return HRLN_IS_ERROR(result) ? result : HRLN_JSON_Writer_EndNode(pWriter, HRLN_JSON_E_Type_Array);
            default:
                return JSON_OK;
        }
    }
    HRESULT32 End()
    {
        // A key still pending when the template ends belongs to no member, so a template made of
        // one bare word prints that word as a standalone string.
        return bKey ? HRLN_JSON_Writer_WriteStandaloneString(pWriter, &mstrKey) : JSON_OK;
    }

    HRESULT32 Directive(char a_chLetter)
    {
        if (bKey) {
            mstrKey = HRLN_JSON_TrimKey(mstrKey);
        }
        // The innermost open bracket decides what a letter means: one value under a key in an
        // object or at the root, a counted run of elements in an array.
        return HRLN_JSON_Writer_TopTypeIs(pWriter, HRLN_JSON_E_Type_Array) ? ArrayDirective(a_chLetter) : ObjectDirective(a_chLetter);
    }

    HRESULT32 ObjectDirective(char a_chLetter);
    HRESULT32 ArrayDirective(char a_chLetter);
    HRESULT32 ListDirective(char a_chLetter);
};

// HRLN_FAIL logs and returns from the method, so the cases need no break. A letter without a case
// hands the result back without a message.
HRESULT32 JSON_PrintFailed(HRESULT32 a_result, char a_chLetter)
{
    switch (a_chLetter) {
        case 'B': HRLN_FAIL(HRLN_LVL_PARAM, a_result, " Failed: Printing HRLN_BOOL failed\n");
        case 'D': HRLN_FAIL(HRLN_LVL_PARAM, a_result, " Failed: Printing HRLN_DOUBLE failed\n");
        case 'S': HRLN_FAIL(HRLN_LVL_PARAM, a_result, " Failed: Printing HRLN_SIZET failed\n");
        case 'P': HRLN_FAIL(HRLN_LVL_PARAM, a_result, " Failed: Printing HRLN_PTRDIFF failed\n");
        case 'M': HRLN_FAIL(HRLN_LVL_PARAM, a_result, " Failed: Printing HRLN_PT_String failed\n");
        case 'C': HRLN_FAIL(HRLN_LVL_PARAM, a_result, " Failed: Printing through callback failed\n");
        case 'K': HRLN_FAIL(HRLN_LVL_PARAM, a_result, " Failed: Printing list keys failed\n");
        case 'V': HRLN_FAIL(HRLN_LVL_PARAM, a_result, " Failed: Printing list values failed\n");
        case 'L': HRLN_FAIL(HRLN_LVL_PARAM, a_result, " Failed: Printing list failed\n");
        default: return a_result;
    }
}

HRESULT32 JSON_PRINTER::ObjectDirective(char a_chLetter)
{
    HRESULT32 result = JSON_OK;
    switch (a_chLetter) {
        case 'O':
            // The key stays pending.
            return HRLN_JSON_Writer_SetOptions(pWriter, va_arg(*pArgs, const HRLN_JSON_WRITER_OPTIONS*));
        case 'M': {
            const HRLN_STRARG strValue = HRLN_JSON_StrArg(va_arg(*pArgs, HRLN_JSON_STR));
            // The first %M supplies the key and returns early to keep it pending; the following %M
            // then finds bKey set and writes the value. "{ %M: %M }" thus takes two string
            // arguments for one member, which ListDirective relies on.
            if (!bKey) {
                mstrKey = HRLN_JSON_View(strValue);
                bKey = true;
                return JSON_OK;
            }
            result = HRLN_JSON_Writer_WriteStringNode(pWriter, Key(), strValue);
            break;
        }
        case 'B':
            // Variadic arguments are not converted to the type read here. The caller must pass
            // exactly a 32-bit integer for %B, a double for %D, a size_t for %S and a ptrdiff_t
            // for %P; a plain int literal after %S or %D does not match.
            result = HRLN_JSON_Writer_WriteBoolNode(pWriter, Key(), va_arg(*pArgs, uint32_t));
            break;
        case 'D':
            result = HRLN_JSON_Writer_WriteDoubleNode(pWriter, Key(), va_arg(*pArgs, double));
            break;
        case 'S':
            result = HRLN_JSON_Writer_WriteSizeNode(pWriter, Key(), va_arg(*pArgs, size_t));
            break;
        case 'P':
            result = HRLN_JSON_Writer_WritePtrdiffNode(pWriter, Key(), va_arg(*pArgs, ptrdiff_t));
            break;
        case 'C': {
            const HRLN_JSON_PFN_PRINT_CB pfnCallback = va_arg(*pArgs, HRLN_JSON_PFN_PRINT_CB);
            // The callback gets the shared argument position. It may take arguments of its own,
            // and the next directive goes on after them.
            result = pfnCallback != nullptr ? pfnCallback(pWriter, pArgs) : JSON_BAD_PARAM;
            break;
        }
        case 'K':
        case 'V':
        case 'L':
            result = ListDirective(a_chLetter);
            break;
        default:
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_NOT_SERIALISABLE, "Missing type\n");
    }
    // The key is used up even when the write failed. Left set, it would turn the next member's
    // name into a value.
    bKey = false;
    return HRLN_IS_ERROR(result) ? JSON_PrintFailed(result, a_chLetter) : result;
}

// An array of a list's keys (%K) or data (%V) as strings or one-member
// objects, or of {key, value} objects (%L).
HRESULT32 JSON_PRINTER::ListDirective(char a_chLetter)
{
    HRLN_LIST* pList = va_arg(*pArgs, HRLN_LIST*);
    const HRLN_STRARG strName = HRLN_JSON_StrArg(va_arg(*pArgs, HRLN_JSON_STR));
    // The third argument exists only for %L. Reading it for %K or %V would take an argument that
    // belongs to the next directive.
    const HRLN_STRARG strValueName = a_chLetter == 'L' ? HRLN_JSON_StrArg(va_arg(*pArgs, HRLN_JSON_STR)) : HRLN_STRARG();
    // No type is pushed for this array. Its entries come from direct writer calls or from nested
    // "{ ... }" prints, which push and pop their own type.
    HRESULT32 result = HRLN_JSON_Writer_BeginNode(pWriter, Key(), HRLN_JSON_E_Type_Array);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const HRLN_LISTMGMT_IF* list = HRLN_JSON_g_pList;
    HRLN_LIST_CURSOR cursor = nullptr;
    uintptr_t unKey = 0;
    void* pvData = nullptr;
    // A null list is treated like one without entries: the loop is skipped and an empty array is
    // written.
    HRESULT32 step = pList != nullptr ? list->GetFirstElementStateless(pList, &unKey, &pvData, &cursor) : JSON_NOT_FOUND;
    // Two results are kept apart. An error in step only ends the walk, while an error in result is
    // a failed write and is returned to the caller.
    for (; !HRLN_IS_ERROR(result) && !HRLN_IS_ERROR(step) && cursor != nullptr;
         step = list->GetNextElementStateless(pList, &unKey, &pvData, &cursor)) {
        // List entries are the library's own: counted or plain texts, told apart by the marker.
        const HRLN_STRARG strKey = HRLN_STRARG::FromMarked(reinterpret_cast<const void*>(unKey));
        const HRLN_STRARG strData = HRLN_STRARG::FromMarked(pvData);
        if (a_chLetter == 'L') {
            // An entry with key a and data 1 becomes {"key": "a", "value": "1"} when both names
            // are missing. The nested print uses the same writer while the outer one is still
            // between HRLN_JSON_EnterWrite and HRLN_JSON_AfterWrite, so that pair has to stay
            // nestable.
            result = HRLN_JSON_WPrintf(pWriter, "{ %M: %M, %M: %M }", HRLN_JSON_Str(strName.IsMissing() ? HRLN_STRARG("key") : strName),
                                       HRLN_JSON_Str(strKey), HRLN_JSON_Str(strValueName.IsMissing() ? HRLN_STRARG("value") : strValueName),
                                       HRLN_JSON_Str(strData));
        } else {
            const HRLN_STRARG strEntry = a_chLetter == 'K' ? strKey : strData;
            // Without a name the entry is a plain string element; with one it is wrapped in an
            // object whose single member has that name.
            result = strName.IsMissing() ? HRLN_JSON_Writer_WriteStringNode(pWriter, nullptr, strEntry)
                                         : HRLN_JSON_WPrintf(pWriter, "{ %M: %M }", HRLN_JSON_Str(strName), HRLN_JSON_Str(strEntry));
        }
    }
    return HRLN_IS_ERROR(result) ? result : HRLN_JSON_Writer_EndNode(pWriter, HRLN_JSON_E_Type_Array);
}

template <class T, class WRITE>
HRESULT32 JSON_PrintElements(va_list* a_pArgs, WRITE a_write)
{
    // Both arguments are read before either is tested, so a zero count or a null array still
    // leaves the argument position right for the next directive.
    const uint32_t unCount = va_arg(*a_pArgs, uint32_t);
    const T* aValues = va_arg(*a_pArgs, const T*);
    HRESULT32 result = JSON_OK;
    // A null array counts as no elements and is not an error. The first failed write stops the
    // loop and is returned.
    for (uint32_t i = 0; i < unCount && aValues != nullptr && !HRLN_IS_ERROR(result); ++i) {
        result = a_write(aValues[i]);
    }
    return result;
}

// Inside an array every directive but %C takes a count and the elements.
HRESULT32 JSON_PRINTER::ArrayDirective(char a_chLetter)
{
    HRESULT32 result = JSON_OK;
    HRLN_JSON_WRITER* w = pWriter;
    switch (a_chLetter) {
        case 'B':
            result = JSON_PrintElements<uint32_t>(pArgs, [w](uint32_t b) { return HRLN_JSON_Writer_WriteBoolNode(w, nullptr, b); });
            break;
        case 'D':
            result = JSON_PrintElements<double>(pArgs, [w](double d) { return HRLN_JSON_Writer_WriteDoubleNode(w, nullptr, d); });
            break;
        case 'S':
            result = JSON_PrintElements<size_t>(pArgs, [w](size_t s) { return HRLN_JSON_Writer_WriteSizeNode(w, nullptr, s); });
            break;
        case 'P':
            result = JSON_PrintElements<ptrdiff_t>(pArgs, [w](ptrdiff_t n) { return HRLN_JSON_Writer_WritePtrdiffNode(w, nullptr, n); });
            break;
        case 'M': {
            const uint32_t unCount = va_arg(*pArgs, uint32_t);
            const MSTR* const* apmstr = va_arg(*pArgs, const MSTR* const*);
            // A count of 0xFFFFFFFF runs up to the first null entry.
            for (uint32_t i = 0; apmstr != nullptr && i < unCount && !HRLN_IS_ERROR(result); ++i) {
                // A null entry ends the run only for the special count. Under an ordinary count it
                // is handed to the writer like the other entries.
                if (apmstr[i] == nullptr && unCount == HRLN_LEN_NUL_TERMINATED) {
                    break;
                }
                result = HRLN_JSON_Writer_WriteStringNode(w, nullptr, apmstr[i]);
            }
            break;
        }
        case 'C': {
            const HRLN_JSON_PFN_PRINT_CB pfnCallback = va_arg(*pArgs, HRLN_JSON_PFN_PRINT_CB);
            result = pfnCallback != nullptr ? pfnCallback(pWriter, pArgs) : JSON_BAD_PARAM;
            if (HRLN_IS_ERROR(result)) {
                HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Printing array through callback failed\n");
            }
            // Returning here keeps a callback's result away from the general check below the
            // switch.
            return result;
        }
        default:
            // The letters %O, %K, %V and %L have no case here and end up as unknown types, since
            // they work only outside an array.
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_NOT_SERIALISABLE, "Unknown type: %c\n", a_chLetter);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Printing failed\n");
    }
    return result;
}

}  // namespace

HRESULT32 HRLN_JSON_VWPrintf(HRLN_JSON_WRITER* a_pWriter, const char* a_strFormat, va_list a_args)
{
    JSON_GUARD_PTR(a_pWriter);
    JSON_GUARD_PTR(a_strFormat);
    // Past this point no path returns early, because each HRLN_JSON_EnterWrite has to be matched
    // by the HRLN_JSON_AfterWrite at the end, even when the writer check fails and the template is
    // not read.
    HRLN_JSON_EnterWrite(a_pWriter);
    HRESULT32 result = HRLN_JSON_CheckWriter(a_pWriter);
    if (!HRLN_IS_ERROR(result)) {
        va_list args;
        // On some platforms va_list is an array type that decays to a pointer as a parameter, so
        // the address of a_args would have the wrong type. The local copy can be pointed to, and
        // the caller's list is not advanced by this method.
        va_copy(args, a_args);
        // The values follow the field order of JSON_PRINTER, so a field added or moved there has
        // to be matched here.
        JSON_PRINTER printer{a_pWriter, &args, MSTR{}, false, MSTR{}, false};
        result = HRLN_JSON_ReadTemplate(a_strFormat, printer);
        va_end(args);
    }
    return HRLN_JSON_AfterWrite(a_pWriter, result);
}

namespace {

// Prints into a new node-tree writer and hands its result on with a_take
// (text or tree) before the writer goes.
template <class TAKE>
HRESULT32 JSON_PrintIntoNewWriter(const char* a_strFormat, va_list a_args, TAKE a_take)
{
    HRLN_JSON_WRITER* pWriter = nullptr;
    HRESULT32 result = HRLN_JSON_Writer_Create(&pWriter, nullptr, nullptr, 0);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    result = HRLN_JSON_VWPrintf(pWriter, a_strFormat, a_args);
    // The result is taken only from a complete print. After a failure the caller's out pointer
    // stays null, as the callers set it beforehand.
    if (!HRLN_IS_ERROR(result)) {
        result = a_take(pWriter);
    }
    // Runs after success and failure alike. Whatever a_take hands on must therefore have left the
    // writer by now.
    HRLN_JSON_Writer_Delete(&pWriter);
    return result;
}

}  // namespace

// Clears the out pointer before printing, so a failed creation or print leaves null there instead
// of an old pointer.
HRESULT32 HRLN_JSON_VSPrintf(MSTR** a_ppmstrOut, const char* a_strFormat, va_list a_args)
{
    JSON_GUARD_PTR(a_ppmstrOut);
    *a_ppmstrOut = nullptr;
    return JSON_PrintIntoNewWriter(a_strFormat, a_args, [&](HRLN_JSON_WRITER* w) { return HRLN_JSON_Writer_Detach(w, a_ppmstrOut); });
}

// Works like HRLN_JSON_VSPrintf but detaches the root node of the tree, so no text has to be
// parsed again.
HRESULT32 HRLN_JSON_VPPrintf(HRLN_JSON_PARAM** a_ppParam, const char* a_strFormat, va_list a_args)
{
    JSON_GUARD_PTR(a_ppParam);
    *a_ppParam = nullptr;
    return JSON_PrintIntoNewWriter(a_strFormat, a_args, [&](HRLN_JSON_WRITER* w) { return HRLN_JSON_Writer_DetachRootNode(w, a_ppParam); });
}

HRESULT32 HRLN_JSON_WPrintf(HRLN_JSON_WRITER* a_pWriter, const char* a_strFormat, ...)
{
    // The second macro argument is the last named parameter, the one va_start needs. It has to
    // change if a parameter is added before the dots.
    JSON_VARIADIC(HRLN_JSON_VWPrintf(a_pWriter, a_strFormat, args), a_strFormat);
}

HRESULT32 HRLN_JSON_SPrintf(MSTR** a_ppmstrOut, const char* a_strFormat, ...)
{
    JSON_VARIADIC(HRLN_JSON_VSPrintf(a_ppmstrOut, a_strFormat, args), a_strFormat);
}

HRESULT32 HRLN_JSON_PPrintf(HRLN_JSON_PARAM** a_ppParam, const char* a_strFormat, ...)
{
    JSON_VARIADIC(HRLN_JSON_VPPrintf(a_ppParam, a_strFormat, args), a_strFormat);
}
