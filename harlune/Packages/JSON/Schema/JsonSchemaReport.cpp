// Validation as the service offers it: a fresh context per validation and,
// when the instance fails, the report of where it failed, kept as the
// schema's last error.
#include <cstring>

#include "harlune/Packages/JSON/Schema/JsonSchemaInternal.h"

namespace {

// Runs a compiled schema against an instance and turns a failure into a small JSON object: the
// path through the schema, the path through the instance and the value found there.
// HRLN_JSONS_Validate starts from a zeroed context, lets the validators fill its frames and has
// JSONS_Report read them while the instance still exists. The report is built twice, with the
// value for the schema's last error and without it for the log. A schema keeps one report at most,
// that of its latest validation. This constant caps the error path at the 20 nodes nearest the
// failure.
constexpr uint32_t JSONS_MAX_PATH_NODES = 20;

// A growing text of the String service.
struct JSONS_TEXT {
    STRM tStream{};
    // The first write error stays here and turns later Adds into no-ops, so callers can check once
    // at the end.
    HRESULT32 hr = JSONS_OK;

    JSONS_TEXT() { HRLN_JSONS_g_pStream->InitStream(&tStream); }
    ~JSONS_TEXT() { HRLN_JSONS_g_pStream->FreeStream(&tStream); }
    // A copy would hold the same stream and free it a second time.
    JSONS_TEXT(const JSONS_TEXT&) = delete;
    JSONS_TEXT& operator=(const JSONS_TEXT&) = delete;

