/*
 * Manages user parameter lists: one file per list, plus an index.xml holding name, location,
 * rights mask, owner and two separate orders, one per role. A request that changes a list loads
 * the index into an Index, finds the node, tests the caller's role or rights, edits nodes in
 * memory and writes the whole document back, so an error before WriteIndex leaves the stored index
 * untouched. Requests run through Run, which depends on the service pointers looked up by
 * HRLN_InitializeParamAppAuthSrv and turns refused memory into a result code. Removals and moves
 * renumber the neighbours to keep an order running from 1 without gaps.
 */
#include "backend/Drv/Services/ParamAppAuthSrv/ParamAppAuthSrv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <iterator>
#include <string_view>

#include "app/runtime/src/ModuleAllocator.h"
#include "app/runtime/src/ModuleMemory.h"
#include "backend/Drv/Services/ParamAppAuthSrv/ParamListRules.h"
#include "harlune/Config/tqm/HrlnpFile.h"
#include "harlune/Config/tqm/HrlnpSystemData.h"
#include "harlune/Core/HTTPService/HTTPService.h"
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Core/Services/Security/Authentication/Authentication.h"
#include "harlune/Core/Services/XML/XML.h"
#include "harlune/Packages/JSON/Service/Json.h"

namespace {

// The notag element occupies the first place under the root. ReadIndex drops the first element
// child whatever its tag is, so an index built without this placeholder would lose its first list
// on the next read.
constexpr const char* EMPTY_INDEX = "<root><notag/></root>";
constexpr const char* LIST_HEADER = "[{\"1\": \"DO\",\"2\": \"Parameter\",\"3\": \"Unit\"}]";
constexpr const char* NOT_RELEVANT = "NOT_RELEVANT";
constexpr uint32_t MAX_LISTS = 20;
constexpr uint32_t NAME_SIZE = 256;  // of a list's name and of its file name
constexpr uint32_t INDENT = 2;
// The two RIGHT_ values are bit numbers, while the ADMIN_ values are masks to be or-ed in.
// RIGHT_READ 2 means mask 4 for the drive user and, four bits higher, mask 64 for the
// administrator; 240 is bits 4 to 7, the administrator's four rights together.
constexpr uint32_t RIGHT_CHANGE = 0;
constexpr uint32_t RIGHT_READ = 2;
constexpr uint32_t ADMIN_READ = 64;   // the administrator always reads
constexpr uint32_t ADMIN_RIGHTS = 240;

constexpr HRESULT32 Result(uint16_t a_unStatus)
{
    return HRLN_RESULT(a_unStatus, MODULE_DRIVE);
}

bool g_bStopped = false;
const HRLN_MEM_IF* g_pMem = nullptr;
const HRLN_HTTPSERVICE_IF* g_pHttp = nullptr;
const HRLN_AUTHENTICATION_IF* g_pAuth = nullptr;
const HRLN_STRING_IF* g_pString = nullptr;
const HRLN_JSON_IF* g_pJson = nullptr;
const HRLN_XML_IF* g_pXml = nullptr;
// The entries hold the addresses of the pointers above. Start and clean-up both work on this
// table, so a service pointer without an entry here would stay null.
const HRLN_SERVICE_DEP g_aServices[] = {
    HRLN_Dep("Mem", &g_pMem),          HRLN_Dep("HTTPService", &g_pHttp), HRLN_Dep("Authentication", &g_pAuth),
    HRLN_Dep("String", &g_pString),    HRLN_Dep("HRLN_JSON", &g_pJson),   HRLN_Dep("XML", &g_pXml),
};

webstl::string IndexPath()
{
    return webstl::string(PARAMLIST_FOLDER) + "index.xml";
}

// The name is appended as it stands, so it must have passed CheckFileName first. Add, delete and
// rename do this before they build a path.
webstl::string ListPath(std::string_view a_file)
{
    return webstl::string(PARAMLIST_FOLDER) + webstl::string(a_file);
}

// The length comes from the MSTR and no terminator is looked for. Null content becomes an empty
// view, so callers can compare and measure without a null test.
std::string_view View(const MSTR& a_mstr)
{
    return a_mstr.strContent != nullptr ? std::string_view(a_mstr.strContent, a_mstr.unLength) : std::string_view();
}

std::string_view ArgView(HRLN_STRARG a_str)
{
    const char* strText = MSTR_Raw(a_str);
    return strText != nullptr ? std::string_view(strText, MSTR_Len(a_str)) : std::string_view();
}

webstl::string Decimal(uint64_t a_ulValue)
{
    // The largest 64-bit value has 20 digits, so 24 bytes hold it with its terminator.
    char szText[24];
    std::snprintf(szText, sizeof(szText), "%llu", static_cast<unsigned long long>(a_ulValue));
    return szText;
}

// A decimal text as a number; false for anything else (also "NOT_RELEVANT").
bool ToNumber(std::string_view a_text, int64_t* a_pnValue, bool a_bSigned = false)
{
    size_t i = 0;
    bool bNegative = false;
    if (a_bSigned && !a_text.empty() && (a_text[0] == '-' || a_text[0] == '+')) {
        bNegative = a_text[0] == '-';
        ++i;
    }
    // At most ten digits after the sign are accepted. The largest, 9999999999, fits easily into 64
    // bits, so the loop below cannot overflow, and each unsigned 32-bit value (up to 4294967295)
    // can still be read back. Empty text or a lone sign is refused here too.
    if (i >= a_text.size() || a_text.size() - i > 10) {
        return false;
    }
    int64_t nValue = 0;
    for (; i < a_text.size(); ++i) {
        if (a_text[i] < '0' || a_text[i] > '9') {
            return false;
        }
        nValue = nValue * 10 + (a_text[i] - '0');
    }
    *a_pnValue = bNegative ? -nValue : nValue;
    return true;
}

// The index document and the text it was parsed from (the document refers to it).
struct Index {
    webstl::string text;
    HRLN_XML_SHEET sht = nullptr;
    webstl::vector<HRLN_XML_NODE> lists;  // the root's elements after the placeholder
    Index() = default;
    // A copy would delete the same sheet a second time and would hold nodes and text references
    // that belong to the first object.
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;
    // The body runs before the members are destroyed, so the sheet is deleted while the text it
    // refers to still exists. An Index without a sheet, such as the selection in
    // paramAppAuthGetList, has nothing to delete.
    ~Index()
    {
        if (sht != nullptr) {
            g_pXml->DeleteSheet(sht);
        }
    }
    HRLN_XML_NODE Root() const { return g_pXml->GetRootNode(sht); }
};

// Reads index.xml; a_bMissingIsEmpty lets a missing or unreadable index stand for the empty one.
HRESULT32 ReadIndex(Index& a_index, bool a_bMissingIsEmpty, const char* a_strCaller)
{
    void* pvText = nullptr;
    uint32_t unLength = 0;
    HRESULT32 result = HRLNP_LoadFile(IndexPath().c_str(), g_pMem->New, &pvText, &unLength);
    if (HRLN_IS_SUCCESS(result)) {
        a_index.text.assign(static_cast<const char*>(pvText), unLength);
    }
    g_pMem->Free(pvText);
    if (HRLN_IS_ERROR(result) && !a_bMissingIsEmpty) {
        HRLN_FAIL_AS(HRLN_LVL_FILE, a_strCaller, Result(ST_NOT_FOUND), "Cannot find persistent XML File: %s.", IndexPath().c_str());
    }
    // The first round parses the loaded text, or the empty index if loading failed. If that text
    // is no XML and a_bMissingIsEmpty is set, result becomes an error at the end of the round and
    // the second round parses EMPTY_INDEX instead. Without the flag a parse failure ends the call
    // in the first round.
    for (int nTry = 0; nTry < 2; ++nTry) {
        if (HRLN_IS_ERROR(result)) {
            a_index.text = EMPTY_INDEX;
        }
        const MSTR mstrText = MSTR_View(a_index.text.c_str(), static_cast<uint32_t>(a_index.text.size()));
        result = g_pXml->CreateSheet(&mstrText, 0, 0, &a_index.sht, nullptr);
        if (HRLN_IS_SUCCESS(result) && a_index.Root() != nullptr) {
            break;
        }
        // The rejected sheet has to go before the next round replaces the text it refers to, and
        // the pointer is cleared so that the destructor does not delete it again.
        if (a_index.sht != nullptr) {
            g_pXml->DeleteSheet(a_index.sht);
            a_index.sht = nullptr;
        }
        if (!a_bMissingIsEmpty) {
            HRLN_FAIL_AS(HRLN_LVL_FILE, a_strCaller, HRLN_RETAG(result, MODULE_DRIVE), " Failed: index.xml is no XML document\n");
        }
        result = Result(ST_MALFORMED);
    }
    // Whitespace between the elements is no list: only elements count.
    HRLN_XML_NODE nde = nullptr;
    for (HRESULT32 r = g_pXml->GetNode(a_index.Root(), HRLN_XML_NAV_FIRST_CHILD, HRLN_XML_KIND_ELEMENT, &nde);
         HRLN_IS_SUCCESS(r) && nde != nullptr; r = g_pXml->GetNode(nde, HRLN_XML_NAV_NEXT_SIBLING, HRLN_XML_KIND_ELEMENT, &nde)) {
        a_index.lists.push_back(nde);
    }
    if (!a_index.lists.empty()) {
        a_index.lists.erase(a_index.lists.begin());
    }
    return Result(ST_OK);
}

// The attribute's value as a view into the document; empty when missing.
std::string_view Attribute(HRLN_XML_NODE a_nde, const char* a_strName, bool* a_pbFound = nullptr)
{
    MSTR mstrValue = MSTR_EMPTY_VIEW();
    const bool bFound = HRLN_IS_SUCCESS(g_pXml->QueryAttributeByName(a_nde, a_strName, 1, &mstrValue));
    if (a_pbFound != nullptr) {
        *a_pbFound = bFound;
    }
    // Missing and empty attributes both come back as an empty view; a_pbFound tells them apart.
    // The view must not be used once the attribute has been deleted or the document is gone.
    return bFound ? View(mstrValue) : std::string_view();
}

// A position attribute as a number: 0 for "NOT_RELEVANT" when allowed, else false when it is none.
bool Position(HRLN_XML_NODE a_nde, const char* a_strName, int64_t* a_pnValue, bool a_bNotRelevantIsZero)
{
    bool bFound = false;
    const std::string_view text = Attribute(a_nde, a_strName, &bFound);
    // A list the drive user cannot read carries this word in place of a number in
    // position_quorvant. Zero is free to stand for it because numbered places begin at 1.
    if (bFound && a_bNotRelevantIsZero && text == NOT_RELEVANT) {
        *a_pnValue = 0;
        return true;
    }
    return bFound && ToNumber(text, a_pnValue);
}

// Replaces an attribute's value; a missing attribute is an error and nothing is added.
HRESULT32 HRLN_ChangeXmlAttributes(HRLN_XML_NODE a_nde, const char* a_strName, std::string_view a_value)
{
    bool bFound = false;
    Attribute(a_nde, a_strName, &bFound);
    if (!bFound) {
        HRLN_FAIL(HRLN_LVL_PARAM, Result(ST_NOT_FOUND), " Failed: Attribute %s not found\n", a_strName);
    }
    // The value is replaced by deleting the attribute and adding it anew. a_value must therefore
    // not be a view of the old value, and after a failed add the node lacks the attribute, so the
    // document should not be written then.
    HRESULT32 result = g_pXml->DeleteAttribute(a_nde, a_strName, HRLN_STRARG());
    if (HRLN_IS_SUCCESS(result)) {
        const MSTR mstrValue = MSTR_View(a_value.data(), static_cast<uint32_t>(a_value.size()));
        result = g_pXml->AddAttribute(a_nde, HRLN_XML_MEM_COPY, a_strName, &mstrValue);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_PARAM, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Changing attribute %s failed\n", a_strName);
    }
    return Result(ST_OK);
}

// Receives the printed document piece by piece; a_pCookie is the string that WriteIndex passed in.
// Each piece is added by its length, not up to a terminator.
HRESULT32 CollectText(char* a_strBuffer, uint32_t a_unLength, uint32_t, void* a_pCookie)
{
    static_cast<webstl::string*>(a_pCookie)->append(a_strBuffer, a_unLength);
    return Result(ST_OK);
}

// Writes index.xml (indent 2) beside the old one first, so a failed write keeps the old index.
HRESULT32 WriteIndex(const Index& a_index, const char* a_strCaller)
{
    webstl::string text;
    char strBuffer[512];
    uint32_t unBuffer = sizeof(strBuffer);
    // The 512-byte buffer does not limit the size of the index: CollectText gathers the pieces in
    // text, and the file is touched only after the whole document has been printed.
    HRESULT32 result = g_pXml->GetXMLTextAsync(a_index.sht, strBuffer, &unBuffer, INDENT, CollectText, &text);
    if (HRLN_IS_SUCCESS(result)) {
        HRLNP_MakeDir("KORVANE/QUORVANT/WEBAPP/USER_LISTS");
        result = HRLNP_ReplaceFileData(IndexPath().c_str(), text.data(), static_cast<uint32_t>(text.size()));
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, HRLN_RETAG(result, MODULE_DRIVE), " Failed: Failed to open file for write");
    }
    return Result(ST_OK);
}

