// The tree serialiser: a node tree as JSON text, shaped by the writer
// options, into a stream, a new string or a file.
#include <cstring>

#include "harlune/Packages/JSON/Service/JsonInternal.h"

namespace {

// Compact output: no indent, no newline, and bare separators, as in {"a":1,"b":[2]}.
constexpr HRLN_JSON_WRITER_OPTIONS JSON_DEFAULT_OPTIONS = {0, nullptr, ",", ":"};
// Also the length of the blank run in Indent, so the cap and that literal have to change together.
constexpr uint32_t JSON_MAX_INDENT = 100;
// Includes the terminating zero, so a kind or a name may have up to 511 characters.
constexpr uint32_t JSON_PATH_SIZE = 512;

// HRLN_JSON_Walk calls Enter on the way into a node and Leave on the way out; between them they
// write the text straight to the stream. Enter writes indent, name and value, or only the opening
// bracket of an object or array, whose closing bracket comes from Leave. For {"a":1,"b":[2]} the
// comma follows 1 because a has a next sibling, while 2 and the inner bracket get none. The
// options are held by reference and must outlive the serializer.
struct JSON_SERIALIZER {
    const HRLN_JSON_WRITER_OPTIONS& options;
    STRM* pStream;
    // The node the output starts from. It may have siblings in its own tree, and they must not
    // cause a separator after it.
    const HRLN_JSON_PARAM* pTop;

    HRESULT32 Out(const char* a_str, uint32_t a_unLength) const
    {
        return a_unLength == 0 ? JSON_OK : JSON_Retag(HRLN_JSON_g_pStream->Write(pStream, a_str, a_unLength));
    }
    // A null text writes nothing, which is how options without a newline or separator work.
    HRESULT32 Out(const char* a_str) const { return a_str != nullptr ? Out(a_str, static_cast<uint32_t>(std::strlen(a_str))) : JSON_OK; }
    HRESULT32 Indent(uint32_t a_unDepth) const
    {
        static constexpr char s_achBlanks[JSON_MAX_INDENT + 1] =
            "                                                                                                    ";
        // Multiplied in 64 bits so that a large indent cannot wrap around. An indent of 4 at depth
        // 3 gives 12 blanks; 60 at depth 2 would give 120 and is cut to 100.
        const uint64_t unBlanks = static_cast<uint64_t>(options.unIndent) * a_unDepth;
        return Out(s_achBlanks, static_cast<uint32_t>(unBlanks < JSON_MAX_INDENT ? unBlanks : JSON_MAX_INDENT));
    }
    HRESULT32 Quoted(const MSTR& a_mstrText, const char* a_strWhat) const
    {
        MSTR mstrEscaped;
        // Tells whether the escaped text is a separate buffer. HRLN_JSON_FreeEscaped needs it to
        // know if there is something to release.
        bool bOwned = false;
        HRESULT32 result = HRLN_JSON_Escape(&a_mstrText, &mstrEscaped, &bOwned);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Encoding %s failed\n", a_strWhat);
            return result;
        }
        // The writes are chained by their result instead of returning early, so the escaped text
        // is released after a failed write as well.
        result = Out("\"", 1);
        if (!HRLN_IS_ERROR(result)) {
            result = Out(mstrEscaped.strContent, mstrEscaped.unLength);
        }
        if (!HRLN_IS_ERROR(result)) {
            result = Out("\"", 1);
        }
        HRLN_JSON_FreeEscaped(&mstrEscaped, bOwned);
        return result;
    }
    // The item separator unless the node is the last of its chain, then the newline.
    HRESULT32 After(const HRLN_JSON_PARAM* a_pNode) const
    {
        // The separator depends on a following sibling, so the last child gets none and no
        // trailing comma appears. The newline is written in both cases.
        HRESULT32 result = a_pNode != pTop && a_pNode->pNext != nullptr ? Out(options.strItemSeparator) : JSON_OK;
        return HRLN_IS_ERROR(result) ? result : Out(options.strNewline);
    }
    HRESULT32 Enter(const HRLN_JSON_PARAM* a_pNode, uint32_t a_unDepth) const
    {
        HRESULT32 result = Indent(a_unDepth);
        // Only object members carry a name in the text.
        if (!HRLN_IS_ERROR(result) && HRLN_JSON_IsMember(a_pNode)) {
            result = Quoted(HRLN_JSON_NameOf(a_pNode), "name");
            if (!HRLN_IS_ERROR(result)) {
                result = Out(options.strNameSeparator);
            }
        }
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        switch (a_pNode->eType) {
            case HRLN_JSON_E_Type_String:
                result = Quoted(HRLN_JSON_ValueOf(a_pNode), "value");
                break;
            case HRLN_JSON_E_Type_Number:
            case HRLN_JSON_E_Type_True:
            case HRLN_JSON_E_Type_False:
            case HRLN_JSON_E_Type_Boolean:
            case HRLN_JSON_E_Type_Integer: {
                const MSTR mstrValue = HRLN_JSON_ValueOf(a_pNode);
                // Numbers and booleans go out as the text the node holds, without quotes, escaping
                // or reformatting.
                result = Out(mstrValue.strContent, mstrValue.unLength);
                break;
            }
            case HRLN_JSON_E_Type_Null:
                // Written as a literal, whatever text the node may hold.
                result = Out("null", 4);
                break;
            case HRLN_JSON_E_Type_Object:
            case HRLN_JSON_E_Type_Array:
                result = Out(a_pNode->eType == HRLN_JSON_E_Type_Object ? "{" : "[", 1);
                // Returns without After, because the separator belongs behind the closing bracket,
                // where Leave writes it.
                return HRLN_IS_ERROR(result) ? result : Out(options.strNewline);
            default:
                // A type without a case stops the whole output with an error instead of leaving a
                // name without a value.
                HRLN_FAIL(HRLN_LVL_PARAM, JSON_NOT_SERIALISABLE, "Unknown type: %d\n", static_cast<int>(a_pNode->eType));
        }
        return HRLN_IS_ERROR(result) ? result : After(a_pNode);
    }
    HRESULT32 Leave(const HRLN_JSON_PARAM* a_pNode, uint32_t a_unDepth) const
    {
        HRESULT32 result = Indent(a_unDepth);
        if (!HRLN_IS_ERROR(result)) {
            result = Out(a_pNode->eType == HRLN_JSON_E_Type_Object ? "}" : "]", 1);
        }
        return HRLN_IS_ERROR(result) ? result : After(a_pNode);
    }
};