    void Add(const char* a_str, uint32_t a_unLength)
    {
        if (!HRLN_IS_ERROR(hr) && a_unLength != 0) {
            hr = HRLN_JSONS_g_pStream->Write(&tStream, a_str, a_unLength);
        }
    }
    void Add(const MSTR& a_mstr) { Add(a_mstr.strContent, a_mstr.unLength); }
    void Add(const char* a_str) { Add(a_str, static_cast<uint32_t>(std::strlen(a_str))); }
    // A stream nothing was written to may have no buffer yet; the empty literal keeps the text
    // pointer non-null.
    MSTR View() const { return MSTR_View(tStream.strStream != nullptr ? tStream.strStream : "", tStream.unStreamSize); }
};

// The keyword text of a frame: the name of a referenced schema's node, the
// row's keyword, "true"/"false" for boolean schemas, "type" for type checks.
void JSONS_KeywordText(const HRLN_JSONS_VALIDATOR* a_pValidator, JSONS_TEXT* a_pText)
{
    // Tested before the row, so that a reference shows the name of its target's node instead of
    // its own keyword. Without a named target the step is just the slash.
    if (a_pValidator->pfnValidate == HRLN_JSONS_V_Ref) {
        const auto* pTarget = static_cast<const HRLN_JSONS_SCHEMA*>(a_pValidator->pvData);
        if (pTarget != nullptr && pTarget->pNode != nullptr) {
            a_pText->Add(HRLN_JSONS_Text(pTarget->pNode->pmstrName));
        }
    } else if (a_pValidator->pRow != nullptr) {
        a_pText->Add(a_pValidator->pRow->strKeyword);
    } else if (a_pValidator->pfnValidate == HRLN_JSONS_V_True) {
        a_pText->Add("true");
    } else if (a_pValidator->pfnValidate == HRLN_JSONS_V_False) {
        a_pText->Add("false");
    } else {
        a_pText->Add("type");
    }
    // Each step ends in a slash: an "age" member of the wrong type gives properties/age/type/ from
    // two frames.
    a_pText->Add("/", 1);
}

// One step of the error path: the member name, the key or index in the
// parent, or the kind of a parentless node.
void JSONS_PathStep(const HRLN_JSON_PARAM* a_pNode, JSONS_TEXT* a_pText)
{
    if (a_pNode->pmstrName != nullptr) {
        a_pText->Add(HRLN_JSONS_Text(a_pNode->pmstrName));
    } else if (a_pNode->pParent != nullptr && HRLN_JSONS_IsContainer(a_pNode->pParent)) {
        HRLN_JSON_PARAM* pKey = nullptr;
        // The key node is obtained for this step and deleted once its text is in the stream. If
        // the lookup fails, the step stays empty.
        if (!HRLN_IS_ERROR(HRLN_JSONS_g_pJSON->RJP_HashOperator(const_cast<HRLN_JSON_PARAM*>(a_pNode), &pKey)) && pKey != nullptr) {
            a_pText->Add(HRLN_JSONS_Text(pKey->pmstrValue));
            HRLN_JSONS_g_pJSON->DeleteParam(&pKey);
        }
    } else if (a_pNode->eType == HRLN_JSON_E_Type_Array) {
        a_pText->Add("[]");
    } else if (a_pNode->eType == HRLN_JSON_E_Type_Object) {
        a_pText->Add("{}");
    } else {
        a_pText->Add("(root)");
    }
    a_pText->Add("/", 1);
}

// The report of the failed validation: where in the schema, where in the
// instance, and the value there. A string value may be a secret (a refused
// password): it is shown redacted.
HRESULT32 JSONS_Report(const HRLN_JSONS_CONTEXT& a_context, bool a_bWithValue, MSTR** a_ppmstrReport)
{
    JSONS_TEXT validationPath;
    const HRLN_JSON_PARAM* pFailed = nullptr;
    // Level 0 is the outermost schema. The context started zeroed, so the first frame without a
    // validator ends the chain, and pFailed is left on the innermost instance.
    for (uint32_t k = 0; k < HRLN_JSONS_FRAMES && a_context.aFrames[k].pValidator != nullptr; ++k) {
        const HRLN_JSONS_FRAME& frame = a_context.aFrames[k];
        if (frame.pSchema->mstrName.unLength != 0) {
            validationPath.Add(frame.pSchema->mstrName);
            validationPath.Add("/", 1);
        }
        JSONS_KeywordText(frame.pValidator, &validationPath);
        pFailed = frame.pInstance;
    }
    JSONS_TEXT errorPath;
    const HRLN_JSON_PARAM* apPath[JSONS_MAX_PATH_NODES];
    uint32_t unNodes = 0;
    // Collected from the failed node upwards and written from the end of the array, so the path
    // reads from the root down: for b in {"a":{"b":1}} the array holds b, a, root and the text is
    // {}/a/b/. Beyond 20 nodes the root end is cut off.
    for (const HRLN_JSON_PARAM* p = pFailed; p != nullptr && unNodes < JSONS_MAX_PATH_NODES; p = p->pParent) {
        apPath[unNodes++] = p;
    }
    while (unNodes > 0) {
        JSONS_PathStep(apPath[--unNodes], &errorPath);
    }
    MSTR mstrValue = MSTR_View("(null)", 6);
    if (pFailed != nullptr && pFailed->eType != HRLN_JSON_E_Type_Null) {
        // The root test comes before the type tests, so a string that is itself the whole instance
        // shows as "(root)".
        if (pFailed->pParent == nullptr) {
            mstrValue = MSTR_View("(root)", 6);
        } else if (HRLN_JSONS_IsContainer(pFailed)) {
            mstrValue = HRLN_JSONS_Text(pFailed->pmstrName);
        } else if (pFailed->eType == HRLN_JSON_E_Type_String) {
            mstrValue = MSTR_View("(redacted)", 10);
        } else {
            mstrValue = HRLN_JSONS_Text(pFailed->pmstrValue);
        }
    }
    // No writer exists yet and the destructors free both streams, so a plain return is enough.
    if (HRLN_IS_ERROR(validationPath.hr) || HRLN_IS_ERROR(errorPath.hr)) {
        return JSONS_NO_MEMORY;
    }
    const HRLN_JSON_IF* json = HRLN_JSONS_g_pJSON;
    HRLN_JSON_WRITER* pWriter = nullptr;
    HRESULT32 result = json->Writer_Create(&pWriter, nullptr, nullptr, 0);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    const MSTR mstrValidationPath = validationPath.View();
    const MSTR mstrErrorPath = errorPath.View();
    result = json->Writer_BeginNode(pWriter, nullptr, HRLN_JSON_E_Type_Object);
    if (!HRLN_IS_ERROR(result)) {
        result = json->WPrintf(pWriter, "validation_path: %M", HRLN_JSON_Str(&mstrValidationPath));
    }
    if (!HRLN_IS_ERROR(result)) {
        result = json->WPrintf(pWriter, "error_path: %M", HRLN_JSON_Str(&mstrErrorPath));
    }
    if (!HRLN_IS_ERROR(result) && a_bWithValue) {
        result = json->WPrintf(pWriter, "error_value: %M", HRLN_JSON_Str(&mstrValue));
    }
    if (!HRLN_IS_ERROR(result)) {
        result = json->Writer_EndNode(pWriter, HRLN_JSON_E_Type_Object);
    }
    if (!HRLN_IS_ERROR(result)) {
        // The detached text passes to the caller, who frees it with the String service.
        result = json->Writer_Detach(pWriter, a_ppmstrReport);
    }
    // Reached on success and failure alike once the writer exists.
    json->Writer_Delete(&pWriter);
    return result;
}

}  // namespace