// Returns the first list whose attribute equals the value exactly, including case, or null. The
// bFound test matters for an empty a_value: a list without the attribute also yields an empty view
// and would otherwise match.
HRLN_XML_NODE FindList(const Index& a_index, const char* a_strAttribute, std::string_view a_value)
{
    for (HRLN_XML_NODE nde : a_index.lists) {
        bool bFound = false;
        if (Attribute(nde, a_strAttribute, &bFound) == a_value && bFound) {
            return nde;
        }
    }
    return nullptr;
}

// The caller's user name; an error when the request has none.
HRESULT32 UserName(ECB* a_pECB, std::string_view* a_pName, const char* a_strCaller)
{
    MSTR mstrName = MSTR_EMPTY_VIEW();
    // On failure *a_pName is left as it was, so a caller that ignores the result keeps its own
    // initial value.
    if (a_pECB == nullptr || HRLN_IS_ERROR(g_pAuth->GetUserName(a_pECB->hUser, &mstrName, 0))) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, Result(ST_WRITE_FAILED), "Failed to get username!");
    }
    *a_pName = View(mstrName);
    return Result(ST_OK);
}

// The rights test of one list for the caller: bit 0..3 of the drive user, +4 for the administrator.
HRESULT32 HRLN_CheckRightsFromNode(ECB* a_pECB, uint32_t a_unBit, HRLN_XML_NODE a_nde)
{
    int64_t nMask = 0;
    // The mask may carry a sign, unlike the positions. A missing attribute gives an empty text,
    // which is no number, so a list without a mask grants nothing.
    if (!ToNumber(Attribute(a_nde, "rights"), &nMask, true)) {
        HRLN_FAIL(HRLN_LVL_PARAM, Result(ST_MALFORMED), " Failed: rights is no number\n");
    }
    std::string_view name;
    const HRESULT32 result = UserName(a_pECB, &name, __func__);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // The whole name decides: a part of a role's name is no role.
    const ParamListRole role = ParamList_RoleOf(name);
    if (role == PARAMLIST_ROLE_ANONYMOUS) {
        HRLN_FAIL(HRLN_LVL_PARAM, Result(ST_NOT_SUFFICIENT), "Please stop hacking!\n");
    }
    // The cast keeps the low 32 bits of the mask. With rights 244 (binary 11110100) the drive user
    // holds bit 2 only, and the administrator holds all of bits 4 to 7.
    if (!ParamList_HasRight(static_cast<int32_t>(nMask), role, a_unBit)) {
        HRLN_FAIL(HRLN_LVL_PARAM, Result(ST_NOT_SUFFICIENT), "Not sufficient rights!\n");
    }
    return Result(ST_OK);
}