// "kind:name" names a storage file; the kind goes apart for the calls that take it so.
struct JSON_FILE_NAME {
    char strKind[JSON_PATH_SIZE];
    char strName[JSON_PATH_SIZE];
    // Keeps ":name", which has an empty kind, apart from "name", which has none; strKind is empty
    // in both.
    bool bHasKind;
};

// Splits at the first colon, so later colons stay in the name. "ab:cd/e" gives the kind "ab" and
// the name "cd/e"; without a colon the whole path is the name.
bool JSON_SplitPath(const char* a_strPath, uint32_t a_unLength, JSON_FILE_NAME* a_pName)
{
    const char* pColon = static_cast<const char*>(std::memchr(a_strPath, ':', a_unLength));
    const uint32_t unKind = pColon != nullptr ? static_cast<uint32_t>(pColon - a_strPath) : 0;
    const char* strName = pColon != nullptr ? pColon + 1 : a_strPath;
    const uint32_t unName = a_unLength - static_cast<uint32_t>(strName - a_strPath);
    // A part of exactly JSON_PATH_SIZE characters is refused too, since the terminator needs the
    // last byte. Nothing has been written to a_pName by then.
    if (unKind >= JSON_PATH_SIZE || unName >= JSON_PATH_SIZE) {
        return false;
    }
    std::memcpy(a_pName->strKind, a_strPath, unKind);
    a_pName->strKind[unKind] = '\0';
    std::memcpy(a_pName->strName, strName, unName);
    a_pName->strName[unName] = '\0';
    a_pName->bHasKind = pColon != nullptr;
    return true;
}

}  // namespace

