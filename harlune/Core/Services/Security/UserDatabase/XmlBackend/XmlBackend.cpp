// The user database document: open, save, close and delete the file; users,
// their memberships and attributes.
#include <cstdio>

#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/Stream.h"
#include "harlune/Core/Services/Security/UserDatabase/XmlBackend/XmlBackendInternal.h"

namespace {

// Longest storage kind and file name taken, as the file functions want them.
constexpr uint32_t XB_NAME_SIZE = 512;
// The serialiser's work buffer.
constexpr uint32_t XB_SAVE_BUFFER = 16384;

// A text argument as a NUL-terminated copy of at most 511 characters.
void XB_CopyText(HRLN_STRARG a_str, const char* a_strSuffix, char (&a_strOut)[XB_NAME_SIZE])
{
    // The precision in "%.*s" bounds the read to the view's own length, so the source needs no
    // NUL. Capping it at 511 also keeps the cast to int in range. "users" with suffix ".old" gives
    // "users.old"; a null text gives just the suffix.
    const uint32_t unLength = MSTR_Len(a_str);
    const char* str = MSTR_Raw(a_str);
    std::snprintf(a_strOut, sizeof(a_strOut), "%.*s%s", static_cast<int>(unLength < XB_NAME_SIZE ? unLength : XB_NAME_SIZE - 1),
                  str != nullptr ? str : "", a_strSuffix);
}

// The buffer is allocated with XB_Mem().New, so it must go back through XB_Mem() unless a sheet
// has taken it over.
HRESULT32 XB_LoadFile(const char* a_strKind, const char* a_strName, void** a_ppBuffer, uint32_t* a_punLength)
{
    return HRLN_RETAG(HRLNP_LoadSystemData(a_strKind, a_strName, XB_Mem().New, a_ppBuffer, a_punLength), MODULE_XMLBACKEND);
}

// Appends each chunk of the serialiser to the stream.
HRESULT32 HRLN_XB_SaveFlushCB(char* a_strBuffer, uint32_t a_unLength, uint32_t /*a_unFinal*/, void* a_pCookie)
{
    // An empty chunk counts as success and never reaches the stream, so a flush with nothing left
    // to write cannot fail the save.
    if (a_unLength == 0) {
        return XB_OK;
    }
    return HRLN_RETAG(HRLN_g_pMCB->pStream->Write(static_cast<STRM*>(a_pCookie), a_strBuffer, a_unLength), MODULE_XMLBACKEND);
}

// The first child of the element with the NAME (compared as the file holds it).
HRESULT32 XB_FindByName(HRLN_XML_NODE a_ndeParent, const MSTR* a_pmstrEncodedName, HRLN_XML_NODE* a_pnde)
{
    // The name must already be encoded, since it is compared with the attribute's raw text. Only
    // NAME is passed to the search, not a tag. Callers read success with a null node as "no such
    // child".
    return HRLN_RETAG(XB_Xml().FindNodeByAttribute(a_ndeParent, HRLN_XML_NAV_FIRST_CHILD, XB_ATTR_NAME, a_pmstrEncodedName, a_pnde),
                      MODULE_XMLBACKEND);
}

// Name and decoded value of the attribute at the cursor (new strings).
HRESULT32 XB_AttributeData(HRLN_XML_ATTRIBUTE a_hAttribute, MSTR** a_ppmstrName, MSTR** a_ppmstrValue)
{
    // These views are filled from the document and are not owned here. The caller gets copies
    // instead, which it must free.
    MSTR mstrName = MSTR_EMPTY_VIEW();
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    HRESULT32 result = HRLN_RETAG(XB_Xml().GetAttributeData(a_hAttribute, &mstrName, &mstrValue), MODULE_XMLBACKEND);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(XB_Str().Copy(&mstrName, a_ppmstrName), MODULE_XMLBACKEND);
    }
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_XB_NewDecodedValue(&mstrValue, a_ppmstrValue);
    }
    // The caller gets both strings or neither. Both outputs must be null on entry, as the two
    // attribute walkers make them, because a failure in the first step frees outputs that were
    // never filled.
    if (HRLN_IS_ERROR(result)) {
        XB_Str().Free(a_ppmstrName);
        XB_Str().Free(a_ppmstrValue);
    }
    return result;
}

}  // namespace

// ---- the document -------------------------------------------------------------------------------