// Finds the list of a file name in the index just read.
HRESULT32 HRLN_GetRightsNode(Index& a_index, std::string_view a_file, HRLN_XML_NODE* a_pnde, const char* a_strCaller)
{
    *a_pnde = nullptr;
    HRESULT32 result = ReadIndex(a_index, false, a_strCaller);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, result, " Failed: There is no rights node!\n");
    }
    *a_pnde = FindList(a_index, "location", a_file);
    // A file name that is not in the index is still a success, with a null node. Callers have to
    // test the node as well as the result.
    return Result(ST_OK);
}

// A list file name that may reach a path.
HRESULT32 CheckFileName(std::string_view a_file, const char* a_strCaller)
{
    // The longest accepted name has 255 characters.
    if (!ParamList_IsFileName(a_file) || a_file.size() >= NAME_SIZE) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, Result(ST_MALFORMED_REQUEST), " Failed: Invalid parameter list file name\n");
    }
    return Result(ST_OK);
}

// The list of a file name that the caller may change (rename, delete).
HRESULT32 ChangeableList(ECB* a_pECB, Index& a_index, std::string_view a_file, HRLN_XML_NODE* a_pnde, const char* a_strCaller)
{
    // The steps build on each other: the name is checked before the index is read, the node must
    // exist before its rights can be tested, and the caller gets a usable node only when the
    // result is a success. The index has to outlive that node.
    HRESULT32 result = CheckFileName(a_file, a_strCaller);
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_GetRightsNode(a_index, a_file, a_pnde, a_strCaller);
    }
    if (HRLN_IS_SUCCESS(result) && *a_pnde == nullptr) {
        result = Result(ST_NOT_FOUND);
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, result, "ndeActual was HRLN_NULL Paramlist not found!\n");
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = HRLN_CheckRightsFromNode(a_pECB, RIGHT_CHANGE, *a_pnde);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, result, " Failed: Parameter list rights error!\n");
        }
    }
    return result;
}