// Uses the options as given: a null separator writes nothing here, and the usual comma and colon
// are filled in only by HRLN_JSON_Param_ToString. After a failure the stream may already hold part
// of the text.
HRESULT32 HRLN_JSON_Param_ToStream(const HRLN_JSON_PARAM* a_pParam, const HRLN_JSON_WRITER_OPTIONS* a_pOptions, STRM* a_pStream)
{
    JSON_GUARD_PTR(a_pOptions);
    JSON_GUARD_PTR(a_pParam);
    const JSON_SERIALIZER serializer{*a_pOptions, a_pStream, a_pParam};
    const HRESULT32 result = HRLN_JSON_Walk(
        a_pParam, [&](const HRLN_JSON_PARAM* a_pNode, uint32_t a_unDepth) { return serializer.Enter(a_pNode, a_unDepth); },
        [&](const HRLN_JSON_PARAM* a_pNode, uint32_t a_unDepth) { return serializer.Leave(a_pNode, a_unDepth); });
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Writing child node failed\n");
    }
    return JSON_OK;
}

HRESULT32 HRLN_JSON_Param_ToString(const HRLN_JSON_PARAM* a_pParam, const HRLN_JSON_WRITER_OPTIONS* a_pOptions,
                                   MSTR** a_ppmstrResult)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_ppmstrResult);
    *a_ppmstrResult = nullptr;
    JSON_GUARD_PTR(a_pParam);
    // A local copy, so the missing separators can be filled in without changing the caller's
    // options.
    HRLN_JSON_WRITER_OPTIONS options = a_pOptions != nullptr ? *a_pOptions : JSON_DEFAULT_OPTIONS;
    options.strItemSeparator = options.strItemSeparator != nullptr ? options.strItemSeparator : ",";
    options.strNameSeparator = options.strNameSeparator != nullptr ? options.strNameSeparator : ":";
    STRM tStream{};
    HRESULT32 result = JSON_Retag(HRLN_JSON_g_pStream->InitStream(&tStream));
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Creating output stream failed\n");
    }
    result = HRLN_JSON_Param_ToStream(a_pParam, &options, &tStream);
    // The string is detached only after the whole tree was written, so the caller never gets
    // partial text.
    if (!HRLN_IS_ERROR(result)) {
        result = JSON_Retag(HRLN_JSON_g_pStream->DetachString(&tStream, a_ppmstrResult));
    }
    // Has to come before the error check, since HRLN_FAIL leaves the method and the stream would
    // not be released.
    HRLN_JSON_g_pStream->FreeStream(&tStream);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Serializing JSON DOM failed\n");
    }
    return JSON_OK;
}

HRESULT32 HRLN_JSON_Param_ToStringDefault(const HRLN_JSON_PARAM* a_pParam, MSTR** a_ppmstrResult)
{
    return HRLN_JSON_Param_ToString(a_pParam, nullptr, a_ppmstrResult);
}

HRESULT32 HRLN_JSON_Param_ToFileEx(const HRLN_JSON_PARAM* a_pParam, const HRLN_JSON_WRITER_OPTIONS* a_pOptions,
                                   HRLN_STRARG a_pmstrPath, HRLN_JSON_USER a_hUser)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_pParam);
    JSON_GUARD_PTR(a_pmstrPath);
    MSTR* pmstrText = nullptr;
    // The complete text is built before the file is touched, so a tree that cannot be serialised
    // leaves the file as it was.
    HRESULT32 result = HRLN_JSON_Param_ToString(a_pParam, a_pOptions, &pmstrText);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_JSON_WriteTextFile(a_pmstrPath, a_hUser, pmstrText != nullptr ? pmstrText->strContent : "",
                                         pmstrText != nullptr ? pmstrText->unLength : 0);
    }
    // Reached after a failed write as well, because the text belongs to this method and is not
    // handed on.
    if (pmstrText != nullptr) {
        HRLN_JSON_g_pString->Free(&pmstrText);
    }
    return result;
}