namespace {

// Head of the singly linked list of open documents, chained through pNext. Each handle given out
// by HRLN_XB_OpenDB is on it until HRLN_XB_CloseDB or HRLN_XB_CloseAll takes it off.
XmlBackendDb* HRLN_XB_g_pOpenDBs = nullptr;

void XB_Link(XmlBackendDb* a_pDB)
{
    a_pDB->pNext = HRLN_XB_g_pOpenDBs;
    HRLN_XB_g_pOpenDBs = a_pDB;
}

bool XB_Unlink(const XmlBackendDb* a_pDB)
{
    // Walking the links rather than the entries lets the head and later entries be removed the
    // same way: with A, B, C and B to go, ppEntry ends on A's pNext, which then points to C. The
    // handle is only compared by address until it matches, so one that is no longer listed is not
    // read through.
    for (XmlBackendDb** ppEntry = &HRLN_XB_g_pOpenDBs; *ppEntry != nullptr; ppEntry = &(*ppEntry)->pNext) {
        if (*ppEntry == a_pDB) {
            *ppEntry = a_pDB->pNext;
            return true;
        }
    }
    return false;
}

// Frees what the record holds and then the record itself. The record must be off the list, or
// never linked, before this call. ndeRoot is not freed on its own: it belongs to the sheet or to
// the configuration element.
void XB_Release(XmlBackendDb* a_pDB)
{
    if (a_pDB->shtDocument != nullptr && HRLN_XB_g_pXML != nullptr) {
        XB_Xml().DeleteSheet(a_pDB->shtDocument);
    }
    if (a_pDB->ndeConfig != nullptr) {
        HRLN_g_pMCB->FreeConfigBase(&a_pDB->ndeConfig, 0);
    }
    XB_Mem().Free(a_pDB);
}

}  // namespace

void HRLN_XB_CloseAll()
{
    // The head moves on before the release, because pNext is gone once the record is freed.
    // Handles still held by callers are invalid from here on; HRLN_XB_CloseDB notices this by not
    // finding them in the list.
    while (HRLN_XB_g_pOpenDBs != nullptr) {
        XmlBackendDb* pDB = HRLN_XB_g_pOpenDBs;
        HRLN_XB_g_pOpenDBs = pDB->pNext;
        XB_Release(pDB);
    }
}

// Tries the named file, then the same name with ".old", then the configuration's "UserDataBase"
// element. In that last case the caller gets both an error code and a usable handle, which still
// has to be closed. If a file loads but cannot be parsed, the handle stays null and no further
// source is tried.
HRESULT32 HRLN_XB_OpenDB(HRLN_STRARG a_strKind, HRLN_STRARG a_strName, XmlBackendDb** a_phDB)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_phDB);
    *a_phDB = nullptr;
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_strName);
    HRLN_GUARD_RUNNING(MODULE_XMLBACKEND, HRLN_XB_g_bShuttingDown);
    // Zeroed memory matters: XB_Release and HRLN_XB_SaveDB tell a parsed document from a
    // configuration element by which of shtDocument and ndeConfig is set.
    auto* pDB = static_cast<XmlBackendDb*>(XB_Mem().NewZeroed(sizeof(XmlBackendDb)));
    if (pDB == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XMLBACKEND, "pDB");
    }
    char strKind[XB_NAME_SIZE];
    char strName[XB_NAME_SIZE];
    XB_CopyText(a_strKind, "", strKind);
    XB_CopyText(a_strName, "", strName);
    // A save cut short leaves its last complete copy under another name.
    HRLNP_RecoverSystemData(strKind, strName);
    void* pBuffer = nullptr;
    uint32_t unLength = 0;
    HRESULT32 result = XB_LoadFile(strKind, strName, &pBuffer, &unLength);
    if (HRLN_IS_ERROR(result)) {
        // Anything the failed load left behind is released before the second attempt writes to the
        // same pointer.
        XB_Mem().Delete(&pBuffer);
        XB_CopyText(a_strName, ".old", strName);
        result = XB_LoadFile(strKind, strName, &pBuffer, &unLength);
    }
    if (HRLN_IS_ERROR(result)) {
        // The configuration's element stands in; the caller sees the load error.
        XB_Mem().Delete(&pBuffer);
        // shtDocument stays null on this path, and that is what makes HRLN_XB_SaveDB refuse the
        // document later.
        HRLN_g_pMCB->GetConfigBase("UserDataBase", &pDB->ndeConfig);
        pDB->ndeRoot = pDB->ndeConfig;
        XB_Link(pDB);
        *a_phDB = pDB;
        return result;
    }
    // The document takes the buffer over (a NUL-terminated text: the sheet
    // frees the pointer it was given).
    result = HRLN_RETAG(XB_Xml().CreateSheet(static_cast<const char*>(pBuffer), 1, 0, &pDB->shtDocument, nullptr),
                        MODULE_XMLBACKEND);
    // Who frees the buffer depends on how far the parser got. If a sheet exists, it owns the text
    // and deleting it frees both; if not, the buffer is still ours. The record is not linked yet,
    // so a plain free is enough.
    if (HRLN_IS_ERROR(result)) {
        if (pDB->shtDocument != nullptr) {
            XB_Xml().DeleteSheet(pDB->shtDocument);
        } else {
            XB_Mem().Delete(&pBuffer);
        }
        XB_Mem().Free(pDB);
        HRLN_FAIL(HRLN_LVL_WARNING, result, " Failed: Creating UDB XML sheet failed\n");
    }
    pDB->ndeRoot = XB_Xml().GetRootNode(pDB->shtDocument);
    // The sheet owns the buffer by now, so pBuffer must not be freed here as well.
    if (pDB->ndeRoot == nullptr) {
        XB_Xml().DeleteSheet(pDB->shtDocument);
        XB_Mem().Free(pDB);
        HRLN_FAIL(HRLN_LVL_WARNING, XB_MALFORMED, " Failed: Creating UDB XML sheet failed\n");
    }
    XB_Link(pDB);
    *a_phDB = pDB;
    return XB_OK;
}