// Adds a_nDelta to every numeric position of a_strName in the range [a_nFrom, a_nTo].
void ShiftPositions(const Index& a_index, const char* a_strName, int64_t a_nFrom, int64_t a_nTo, int64_t a_nDelta)
{
    for (HRLN_XML_NODE nde : a_index.lists) {
        int64_t nPos = 0;
        // Lists marked NOT_RELEVANT or without a readable number are skipped. Each list is visited
        // once and judged by its own old value, so a shifted number is not shifted again: with
        // range 3 to 5 and delta -1, places 3, 4, 5 become 2, 3, 4.
        if (Position(nde, a_strName, &nPos, false) && nPos >= a_nFrom && nPos <= a_nTo) {
            HRLN_ChangeXmlAttributes(nde, a_strName, Decimal(static_cast<uint64_t>(nPos + a_nDelta)));
        }
    }
}

// Takes a plain function pointer and an untyped argument so that the start check and the memory
// handling exist once rather than in every instance of Run. A request that arrives before the
// services are found ends here with ST_NOT_INITIALIZED.
HRESULT32 Guarded(const char* a_strCaller, HRESULT32 (*a_pfn)(void*), void* a_pvArgs)
{
    if (g_pXml == nullptr || g_pAuth == nullptr || g_pMem == nullptr) {
        HRLN_FAIL_AS(HRLN_LVL_PARAM, a_strCaller, Result(ST_NOT_INITIALIZED), " Failed: ParamAppAuthSrv not started\n");
    }
    return catchRefusedMemory([&] { return a_pfn(a_pvArgs); }, [a_strCaller] {
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, a_strCaller, Result(ST_NO_MEMORY), " Failed: allocation refused\n");
        return Result(ST_NO_MEMORY);
    });
}

// Passes the address of the lambda through void* and casts it back to its own type. That works
// because the body is called before Run returns. The body must be a temporary, since an lvalue
// would make Body a reference type, and it must return HRESULT32 itself for the inner lambda to
// convert to the function pointer.
template <class Body>
HRESULT32 Run(const char* a_strCaller, Body&& a_body)
{
    return Guarded(a_strCaller, [](void* a_pv) { return (*static_cast<Body*>(a_pv))(); }, &a_body);
}

// Copies the given lists, in their given order, into a fresh document that starts with the
// placeholder element. The two position attributes are left out, so the order of the elements is
// what tells the client the order of the lists.
HRESULT32 SendIndex(ECB* a_pECB, Index& a_index)
{
    HRLN_XML_SHEET shtOut = nullptr;
    HRESULT32 result = g_pXml->CreateSheet(EMPTY_INDEX, 0, 0, &shtOut, nullptr);
    for (HRLN_XML_NODE nde : a_index.lists) {
        // This test comes before GetRootNode, so a sheet that could not be created is not used.
        // After a failure in one list the remaining ones are skipped.
        if (HRLN_IS_ERROR(result)) {
            break;
        }
        HRLN_XML_NODE ndeOut = nullptr;
        result = g_pXml->CreateNode(g_pXml->GetRootNode(shtOut), HRLN_XML_INSERT_LAST_CHILD, HRLN_XML_KIND_ELEMENT, &ndeOut);
        if (HRLN_IS_SUCCESS(result)) {
            result = g_pXml->SetTagName(ndeOut, HRLN_XML_MEM_COPY, "index");
        }
        // The values are views into the caller's index, which is destroyed when the request
        // function returns, while the answer document may live on until it is sent. They are
        // therefore added with HRLN_XML_MEM_COPY. An attribute missing in the index is sent with
        // an empty value.
        for (const char* strName : {"name", "location", "rights", "owner"}) {
            const std::string_view value = Attribute(nde, strName);
            const MSTR mstrValue = MSTR_View(value.data(), static_cast<uint32_t>(value.size()));
            if (HRLN_IS_SUCCESS(result)) {
                result = g_pXml->AddAttribute(ndeOut, HRLN_XML_MEM_COPY, strName, &mstrValue);
            }
        }
    }
    if (HRLN_IS_ERROR(result)) {
        if (shtOut != nullptr) {
            g_pXml->DeleteSheet(shtOut);
        }
        HRLN_BAILOUT_AS(HRLN_LVL_PARAM, "paramAppAuthGetList", HRLN_RETAG(result, MODULE_DRIVE), " Failed: Building the list failed\n");
        // The response calls take the address of the pointer; a local copy keeps any change away
        // from the parameter.
        ECB* pECB = a_pECB;
        pECB->HTTP_ErrorResponse(&pECB, HRLN_RETAG(result, MODULE_DRIVE), 0);
        return HRLN_RETAG(result, MODULE_DRIVE);
    }
    // The answer owns the document from here and frees it when it is out.
    HRLN_HTSRV_SEND_OPTIONS options{0, 0, HRLN_HTSRV_SEND_FREE_PAYLOAD, 0};
    ECB* pECB = a_pECB;
    result = g_pHttp->SendResponse(&pECB, HRLN_HTSRV_E_ResponseType_XML, &options, shtOut, nullptr, nullptr);
    if (HRLN_IS_ERROR(result)) {
        // Ownership passes on only with a successful send, so after a failed one the document must
        // be deleted here.
        g_pXml->DeleteSheet(shtOut);
        HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthGetList", HRLN_RETAG(result, MODULE_DRIVE), " Failed: Sending the list failed\n");
    }
    return Result(ST_OK);
}

}  // namespace