HRESULT32 HRLN_JSON_Param_ToFile(const HRLN_JSON_PARAM* a_pParam, HRLN_STRARG a_pmstrPath, HRLN_JSON_USER a_hUser)
{
    return HRLN_JSON_Param_ToFileEx(a_pParam, nullptr, a_pmstrPath, a_hUser);
}

HRESULT32 HRLN_JSON_WriteTextFile(HRLN_STRARG a_strPath, HRLN_JSON_USER a_hUser, const char* a_str, uint32_t a_unLength)
{
    // The target is replaced only by a complete file: a failed or short write
    // leaves what was there.
    static constexpr char s_strSuffix[] = ".tmp";
    const uint32_t unPath = MSTR_Len(a_strPath);
    char strTemp[JSON_PATH_SIZE];
    JSON_FILE_NAME target{};
    JSON_FILE_NAME temp{};
    // The suffix size includes its terminator. A path of 507 characters gives 507 + 5 = 512 and
    // just fits; 508 is refused.
    if (unPath + sizeof(s_strSuffix) > sizeof(strTemp) || !JSON_SplitPath(MSTR_Raw(a_strPath), unPath, &target)) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_BAD_PARAM, "Path too long: %u\n", unPath);
    }
    std::memcpy(strTemp, MSTR_Raw(a_strPath), unPath);
    // Copies the terminator along with the suffix, which ends the string in strTemp.
    std::memcpy(strTemp + unPath, s_strSuffix, sizeof(s_strSuffix));
    // The result needs no check: with the size test passed, the length is at most 511 and both
    // parts fit. The suffix goes on the end, so "ab:x" becomes "ab:x.tmp" and both files have the
    // same kind.
    JSON_SplitPath(strTemp, unPath + sizeof(s_strSuffix) - 1, &temp);
    const HRLN_FILESYS_IF* fs = HRLN_JSON_g_pFileSys;
    HRLN_FILESYS_FILE* hFile = nullptr;
    // Opening takes the whole path with its kind, while DeleteFile and Rename below take kind and
    // name apart.
    HRESULT32 result = fs->FileOpenEx(strTemp, "wb", 0, a_hUser, &hFile);
    // A call that succeeds but gives no handle is treated as a failure too and reported as not
    // found.
    if (HRLN_IS_ERROR(result) || hFile == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_Retag(HRLN_IS_ERROR(result) ? result : JSON_NOT_FOUND), " Failed: Opening JSON file failed\n");
    }
    // An empty text skips the write and still produces an empty file. With an element size of 1
    // the returned count is in bytes, so a short write shows up as a mismatch.
    const bool bWritten = a_unLength == 0 || fs->fwrite(a_str, 1, a_unLength, hFile) == static_cast<int32_t>(a_unLength);
    // Evaluated on its own line so the file is closed even after a failed write. Its result counts
    // as well, because buffered data may reach the storage only on closing.
    const bool bClosed = fs->fclose(hFile) == 0;
    const char* strTempKind = temp.bHasKind ? temp.strKind : nullptr;
    if (!bWritten || !bClosed) {
        fs->DeleteFile(temp.strName, strTempKind, a_hUser);
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RESULT(ST_WRITE_FAILED, MODULE_JSON), " Failed: Writing JSON file failed\n");
    }
    // The target name is touched only here, after a full write and a clean close.
    result = fs->Rename(temp.strName, strTempKind, a_hUser, target.strName, target.bHasKind ? target.strKind : nullptr, a_hUser);
    if (HRLN_IS_ERROR(result)) {
        // The target could not be replaced, so the temporary file is removed instead of being left
        // beside it.
        fs->DeleteFile(temp.strName, strTempKind, a_hUser);
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_Retag(result), " Failed: Replacing JSON file failed\n");
    }
    return JSON_OK;
}