// The whole text is first collected in a memory stream, and the stored file is replaced only once
// that has succeeded. A failure while serialising therefore leaves the existing file as it was.
HRESULT32 HRLN_XB_SaveDB(XmlBackendDb* a_hDB, HRLN_STRARG a_strKind, HRLN_STRARG a_strName)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_hDB);
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_strName);
    HRLN_GUARD_RUNNING(MODULE_XMLBACKEND, HRLN_XB_g_bShuttingDown);
    char strKind[XB_NAME_SIZE];
    char strName[XB_NAME_SIZE];
    XB_CopyText(a_strKind, "", strKind);
    XB_CopyText(a_strName, "", strName);
    auto* pBuffer = static_cast<char*>(XB_Mem().New(XB_SAVE_BUFFER));
    if (pBuffer == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XMLBACKEND, "docUDB");
    }
    const HRLN_STREAM_IF& stream = *HRLN_g_pMCB->pStream;
    STRM strmText{};
    stream.InitStream(&strmText);
    // Passed by address: on entry it tells the serialiser how large the work buffer is. Longer
    // documents reach the stream in several chunks through HRLN_XB_SaveFlushCB.
    uint32_t unLength = XB_SAVE_BUFFER;
    // A document lent by the configuration has no sheet: it is never written.
    HRESULT32 result = a_hDB->shtDocument == nullptr
                           ? XB_NULL_PARAM
                           : HRLN_RETAG(XB_Xml().GetXMLTextAsync(a_hDB->shtDocument, pBuffer, &unLength, HRLN_XML_INDENT_KEEP,
                                                                 HRLN_XB_SaveFlushCB, &strmText),
                                        MODULE_XMLBACKEND);
    // Both error branches only report and then carry on to the cleanup below. Returning from here
    // would leak the stream and the work buffer.
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: saving UDB\n");
    } else {
        // Password hashes: for the owner's eyes alone.
        result = HRLN_RETAG(HRLNP_ReplaceSystemData(strKind, strName, strmText.strStream != nullptr ? strmText.strStream : "",
                                                    strmText.unStreamSize, HRLNP_FILE_PRIVATE),
                            MODULE_XMLBACKEND);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Storing new XUDB failed\n");
        }
    }
    stream.FreeStream(&strmText);
    XB_Mem().Free(pBuffer);
    return result;
}

// Does not save: changes made since the last HRLN_XB_SaveDB are lost with the sheet. The caller's
// handle is cleared even when the document is no longer listed, so a second call through the same
// variable returns XB_NULL_PARAM.
HRESULT32 HRLN_XB_CloseDB(XmlBackendDb** a_phDB)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_phDB);
    XmlBackendDb* pDB = *a_phDB;
    if (pDB == nullptr) {
        return XB_NULL_PARAM;
    }
    *a_phDB = nullptr;
    // Closed already when the back-end stopped first.
    if (!XB_Unlink(pDB)) {
        return XB_NOT_FOUND;
    }
    XB_Release(pDB);
    return XB_OK;
}