HRESULT32 paramAppAuthGetList(ECB* a_pECB)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    return Run(__func__, [&] {
        Index index;
        // An index that cannot be read is answered with an empty list and status 200, not with an
        // error. The function name is spelled out because __func__ inside the lambda would name
        // its call operator.
        if (HRLN_IS_ERROR(ReadIndex(index, false, "paramAppAuthGetList"))) {
            ECB* pECB = a_pECB;
            const HRESULT32 sent = pECB->HTTP_SendResponse(&pECB, EMPTY_INDEX, "200 OK", "text/xml", HRLN_STRARG(), HRLN_STRARG());
            return HRLN_IS_ERROR(sent) ? HRLN_RETAG(sent, MODULE_DRIVE) : Result(ST_OK);
        }
        std::string_view name;
        // The result is not needed here: without a name the view stays empty, and
        // HRLN_CheckRightsFromNode asks for the name itself for each list.
        UserName(a_pECB, &name, "paramAppAuthGetList");
        const ParamListRole role = ParamList_RoleOf(name);
        const char* strOrder = role == PARAMLIST_ROLE_DRIVE_USER ? "position_quorvant" : "position_admin";
        // The caller's readable lists in the caller's order.
        Index visible;
        visible.lists.reserve(index.lists.size());
        // Going through the places in rising order sorts the lists without a separate sort: places
        // 3, 1, 2 in the file come out as 1, 2, 3. A list whose place is NOT_RELEVANT or greater
        // than the number of lists is not found and so is not sent; of two lists with the same
        // place only the first appears.
        for (uint32_t i = 0; role != PARAMLIST_ROLE_NONE && i <= index.lists.size(); ++i) {
            HRLN_XML_NODE nde = FindList(index, strOrder, Decimal(i));
            if (nde != nullptr && HRLN_IS_SUCCESS(HRLN_CheckRightsFromNode(a_pECB, RIGHT_READ, nde))) {
                visible.lists.push_back(nde);
            }
        }
        return SendIndex(a_pECB, visible);
    });
}