// Returns the failure code and leaves the matching report on the schema. Parameter errors return
// before the old report is touched.
HRESULT32 HRLN_JSONS_Validate(HRLN_JSON_PARAM* a_pInstance, HRLN_JSONS_SCHEMA* a_pSchema)
{
    if (a_pInstance == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_BAD_PARAM, " Null Parameter: a_pInstance\n");
    }
    if (a_pSchema == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_BAD_PARAM, " Null Parameter: a_pSchema\n");
    }
    HRLN_GUARD_RUNNING(MODULE_JSON, HRLN_JSONS_g_bReleased || HRLN_JSONS_g_pJSON == nullptr);
    // Dropped before validating, so that a pass leaves no old report behind. A pointer got earlier
    // from HRLN_JSONS_GetLastErrorMessage must not be used after this.
    if (a_pSchema->pmstrLastError != nullptr) {
        HRLN_JSONS_g_pString->Free(&a_pSchema->pmstrLastError);
    }
    HRLN_JSONS_CONTEXT context{};
    const HRESULT32 result = HRLN_JSONS_internal_Validate(&context, a_pInstance, a_pSchema);
    if (!HRLN_IS_ERROR(result)) {
        return JSONS_OK;
    }
    // Its own result is ignored: a report that cannot be built must not replace the validation's
    // answer.
    JSONS_Report(context, true, &a_pSchema->pmstrLastError);
    // The log names the places only: the refused value stays out of it.
    MSTR* pmstrLogged = nullptr;
    JSONS_Report(context, false, &pmstrLogged);
    const MSTR mstrLogged = HRLN_JSONS_Text(pmstrLogged);
    // Logged before the free below, since mstrLogged refers to that text.
    HRLN_BAILOUT(HRLN_LVL_INFO, result, "Schema validation failed: %.*s\n", static_cast<int>(mstrLogged.unLength), mstrLogged.strContent);
    if (pmstrLogged != nullptr) {
        HRLN_JSONS_g_pString->Free(&pmstrLogged);
    }
    return result;
}

// The caller gets a tree only if parsing and validation both succeed, and then has to delete it. A
// text that does not parse leaves the schema's last error as it was.
HRESULT32 HRLN_JSONS_ParseValidated(HRLN_STRARG a_mstrJson, HRLN_JSONS_SCHEMA* a_pSchema, HRLN_JSON_PARAM** a_ppJson)
{
    if (a_ppJson == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_BAD_PARAM, " Null Parameter: a_ppJson\n");
    }
    *a_ppJson = nullptr;
    if (a_pSchema == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_BAD_PARAM, " Null Parameter: a_pSchema\n");
    }
    HRLN_GUARD_RUNNING(MODULE_JSON, HRLN_JSONS_g_bReleased || HRLN_JSONS_g_pJSON == nullptr);
    HRLN_JSON_PARAM* pTree = nullptr;
    HRESULT32 result = HRLN_JSONS_g_pJSON->Parse(a_mstrJson, &pTree);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    result = HRLN_JSONS_Validate(pTree, a_pSchema);
    if (HRLN_IS_ERROR(result)) {
        // The report is a text of its own on the schema, so it can still be read after the tree is
        // gone.
        HRLN_JSONS_g_pJSON->DeleteParam(&pTree);
        HRLN_FAIL(HRLN_LVL_FILE, result, " Failed: Validation failed\n");
    }
    *a_ppJson = pTree;
    return JSONS_OK;
}

// Lends the schema's own text, which the caller must not free. JSONS_OK with a null text means
// that no report is kept.
HRESULT32 HRLN_JSONS_GetLastErrorMessage(HRLN_JSONS_SCHEMA* a_pSchema, const MSTR** a_ppmstrLastError)
{
    if (a_ppmstrLastError == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_BAD_PARAM, " Null Parameter: a_ppmstrLastError\n");
    }
    *a_ppmstrLastError = nullptr;
    if (a_pSchema == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSONS_BAD_PARAM, " Null Parameter: a_pSchema\n");
    }
    *a_ppmstrLastError = a_pSchema->pmstrLastError;
    return JSONS_OK;
}