// Acts on the stored file alone. A document already opened from it stays in memory and on the
// list, and saving it under the same name stores it again.
HRESULT32 HRLN_XB_DeleteDB(HRLN_STRARG a_strKind, HRLN_STRARG a_strName)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_strName);
    char strKind[XB_NAME_SIZE];
    char strName[XB_NAME_SIZE];
    XB_CopyText(a_strKind, "", strKind);
    XB_CopyText(a_strName, "", strName);
    const HRESULT32 result = HRLN_RETAG(HRLNP_DeleteSystemData(strKind, strName), MODULE_XMLBACKEND);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Deleting database failed\n");
    }
    return XB_OK;
}

// ---- users ----------------------------------------------------------------------------------------

HRESULT32 HRLN_XB_AddUser(XmlBackendDb* a_hDB, HRLN_STRARG a_strUserName, HRLN_XB_USER* a_phUser)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_phUser);
    *a_phUser = nullptr;
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_hDB);
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_strUserName);
    // No search for an existing user is made here, unlike in HRLN_XB_AddGroup: calling twice with
    // one name appends two elements.
    HRLN_XML_NODE nde = nullptr;
    HRESULT32 result =
        HRLN_RETAG(XB_Xml().CreateNode(a_hDB->ndeRoot, HRLN_XML_INSERT_LAST_CHILD, HRLN_XML_KIND_ELEMENT, &nde), MODULE_XMLBACKEND);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_RETAG(XB_Xml().SetTagName(nde, HRLN_XML_MEM_REFERENCE, XB_TAG_USER), MODULE_XMLBACKEND);
    }
    if (!HRLN_IS_ERROR(result)) {
        // Goes through HRLN_XB_SetAttribute so that the user name is encoded for the file before
        // it is stored.
        result = HRLN_XB_SetAttribute(nde, XB_ATTR_NAME, a_strUserName);
    }
    // A half-built element is taken out again; otherwise the user walk, which goes by tag, would
    // return a user without a name.
    if (HRLN_IS_ERROR(result)) {
        if (nde != nullptr) {
            XB_Xml().DeleteNode(nde);
        }
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Adding user element failed\n");
    }
    *a_phUser = nde;
    return XB_OK;
}

// The handle is the XML node itself and is cleared even if the deletion fails. During a walk,
// fetch the next user before deleting the current one: HRLN_XB_FindNextUser given the cleared
// handle reports the end.
HRESULT32 HRLN_XB_DeleteUser(HRLN_XB_USER* a_phUser)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_phUser);
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, *a_phUser);
    const HRESULT32 result = HRLN_RETAG(XB_Xml().DeleteNode(*a_phUser), MODULE_XMLBACKEND);
    *a_phUser = nullptr;
    return result;
}

// The user handle itself is the position of the walk. The cursor is optional, is only ever set to
// 0 and carries nothing from one call to the next.
HRESULT32 HRLN_XB_FindFirstUser(XmlBackendDb* a_hDB, HRLN_XB_USER* a_phUser, uintptr_t* a_punCursor)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_phUser);
    *a_phUser = nullptr;
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_hDB);
    if (a_punCursor != nullptr) {
        *a_punCursor = 0;
    }
    return HRLN_RETAG(XB_Xml().FindNodeByTagname(a_hDB->ndeRoot, HRLN_XML_NAV_FIRST_CHILD, XB_TAG_USER, a_phUser), MODULE_XMLBACKEND);
}

// Returns XB_OK at the end of the walk too, so loops must test the handle for null and not the
// result. A null handle on entry stays null.
HRESULT32 HRLN_XB_FindNextUser(HRLN_XB_USER* a_phUser, uintptr_t* a_punCursor)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_phUser);
    if (a_punCursor != nullptr) {
        *a_punCursor = 0;
    }
    HRLN_XML_NODE ndeNext = nullptr;
    if (*a_phUser != nullptr) {
        XB_Xml().FindNodeByTagname(*a_phUser, HRLN_XML_NAV_NEXT_SIBLING, XB_TAG_USER, &ndeNext);
    }
    *a_phUser = ndeNext;
    return XB_OK;
}