HRESULT32 paramAppAuthAddList(ECB* a_pECB, HRLN_STRARG a_strName, uint32_t a_unLength)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_strName);
    return Run(__func__, [&]() -> HRESULT32 {
        const std::string_view given = ArgView(a_strName);
        // substr cuts at the end of the text, so an a_unLength greater than the real length simply
        // takes the whole name.
        const std::string_view listName = given.substr(0, a_unLength);
        Index index;
        ReadIndex(index, true, "paramAppAuthAddList");
        // Counts the new list as well: with 19 lists the sum is 20 and passes, with 20 it is 21
        // and is refused.
        const size_t unChildren = index.lists.size() + 1;
        if (unChildren > MAX_LISTS) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthAddList", Result(ST_MALFORMED_REQUEST),
                         "Maximum number of parameter lists are reached!");
        }
        for (HRLN_XML_NODE nde : index.lists) {
            const std::string_view name = Attribute(nde, "name");
            // Stored names begin with "ADMIN_" or "QUORV_", both six characters long, and the
            // comparison skips them. The bare name is thus unique across both roles and regardless
            // of case: "ADMIN_Test" blocks a new "test" from either user.
            if (name.size() >= 6 && name.size() - 6 == listName.size() &&
                strncasecmp(name.data() + 6, listName.data(), listName.size()) == 0) {
                HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthAddList", Result(ST_OPEN_FAILED), "Parameter list name already exists.");
            }
        }
        std::string_view user;
        HRESULT32 result = UserName(a_pECB, &user, "paramAppAuthAddList");
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        const ParamListRole role = ParamList_RoleOf(user);
        if (role != PARAMLIST_ROLE_ADMIN && role != PARAMLIST_ROLE_DRIVE_USER) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthAddList", Result(ST_NOT_IMPLEMENTED), "Wrong username\n");
        }
        const webstl::string name = webstl::string(role == PARAMLIST_ROLE_ADMIN ? "ADMIN_" : "QUORV_") + webstl::string(listName);
        const webstl::string location = name + ".PPP";
        // The name becomes a file name: only letters, digits and "_".
        result = CheckFileName(location, "paramAppAuthAddList");
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        uint32_t unQuorvant = 1;
        // Counts the numbered places in the drive user's order to find the next free one. With
        // three lists at 1, NOT_RELEVANT and 2, the count goes from 1 to 3, so the new list gets
        // place 3 there and place 4 in the administrator's order.
        for (uint32_t k = 1; k < unChildren; ++k) {
            unQuorvant += FindList(index, "position_quorvant", Decimal(k)) != nullptr ? 1 : 0;
        }
        HRLN_XML_NODE nde = nullptr;
        result = g_pXml->CreateNode(index.Root(), HRLN_XML_INSERT_LAST_CHILD, HRLN_XML_KIND_ELEMENT, &nde);
        if (HRLN_IS_SUCCESS(result)) {
            result = g_pXml->SetTagName(nde, HRLN_XML_MEM_COPY, "index");
        }
        const webstl::string positionAdmin = Decimal(unChildren);
        const webstl::string positionQuorvant = Decimal(unQuorvant);
        const webstl::string owner(user);
        // The null pointer marks the entry whose value is the rights text, which is chosen after
        // this table; the loop puts it in.
        const std::pair<const char*, const webstl::string*> attributes[] = {
            {"name", &name}, {"location", &location}, {"rights", nullptr}, {"owner", &owner},
            {"position_admin", &positionAdmin}, {"position_quorvant", &positionQuorvant},
        };
        // Both masks hold 240 for the administrator and 4 for reading by the drive user, which is
        // why a new list gets a number in both orders. 245 adds bit 0, so the drive user can
        // rename and delete lists it created but not those of the administrator.
        const webstl::string rights = role == PARAMLIST_ROLE_ADMIN ? "244" : "245";
        for (const auto& [strName, pValue] : attributes) {
            const webstl::string& value = pValue != nullptr ? *pValue : rights;
            const MSTR mstrValue = MSTR_View(value.c_str(), static_cast<uint32_t>(value.size()));
            if (HRLN_IS_SUCCESS(result)) {
                result = g_pXml->AddAttribute(nde, HRLN_XML_MEM_COPY, strName, &mstrValue);
            }
        }
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthAddList", HRLN_RETAG(result, MODULE_DRIVE), " Failed: Adding the list failed\n");
        }
        HRLNP_MakeDir("KORVANE/QUORVANT/WEBAPP/USER_LISTS");
        // The list file is created before the index is written, so a failure here leaves the
        // stored index without an entry for a file that does not exist.
        result = HRLNP_SaveFile(ListPath(location).c_str(), LIST_HEADER, static_cast<uint32_t>(std::strlen(LIST_HEADER)));
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthAddList", HRLN_RETAG(result, MODULE_DRIVE),
                         " Failed: Failed to open the corresponding .ppp file");
        }
        return WriteIndex(index, "paramAppAuthAddList");
    });
}

HRESULT32 paramAppAuthDeleteList(ECB* a_pECB, HRLN_STRARG a_strFile)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_strFile);
    return Run(__func__, [&]() -> HRESULT32 {
        const std::string_view file = ArgView(a_strFile);
        Index index;
        HRLN_XML_NODE nde = nullptr;
        HRESULT32 result = ChangeableList(a_pECB, index, file, &nde, "paramAppAuthDeleteList");
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // Both places are read before the node is deleted, because the renumbering below still
        // needs them. The administrator's place must be a number, while the drive user's may be
        // NOT_RELEVANT and then reads as 0.
        int64_t nAdmin = 0;
        int64_t nQuorvant = 0;
        if (!Position(nde, "position_admin", &nAdmin, false) || !Position(nde, "position_quorvant", &nQuorvant, true)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthDeleteList", Result(ST_MALFORMED), " Failed: List position is no number\n");
        }
        result = g_pXml->DeleteNode(nde);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthDeleteList", HRLN_RETAG(result, MODULE_DRIVE), " Failed: Removing the list failed\n");
        }
        // The deleted node has to leave the vector before ShiftPositions walks over it. After
        // that, deleting place 2 of 4 turns places 3 and 4 into 2 and 3.
        std::erase(index.lists, nde);
        HRLNP_Delete(ListPath(file).c_str());
        ShiftPositions(index, "position_admin", nAdmin + 1, INT32_MAX, -1);
        // A list outside the drive user's order leaves no gap there. Shifting from 1 upwards would
        // wrongly move every numbered list.
        if (nQuorvant != 0) {
            ShiftPositions(index, "position_quorvant", nQuorvant + 1, INT32_MAX, -1);
        }
        return WriteIndex(index, "paramAppAuthDeleteList");
    });
}

HRESULT32 paramAppAuthRenameList(ECB* a_pECB, HRLN_STRARG a_strOldFile, HRLN_STRARG a_strNewFile)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_strOldFile);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_strNewFile);
    return Run(__func__, [&]() -> HRESULT32 {
        const std::string_view oldFile = ArgView(a_strOldFile);
        const std::string_view newFile = ArgView(a_strNewFile);
        HRESULT32 result = CheckFileName(newFile, "paramAppAuthRenameList");
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        Index index;
        HRLN_XML_NODE nde = nullptr;
        result = ChangeableList(a_pECB, index, oldFile, &nde, "paramAppAuthRenameList");
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // The renamed list is itself in the index, so renaming a list to its present file name is
        // refused as well.
        if (FindList(index, "location", newFile) != nullptr) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthRenameList", Result(ST_BAD_STATE), "Parameter list name already exists.");
        }
        result = HRLN_ChangeXmlAttributes(nde, "location", newFile);
        if (HRLN_IS_SUCCESS(result)) {
            // Cuts the four characters of the extension, so "ADMIN_A.PPP" gives the name
            // "ADMIN_A". This keeps name and location in step, as paramAppAuthAddList creates
            // them.
            result = HRLN_ChangeXmlAttributes(nde, "name", newFile.substr(0, newFile.size() - 4));
        }
        if (HRLN_IS_SUCCESS(result)) {
            // The index is written before the file is renamed, so a failed write leaves the list
            // file under its old name, matching the old index.
            result = WriteIndex(index, "paramAppAuthRenameList");
        }
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        result = HRLNP_Rename(ListPath(oldFile).c_str(), ListPath(newFile).c_str());
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthRenameList", HRLN_RETAG(result, MODULE_DRIVE), " Failed: Renaming the list file failed\n");
        }
        return Result(ST_OK);
    });
}

HRESULT32 paramAppAuthPositionList(ECB* a_pECB, HRLN_STRARG a_strFile, HRLN_STRARG a_strPosition)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_strFile);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_strPosition);
    return Run(__func__, [&]() -> HRESULT32 {
        int64_t nNew = 0;
        // The place is read without a sign, so "+3" is refused like any other text that is not all
        // digits.
        if (!ToNumber(ArgView(a_strPosition), &nNew) || nNew < 1 || nNew > MAX_LISTS) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthPositionList", Result(ST_NULL_PARAM), "Position not allowed");
        }
        Index index;
        HRESULT32 result = ReadIndex(index, false, "paramAppAuthPositionList");
        std::string_view user;
        if (HRLN_IS_SUCCESS(result)) {
            result = UserName(a_pECB, &user, "paramAppAuthPositionList");
        }
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // The file name is only compared with the stored locations and does not become part of a
        // path, so it needs no CheckFileName here.
        HRLN_XML_NODE nde = FindList(index, "location", ArgView(a_strFile));
        if (nde == nullptr) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthPositionList", Result(ST_NOT_FOUND), "ndeActual was HRLN_NULL Paramlist not found!\n");
        }
        const ParamListRole role = ParamList_RoleOf(user);
        if (role != PARAMLIST_ROLE_ADMIN && role != PARAMLIST_ROLE_DRIVE_USER) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthPositionList", Result(ST_NOT_IMPLEMENTED), "Wrong username\n");
        }
        const char* strOrder = role == PARAMLIST_ROLE_ADMIN ? "position_admin" : "position_quorvant";
        int64_t nOld = 0;
        // A list that is NOT_RELEVANT in the drive user's order has no place to move from and is
        // refused.
        if (!Position(nde, strOrder, &nOld, false)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthPositionList", Result(ST_MALFORMED), " Failed: List position is no number\n");
        }
        HRLN_LOG(HRLN_LVL_PARAM, MODULE_DRIVE, "!!!actPos: %d, setPos: %d\n", static_cast<int>(nOld), static_cast<int>(nNew));
        int64_t nLast = 0;
        // Finds the last place of the unbroken run that starts at 1. With places 1, 2 and 4 it
        // stops at 2, so a move to 3 or 4 is refused.
        while (nLast < MAX_LISTS && FindList(index, strOrder, Decimal(static_cast<uint64_t>(nLast + 1))) != nullptr) {
            ++nLast;
        }
        // Every place the move passes needs a list to shift.
        if (nNew > nLast) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthPositionList", Result(ST_NULL_PARAM), "Position not allowed");
        }
        // The lists between the old and the new place make room by one step, and the moved list
        // lies outside both ranges. Moving from 4 to 2 turns 2 and 3 into 3 and 4; moving from 2
        // to 4 turns 3 and 4 into 2 and 3. With equal places nothing shifts.
        if (nNew < nOld) {
            ShiftPositions(index, strOrder, nNew, nOld - 1, 1);
        } else if (nNew > nOld) {
            ShiftPositions(index, strOrder, nOld + 1, nNew, -1);
        }
        result = HRLN_ChangeXmlAttributes(nde, strOrder, Decimal(static_cast<uint64_t>(nNew)));
        return HRLN_IS_ERROR(result) ? result : WriteIndex(index, "paramAppAuthPositionList");
    });
}