// The walk allocates nothing, so there is nothing to free and leaving a loop early leaks nothing.
HRESULT32 HRLN_XB_FindCloseUser(uintptr_t* a_punCursor)
{
    if (a_punCursor != nullptr) {
        *a_punCursor = 0;
    }
    return XB_OK;
}

// ---- attributes ---------------------------------------------------------------------------------

HRESULT32 HRLN_XB_GetAttribute(HRLN_XML_NODE a_ndeElement, HRLN_STRARG a_strName, MSTR** a_ppmstrValue)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_ppmstrValue);
    *a_ppmstrValue = nullptr;
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_strName);
    if (a_ndeElement == nullptr) {
        return XB_NULL_PARAM;
    }
    // A view of the raw attribute text; the caller receives a new, decoded string instead and has
    // to free it.
    MSTR mstrRaw = MSTR_EMPTY_VIEW();
    const HRESULT32 result = XB_Xml().QueryAttributeByName(a_ndeElement, a_strName, 1, &mstrRaw);
    if (HRLN_IS_ERROR(result)) {
        return HRLN_RETAG(result, MODULE_XMLBACKEND);
    }
    return HRLN_XB_NewDecodedValue(&mstrRaw, a_ppmstrValue);
}

// Replaces, adds or removes an attribute. A missing value leaves pmstrEncoded null, so the old
// attribute is deleted and none is added. Other values are encoded before they are stored, so
// callers pass plain text and must not encode it themselves.
HRESULT32 HRLN_XB_SetAttribute(HRLN_XML_NODE a_ndeElement, HRLN_STRARG a_strName, HRLN_STRARG a_strValue)
{
    if (a_ndeElement == nullptr) {
        return XB_NULL_PARAM;
    }
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_strName);
    // Names reach here from requests too: a name that is no XML name could
    // write further attributes of its own into the element.
    if (!HRLN_XB_IsXmlName(a_strName)) {
        HRLN_FAIL(HRLN_LVL_INFO, XB_NULL_PARAM, "Attribute name '%.*s' is no XML name\n", static_cast<int>(MSTR_Len(a_strName)),
                  MSTR_Raw(a_strName));
    }
    MSTR* pmstrEncoded = nullptr;
    if (!a_strValue.IsMissing()) {
        // Encoded first: a value the file cannot carry leaves the old one in place.
        const HRESULT32 result = HRLN_XB_EncodeXmlAttribute(a_strValue, &pmstrEncoded);
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
    }
    // Deleting first keeps a second attribute of the same name out of the element. The result is
    // ignored because the attribute need not exist yet.
    XB_Xml().DeleteAttribute(a_ndeElement, a_strName, nullptr);
    HRESULT32 result = XB_OK;
    if (pmstrEncoded != nullptr) {
        // The attribute is added with HRLN_XML_MEM_COPY because the encoded string is freed on the
        // next line.
        result = HRLN_RETAG(XB_Xml().AddAttribute(a_ndeElement, HRLN_XML_MEM_COPY, a_strName, pmstrEncoded), MODULE_XMLBACKEND);
        XB_Str().Free(&pmstrEncoded);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Adding attribute failed\n");
        }
    }
    return result;
}

HRESULT32 HRLN_XB_FindFirstAttribute(HRLN_XML_NODE a_ndeElement, MSTR** a_ppmstrName, MSTR** a_ppmstrValue,
                                     HRLN_XB_ATTR_CURSOR* a_phCursor)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_ppmstrName);
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_ppmstrValue);
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_phCursor);
    *a_ppmstrName = nullptr;
    *a_ppmstrValue = nullptr;
    *a_phCursor = nullptr;
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_ndeElement);
    // The cursor is the attribute handle itself, so the walk allocates no state. The end is
    // recognised by a null cursor, not by this call's result. Do not set or remove the attribute
    // under the cursor before moving on, since HRLN_XB_SetAttribute deletes it.
    XB_Xml().GetFirstAttribute(a_ndeElement, a_phCursor);
    if (*a_phCursor == nullptr) {
        return XB_NOT_FOUND;
    }
    return XB_AttributeData(*a_phCursor, a_ppmstrName, a_ppmstrValue);
}