HRESULT32 paramAppAuthModifyList(ECB* a_pECB, HRLN_STRARG a_strFile, uint32_t a_unRights)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_strFile);
    return Run(__func__, [&]() -> HRESULT32 {
        Index index;
        HRESULT32 result = ReadIndex(index, false, "paramAppAuthModifyList");
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        HRLN_XML_NODE nde = FindList(index, "location", ArgView(a_strFile));
        if (nde == nullptr) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthModifyList", Result(ST_NOT_FOUND), "ndeActual was HRLN_NULL Paramlist not found!\n");
        }
        int64_t nOld = 0;
        if (!ToNumber(Attribute(nde, "rights"), &nOld, true)) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "paramAppAuthModifyList", Result(ST_MALFORMED), " Failed: rights is no number\n");
        }
        std::string_view user;
        result = UserName(a_pECB, &user, "paramAppAuthModifyList");
        if (HRLN_IS_ERROR(result)) {
            return result;
        }
        // A negative mask becomes its unsigned 32-bit pattern and is written back that way: -12 is
        // stored as 4294967284, which ToNumber can still read with its ten digits.
        const uint32_t unOld = static_cast<uint32_t>(nOld);
        uint32_t unNew = unOld;
        // Only the administrator grants; the drive user can only take its own rights away;
        // the anonymous user changes nothing.
        switch (ParamList_RoleOf(user)) {
        case PARAMLIST_ROLE_ADMIN:
            // The administrator's read bit is set whatever was asked: a request of 0 stores 64.
            unNew = a_unRights | ADMIN_READ;
            break;
        case PARAMLIST_ROLE_DRIVE_USER:
            // Or-ing in 240 protects the administrator's bits, and the and with the old mask stops
            // new bits from appearing. With 245 stored, a request of 4 gives 244, and a later
            // request of 5 stays at 244.
            unNew = (a_unRights | ADMIN_RIGHTS) & unOld;
            break;
        default:
            break;
        }
        result = HRLN_ChangeXmlAttributes(nde, "rights", Decimal(unNew));
        const uint32_t unReadBit = 1u << RIGHT_READ;
        if (HRLN_IS_SUCCESS(result) && (unOld & unReadBit) != 0 && (unNew & unReadBit) == 0) {
            int64_t nPos = 0;
            // The old place is read before NOT_RELEVANT overwrites it. The lists behind it then
            // move up by one to close the gap, and this list is skipped because it no longer has a
            // number.
            const bool bNumbered = Position(nde, "position_quorvant", &nPos, false);
            result = HRLN_ChangeXmlAttributes(nde, "position_quorvant", NOT_RELEVANT);
            if (bNumbered) {
                ShiftPositions(index, "position_quorvant", nPos + 1, INT32_MAX, -1);
            }
        } else if (HRLN_IS_SUCCESS(result) && (unOld & unReadBit) == 0 && (unNew & unReadBit) != 0) {
            // The new mask is already in the document, so this list counts itself and lands at the
            // end of the drive user's order: with two other readable lists it gets place 3.
            uint32_t unReadable = 0;
            for (HRLN_XML_NODE ndeList : index.lists) {
                int64_t nMask = 0;
                unReadable += ToNumber(Attribute(ndeList, "rights"), &nMask, true) && (nMask & unReadBit) != 0 ? 1 : 0;
            }
            result = HRLN_ChangeXmlAttributes(nde, "position_quorvant", Decimal(unReadable));
        }
        return HRLN_IS_ERROR(result) ? result : WriteIndex(index, "paramAppAuthModifyList");
    });
}

HRESULT32 HRLN_CheckRights(ECB* a_pECB, HRLN_STRARG a_strFile, uint32_t a_unBit)
{
    HRLN_GUARD_PTR(MODULE_DRIVE, a_pECB);
    HRLN_GUARD_PTR(MODULE_DRIVE, a_strFile);
    return Run(__func__, [&]() -> HRESULT32 {
        Index index;
        HRLN_XML_NODE nde = nullptr;
        // The result can be ignored because the node stays null when the index cannot be read. An
        // unreadable index and an unknown file both end in ST_NOT_FOUND.
        HRLN_GetRightsNode(index, ArgView(a_strFile), &nde, "HRLN_CheckRights");
        if (nde == nullptr) {
            HRLN_FAIL_AS(HRLN_LVL_PARAM, "HRLN_CheckRights", Result(ST_NOT_FOUND), "ndeActual was HRLN_NULL Paramlist not found!\n");
        }
        return HRLN_CheckRightsFromNode(a_pECB, a_unBit, nde);
    });
}

HRESULT32 checkParListFile(const char* a_strText, uint32_t a_unLength, uint16_t a_unParam, HRLN_STRARG a_strIndex)
{
    // Guarded does not test the JSON service, and the pointer is dereferenced below, so it has to
    // be checked here.
    if (g_pJson == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, Result(ST_NULL_PARAM), " Null Parameter: pJsonSrv\n");
    }
    return Run(__func__, [&] { return ParamList_CheckFile(*g_pJson, a_strText, a_unLength, a_unParam, ArgView(a_strIndex)); });
}

namespace {

// HRLN_CleanupStep decides from the load count and the force flag. The services are given back
// only when it says so, since the requests use these pointers until then.
HRESULT32 cleanUpParamAppAuthSrv(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    const HRLN_CLEANUP_STEP step = HRLN_CleanupStep(&g_bStopped, a_unLoadCount, a_unForce, MODULE_DRIVE);
    if (step.bReleaseNow) {
        HRLN_SVC_FreeAll(HRLN_g_pMCB, g_aServices);
    }
    return step.hrAnswer;
}

// The entries are matched by position, in the slot order of the struct. RenameList and
// PositionList share one signature, as do AddList, ModifyList and CheckRights, so the compiler
// would not notice if two of them were swapped.
const PARAMAPPAUTH_IF g_Interface = {
    sizeof(PARAMAPPAUTH_IF), nullptr, paramAppAuthGetList, paramAppAuthAddList, paramAppAuthDeleteList, paramAppAuthRenameList,
    paramAppAuthPositionList, paramAppAuthModifyList, HRLN_CheckRights, checkParListFile,
};

}  // namespace

HRESULT32 HRLN_InitializeParamAppAuthSrv(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void*)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    g_bStopped = false;
    // The lookup result is handed on to HRLN_FINISH_START together with the interface and the
    // clean-up function, and the final result is tagged with this module's id.
    const HRESULT32 result = HRLN_LOOKUP_SERVICES(a_pMCB, g_aServices);
    return HRLN_RETAG(HRLN_FINISH_START(result, a_pMCB, a_strServiceName, &g_Interface, cleanUpParamAppAuthSrv, a_hModule,
                                        HRLN_LVL_ERROR, " Failed: Registerservice Failed.\n"),
                      MODULE_DRIVE);
}