// Global attributes are those of the root element, so the element functions do the work. The
// outputs are cleared there, which means a null a_hDB leaves them untouched.
HRESULT32 HRLN_XB_FindFirstGlobalAttribute(XmlBackendDb* a_hDB, MSTR** a_ppmstrName, MSTR** a_ppmstrValue,
                                           HRLN_XB_ATTR_CURSOR* a_phCursor)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_hDB);
    return HRLN_XB_FindFirstAttribute(a_hDB->ndeRoot, a_ppmstrName, a_ppmstrValue, a_phCursor);
}

// The cursor moves on before the strings are made. If copying fails, the next call continues with
// the following attribute instead of repeating this one. XB_NOT_FOUND marks the end, with the
// cursor null.
HRESULT32 HRLN_XB_FindNextAttribute(MSTR** a_ppmstrName, MSTR** a_ppmstrValue, HRLN_XB_ATTR_CURSOR* a_phCursor)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_ppmstrName);
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_ppmstrValue);
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_phCursor);
    *a_ppmstrName = nullptr;
    *a_ppmstrValue = nullptr;
    HRLN_XML_ATTRIBUTE hNext = nullptr;
    if (*a_phCursor != nullptr) {
        XB_Xml().GetNextAttribute(*a_phCursor, &hNext);
    }
    *a_phCursor = hNext;
    if (hNext == nullptr) {
        return XB_NOT_FOUND;
    }
    return XB_AttributeData(hNext, a_ppmstrName, a_ppmstrValue);
}

// After a walk that ran to its end the cursor is already null, so XB_NULL_PARAM is the normal
// answer then. Nothing is freed here; the name and value strings remain the caller's to free.
HRESULT32 HRLN_XB_FindCloseAttribute(HRLN_XB_ATTR_CURSOR* a_phCursor)
{
    if (a_phCursor == nullptr || *a_phCursor == nullptr) {
        return XB_NULL_PARAM;
    }
    *a_phCursor = nullptr;
    return XB_OK;
}

HRESULT32 HRLN_XB_GetGlobalAttribute(XmlBackendDb* a_hDB, HRLN_STRARG a_strName, MSTR** a_ppmstrValue)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_ppmstrValue);
    *a_ppmstrValue = nullptr;
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_hDB);
    return HRLN_XB_GetAttribute(a_hDB->ndeRoot, a_strName, a_ppmstrValue);
}

// A missing value removes the attribute, as in HRLN_XB_SetAttribute. The change lives in memory
// until HRLN_XB_SaveDB writes it.
HRESULT32 HRLN_XB_SetGlobalAttribute(XmlBackendDb* a_hDB, HRLN_STRARG a_strName, HRLN_STRARG a_strValue)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_hDB);
    return HRLN_XB_SetAttribute(a_hDB->ndeRoot, a_strName, a_strValue);
}

// ---- memberships ----------------------------------------------------------------------------------

HRESULT32 HRLN_XB_AddGroup(HRLN_XB_USER a_hUser, HRLN_STRARG a_strGroupName, HRLN_XB_GROUP* a_phGroup)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_phGroup);
    *a_phGroup = nullptr;
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_hUser);
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_strGroupName);
    MSTR* pmstrEncoded = nullptr;
    // Encoded up front because the same string serves twice: to search among the raw names and as
    // the value of a new NAME attribute.
    HRESULT32 result = HRLN_XB_EncodeXmlAttribute(a_strGroupName, &pmstrEncoded);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Cannot Encode XML Attribute.\n");
    }
    HRLN_XML_NODE nde = nullptr;
    result = XB_FindByName(a_hUser, pmstrEncoded, &nde);
    // Adding a membership twice is harmless: an element found by name is handed back with XB_OK,
    // and a new one is created only when the search succeeded without a match.
    if (!HRLN_IS_ERROR(result) && nde == nullptr) {
        result = HRLN_RETAG(XB_Xml().CreateNode(a_hUser, HRLN_XML_INSERT_LAST_CHILD, HRLN_XML_KIND_ELEMENT, &nde), MODULE_XMLBACKEND);
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_RETAG(XB_Xml().SetTagName(nde, HRLN_XML_MEM_REFERENCE, XB_TAG_GROUP), MODULE_XMLBACKEND);
        }
        if (!HRLN_IS_ERROR(result)) {
            result = HRLN_RETAG(XB_Xml().AddAttribute(nde, HRLN_XML_MEM_COPY, XB_ATTR_NAME, pmstrEncoded), MODULE_XMLBACKEND);
        }
        // Removes the incomplete element and clears the local handle, so the caller gets null
        // together with the error and not a deleted node.
        if (HRLN_IS_ERROR(result) && nde != nullptr) {
            XB_Xml().DeleteNode(nde);
            nde = nullptr;
            HRLN_LOG(HRLN_LVL_INFO, MODULE_XMLBACKEND, "Adding realm name failed\n");
        }
    }
    XB_Str().Free(&pmstrEncoded);
    *a_phGroup = nde;
    return result;
}

HRESULT32 HRLN_XB_DeleteGroup(HRLN_XB_USER a_hUser, HRLN_STRARG a_strGroupName)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_hUser);
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_strGroupName);
    MSTR* pmstrEncoded = nullptr;
    HRESULT32 result = HRLN_XB_EncodeXmlAttribute(a_strGroupName, &pmstrEncoded);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_XML_NODE nde = nullptr;
    result = XB_FindByName(a_hUser, pmstrEncoded, &nde);
    // Freed before the result is examined, so that none of the returns below has to do it.
    XB_Str().Free(&pmstrEncoded);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The search itself succeeded here; a missing membership is reported as XB_NOT_FOUND, so
    // callers can tell it from a failed search.
    if (nde == nullptr) {
        HRLN_FAIL(HRLN_LVL_INFO, XB_NOT_FOUND, "ndeRealm was HRLN_NULL Realm was not found on given user\n");
    }
    return HRLN_RETAG(XB_Xml().DeleteNode(nde), MODULE_XMLBACKEND);
}

HRESULT32 HRLN_XB_FindFirstGroup(HRLN_XB_USER a_hUser, HRLN_XB_GROUP* a_phGroup, HRLN_XB_GROUP_CURSOR** a_ppCursor)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_phGroup);
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_ppCursor);
    *a_phGroup = nullptr;
    *a_ppCursor = nullptr;
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_hUser);
    HRLN_XML_NODE nde = nullptr;
    XB_Xml().FindNodeByTagname(a_hUser, HRLN_XML_NAV_FIRST_CHILD, XB_TAG_GROUP, &nde);
    // A user without groups yields XB_NULL_PARAM and no cursor, so there is nothing to close in
    // that case.
    if (nde == nullptr) {
        return XB_NULL_PARAM;
    }
    auto* pCursor = static_cast<HRLN_XB_GROUP_CURSOR*>(XB_Mem().New(sizeof(HRLN_XB_GROUP_CURSOR)));
    if (pCursor == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_XMLBACKEND, "pCursor");
    }
    // The cursor keeps its own position, unlike the user walk, because HRLN_XB_FindNextGroup
    // clears the caller's group handle on entry. Step past a group before deleting it, or the
    // cursor is left on a deleted node.
    pCursor->ndeGroup = nde;
    *a_phGroup = nde;
    *a_ppCursor = pCursor;
    return XB_OK;
}

HRESULT32 HRLN_XB_FindNextGroup(HRLN_XB_GROUP* a_phGroup, HRLN_XB_GROUP_CURSOR** a_ppCursor)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_phGroup);
    *a_phGroup = nullptr;
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_ppCursor);
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, *a_ppCursor);
    HRLN_XB_GROUP_CURSOR* pCursor = *a_ppCursor;
    HRLN_XML_NODE nde = nullptr;
    if (pCursor->ndeGroup != nullptr) {
        XB_Xml().FindNodeByTagname(pCursor->ndeGroup, HRLN_XML_NAV_NEXT_SIBLING, XB_TAG_GROUP, &nde);
    }
    pCursor->ndeGroup = nde;
    *a_phGroup = nde;
    // The end of the walk gives the same code as a null argument. The cursor stays allocated and
    // further calls keep reporting the end, so HRLN_XB_FindCloseGroup is still needed.
    return nde != nullptr ? XB_OK : XB_NULL_PARAM;
}

// Frees the cursor allocated by HRLN_XB_FindFirstGroup. It is needed after each successful first
// call, even when the loop is left early; the group elements themselves are not touched.
HRESULT32 HRLN_XB_FindCloseGroup(HRLN_XB_GROUP_CURSOR** a_ppCursor)
{
    HRLN_GUARD_PTR(MODULE_XMLBACKEND, a_ppCursor);
    XB_Mem().Delete(reinterpret_cast<void**>(a_ppCursor));
    return XB_OK;
}
