// The JSON writer: life cycle, the checks of every node operation, the open
// node frames, the flush step that streams text out, options, the item stack
// of the print templates and the operations on the output stream.
#include <cmath>
#include <cstdio>

#include "harlune/Packages/JSON/Service/JsonInternal.h"

namespace {

// Runs JSON writers over one of three back-ends: a tree in memory, text on a stream, or binary
// output on a stream. Node operations pass through one wrapper that counts the call, checks the
// writer and the name, runs the back-end and records a failure. Open objects and arrays form a
// chain of frames, innermost first, and the innermost decides whether the next item needs a name.
// A failure stays recorded and makes Detach refuse. A delete that arrives during a running
// operation is put off until the outermost one ends. The stream operations bypass the wrapper.
constexpr HRLN_JSON_WRITER_OPTIONS JSON_DEFAULT_OPTIONS = {0, nullptr, ",", ":"};

// The flag word also carries the number of open nodes, in steps of JSON_WRITER_OPEN_UNIT. The
// division drops the flag bits below one step, so three successful BeginNode calls give 3 whatever
// those flags are.
uint32_t JSON_OpenNodes(const HRLN_JSON_WRITER* a_pWriter)
{
    return a_pWriter->unFlags / JSON_WRITER_OPEN_UNIT;
}

// Also takes a half-built writer from Create, hence the null tests on stream and root. The
// writer's own memory goes last, since the steps before it read their pointers from there.
void JSON_FreeWriter(HRLN_JSON_WRITER* a_pWriter)
{
    while (a_pWriter->pNode != nullptr) {
        HRLN_JSON_PopFrame(a_pWriter);
    }
    if (a_pWriter->pStream != nullptr && HRLN_JSON_g_pIoStream != nullptr) {
        HRLN_JSON_g_pIoStream->Free(&a_pWriter->pStream);
    }
    // Null for stream writers, and after DetachRootNode, when the tree belongs to the caller.
    if (a_pWriter->pRoot != nullptr) {
        HRLN_JSON_FreeTree(a_pWriter->pRoot);
    }
    HRLN_JSON_g_pMem->Free(a_pWriter);
}

// A node operation: the writer's checks, the name rule, the back-end, and what
// follows every writer call.
template <class OP>
HRESULT32 JSON_NodeOp(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName, bool a_bCheckName, OP a_op)
{
    // The count goes up before the checks because AfterWrite lowers it on the failing paths too.
    HRLN_JSON_EnterWrite(a_pWriter);
    HRESULT32 result = HRLN_JSON_CheckWriter(a_pWriter);
    if (!HRLN_IS_ERROR(result) && a_bCheckName) {
        result = HRLN_JSON_CheckPushParam(a_pWriter, a_strName);
    }
    if (!HRLN_IS_ERROR(result)) {
        // Runs only once the checks have passed, which is why the operations passed in use the
        // writer without testing it for null.
        result = a_op();
    }
    // AfterWrite may free the writer, so nothing may touch it after this call.
    return HRLN_JSON_AfterWrite(a_pWriter, result);
}

// Stream operations of text and binary writers.
HRESULT32 JSON_CheckStream(HRLN_JSON_WRITER* a_pWriter)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_pWriter);
    // Writers that build a tree have no stream, so the stream operations end here for them with
    // JSON_MISUSE.
    if (a_pWriter->pStream == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_MISUSE, "a_pWriter->strmBuffer was HRLN_NULL The writer has no output stream\n");
    }
    return JSON_OK;
}

// An IOStream operation on the writer's stream, its result under the JSON id.
template <class OP>
HRESULT32 JSON_OnStream(HRLN_JSON_WRITER* a_pWriter, OP a_op)
{
    // Unlike the node operations, this neither raises the call count nor records a failure in
    // hrLast: a failed read or seek does not spoil a later Detach.
    const HRESULT32 result = JSON_CheckStream(a_pWriter);
    return HRLN_IS_ERROR(result) ? result : JSON_Retag(a_op(a_pWriter->pStream));
}

}  // namespace

// ---- checks and frames ------------------------------------------------------------------

HRESULT32 HRLN_JSON_CheckWriter(HRLN_JSON_WRITER* a_pWriter)
{
    JSON_GUARD_PTR(a_pWriter);
    // Create sets this flag as its last step, on memory that began zeroed, so a writer without it
    // was not completed.
    if ((a_pWriter->unFlags & JSON_WRITER_INITIALIZED) == 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_MISUSE, "(a_pWriter)->bInitialized was FALSE:\n    The writer is not initialized\n");
    }
    JSON_GUARD_RUNNING();
    return JSON_OK;
}

// Applies the name rule of the innermost open node. With {"a":[ written so far, the array is
// innermost and an item named b is refused; once the array is closed, the object is innermost and
// the same item passes, while one without a name is refused.
HRESULT32 HRLN_JSON_CheckPushParam(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strName)
{
    const HRLN_JSON_WRITER_NODE* pNode = a_pWriter->pNode;
    if (pNode == nullptr) {
        if (MSTR_Len(a_strName) != 0) {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MISUSE, "MSTR_Len(a_mstrName) != 0 was TRUE:\n    The JSON root can't have a name.\n");
        }
    } else if (pNode->eType == HRLN_JSON_E_Type_Object) {
        // Tests for a missing name, not for its length, whereas the root and array branches go by
        // length.
        if (a_strName.IsMissing()) {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MISUSE, "a_mstrName was HRLN_NULL Object elements needs a name.\n");
        }
    } else if (pNode->eType == HRLN_JSON_E_Type_Array) {
        if (MSTR_Len(a_strName) != 0) {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MISUSE, "MSTR_Len(a_mstrName) != 0 was TRUE:\n    Array elements cannot have a name.\n");
        }
    }
    return JSON_OK;
}

// A count rather than a flag, because a flush callback may call further operations on the same
// writer while the outer one is still running. A null writer is left for CheckWriter to report.
void HRLN_JSON_EnterWrite(HRLN_JSON_WRITER* a_pWriter)
{
    if (a_pWriter != nullptr) {
        ++a_pWriter->unCalls;
    }
}

HRESULT32 HRLN_JSON_AfterWrite(HRLN_JSON_WRITER* a_pWriter, HRESULT32 a_result)
{
    if (a_pWriter == nullptr) {
        return a_result;
    }
    if (HRLN_IS_ERROR(a_result)) {
        // Keeps the latest failure. A later success does not clear it, so one refused item is
        // enough to make Detach fail.
        a_pWriter->hrLast = a_result;
    }
    if (a_pWriter->unCalls > 0) {
        --a_pWriter->unCalls;
    }
    // A flush callback deleted the writer during the operation.
    if (a_pWriter->unCalls == 0 &&
        (a_pWriter->unFlags & (JSON_WRITER_DELETE_PENDING | JSON_WRITER_BUSY)) == JSON_WRITER_DELETE_PENDING) {
        // Example: a callback deletes the writer during one WriteLongNode. The count is 1, so
        // Delete only marks it; back here the count falls to 0, the busy flag is already clear,
        // and the writer goes.
        JSON_FreeWriter(a_pWriter);
    }
    return a_result;
}

// Needs an open frame: pNode is read without a test. The frame is unlinked before it is freed, so
// the chain stays whole.
void HRLN_JSON_PopFrame(HRLN_JSON_WRITER* a_pWriter)
{
    HRLN_JSON_WRITER_NODE* pNode = a_pWriter->pNode;
    a_pWriter->pNode = pNode->pOuter;
    HRLN_JSON_g_pMem->Free(pNode);
    // A frame can exist without a counted node, as BeginNode adds its step only after the back-end
    // has succeeded. Subtracting from a count of 0 would wrap the unsigned flag word.
    if (JSON_OpenNodes(a_pWriter) != 0) {
        a_pWriter->unFlags -= JSON_WRITER_OPEN_UNIT;
    }
}

// Makes the new frame the innermost one. For an array inside the root object, pNode is the array's
// frame, its pOuter the object's, and that one's pOuter is null. The open-node count is left to
// BeginNode.
HRESULT32 HRLN_JSON_PushFrame(HRLN_JSON_WRITER* a_pWriter, uint32_t a_eType, HRLN_JSON_PARAM* a_pParam)
{
    auto* pNode = static_cast<HRLN_JSON_WRITER_NODE*>(HRLN_JSON_g_pMem->NewZeroed(sizeof(HRLN_JSON_WRITER_NODE)));
    if (pNode == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NO_MEMORY, " Memory Error:pNode\n");
    }
    pNode->eType = a_eType;
    pNode->pParam = a_pParam;
    pNode->pOuter = a_pWriter->pNode;
    a_pWriter->pNode = pNode;
    return JSON_OK;
}

void HRLN_JSON_FlushStep(HRLN_JSON_WRITER* a_pWriter)
{
    // The busy flag stops recursion: a callback that writes to its own writer would otherwise
    // start the next flush from within this one. A writer with a callback has a stream, since
    // Create picks the tree only without a callback.
    if (a_pWriter->pfnFlush == nullptr || (a_pWriter->unFlags & JSON_WRITER_BUSY) != 0) {
        return;
    }
    // While writing goes on, text gathers until it reaches HRLN_JSON_FLUSH_SIZE. After Finalize
    // the length no longer matters, so a short rest is delivered too.
    if ((a_pWriter->unFlags & JSON_WRITER_FINALIZED) == 0 &&
        HRLN_JSON_g_pIoStream->GetLength(a_pWriter->pStream) < HRLN_JSON_FLUSH_SIZE) {
        return;
    }
    a_pWriter->unFlags |= JSON_WRITER_BUSY;
    a_pWriter->pfnFlush(a_pWriter->pvCookie, a_pWriter);
    // The writer still exists here even if the callback deleted it, because Delete only marks a
    // busy writer.
    a_pWriter->unFlags &= ~JSON_WRITER_BUSY;
}

uint32_t HRLN_JSON_FormatDouble(HRLN_JSON_WRITER* a_pWriter, double a_dValue, int a_nPrecision)
{
    // NaN and the infinities have no JSON form: such a value is written as null.
    if (!std::isfinite(a_dValue)) {
        // Length 0 together with an empty text is the sign of a value without a JSON form.
        a_pWriter->achNumber[0] = '\0';
        return 0;
    }
    // The precision counts significant digits: 0.1 gives 0.1 with 6 and 0.10000000000000001 with
    // 17. Large and tiny values switch to an exponent, such as 1E+20, which JSON allows. The text
    // lies in the writer's own buffer, so the next number overwrites it.
    const int n = std::snprintf(a_pWriter->achNumber, sizeof(a_pWriter->achNumber), "%.*G", a_nPrecision, a_dValue);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// ---- life cycle ---------------------------------------------------------------------------

HRESULT32 HRLN_JSON_Writer_Create(HRLN_JSON_WRITER** a_ppWriter, HRLN_JSON_PFN_FLUSH a_pfnFlush, void* a_pvCookie,
                                  uint32_t a_bBinary)
{
    JSON_GUARD_RUNNING();
    JSON_GUARD_PTR(a_ppWriter);
    *a_ppWriter = nullptr;
    // Zeroed memory leaves stream, root and frames null, which JSON_FreeWriter relies on if a
    // later step fails.
    auto* pWriter = static_cast<HRLN_JSON_WRITER*>(HRLN_JSON_g_pMem->NewZeroed(sizeof(HRLN_JSON_WRITER)));
    if (pWriter == nullptr) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NO_MEMORY, " Memory Error:pWriter\n");
    }
    pWriter->options = JSON_DEFAULT_OPTIONS;
    pWriter->pfnFlush = a_pfnFlush;
    pWriter->pvCookie = a_pvCookie;
    // -1 stands for an empty item stack, as index 0 is the first item.
    pWriter->nItemIndex = -1;
    // The binary request wins over the callback: binary with or without a callback takes
    // HRLN_JWSAX_BIN, text with a callback HRLN_JWSAX, and text without one HRLN_JWDOM.
    pWriter->pBackend = a_bBinary ? &HRLN_JWSAX_BIN : (a_pfnFlush != nullptr ? &HRLN_JWSAX : &HRLN_JWDOM);
    HRESULT32 result = JSON_OK;
    if (pWriter->pBackend != &HRLN_JWDOM) {
        result = HRLN_JSON_g_pIoStream->Create(HRLN_ENDIAN_BIG_ENDIAN, &pWriter->pStream);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Error initializing the stream.\n");
        }
    } else {
        // The root starts without a type, as it is not yet known whether an object, an array or a
        // plain value will be written.
        result = HRLN_JSON_NewParam(HRLN_JSON_E_Type_None, &pWriter->pRoot);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Creating root param failed\n");
        }
    }
    if (HRLN_IS_ERROR(result)) {
        JSON_FreeWriter(pWriter);
        return JSON_Retag(result);
    }
    pWriter->unFlags = JSON_WRITER_INITIALIZED;
    *a_ppWriter = pWriter;
    return JSON_OK;
}

// The caller's pointer is cleared in both outcomes, also when the deletion is put off.
HRESULT32 HRLN_JSON_Writer_Delete(HRLN_JSON_WRITER** a_ppWriter)
{
    JSON_GUARD_PTR(a_ppWriter);
    HRLN_JSON_WRITER* pWriter = *a_ppWriter;
    JSON_GUARD_PTR(pWriter);
    *a_ppWriter = nullptr;
    if ((pWriter->unFlags & JSON_WRITER_BUSY) != 0 || pWriter->unCalls != 0) {
        // Inside the flush callback: the running writer operation deletes it.
        pWriter->unFlags |= JSON_WRITER_DELETE_PENDING;
        // Tells the caller that the writer has not been freed yet; AfterWrite does it when the
        // outermost operation ends.
        return JSON_NOTHING_TO_DO;
    }
    JSON_FreeWriter(pWriter);
    return JSON_OK;
}

HRESULT32 HRLN_JSON_Writer_GetCookie(HRLN_JSON_WRITER* a_pWriter, void** a_ppvCookie)
{
    JSON_GUARD_PTR(a_ppvCookie);
    *a_ppvCookie = nullptr;
    const HRESULT32 result = HRLN_JSON_CheckWriter(a_pWriter);
    if (!HRLN_IS_ERROR(result)) {
        *a_ppvCookie = a_pWriter->pvCookie;
    }
    return result;
}

HRESULT32 HRLN_JSON_Writer_Finalize(HRLN_JSON_WRITER* a_pWriter)
{
    // Checked before the call is counted, so a refused Finalize leaves no trace in hrLast.
    const HRESULT32 result = HRLN_JSON_CheckWriter(a_pWriter);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_JSON_EnterWrite(a_pWriter);
    // Must be set before the flush step, which would otherwise hold back text shorter than the
    // flush size.
    a_pWriter->unFlags |= JSON_WRITER_FINALIZED;
    if (a_pWriter->pStream != nullptr) {
        HRLN_JSON_FlushStep(a_pWriter);
    }
    // Needed although nothing failed: the callback may have asked for the deletion, which is
    // carried out here.
    return HRLN_JSON_AfterWrite(a_pWriter, JSON_OK);
}

HRESULT32 HRLN_JSON_Writer_Detach(HRLN_JSON_WRITER* a_pWriter, MSTR** a_ppmstrDetached)
{
    JSON_GUARD_PTR(a_ppmstrDetached);
    *a_ppmstrDetached = nullptr;
    HRESULT32 result = HRLN_JSON_CheckWriter(a_pWriter);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Text with a refused or failed item in it would be incomplete, so the recorded error is
    // answered instead.
    if (HRLN_IS_ERROR(a_pWriter->hrLast)) {
        HRLN_FAIL(HRLN_LVL_PARAM, a_pWriter->hrLast, " Failed: some error while writing JSON\n");
    }
    if (a_pWriter->pStream != nullptr) {
        // Stream writers hand over what the stream holds; text already taken out by a flush
        // callback is not gathered again here.
        return JSON_Retag(HRLN_JSON_g_pIoStream->Detach(a_pWriter->pStream, a_ppmstrDetached));
    }
    // Tree writers become text only now, with the options in force at this moment. The tree stays
    // with the writer.
    result = HRLN_JSON_Param_ToString(a_pWriter->pRoot, &a_pWriter->options, a_ppmstrDetached);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_PARAM, result, " Failed: Serializing JSON DOM failed\n");
        HRLN_FAIL(HRLN_LVL_PARAM, result, " Failed: Converting writer instance to string failed\n");
    }
    return JSON_OK;
}

HRESULT32 HRLN_JSON_Writer_DetachAndDelete(HRLN_JSON_WRITER** a_ppWriter, MSTR** a_ppmstrDetached)
{
    JSON_GUARD_PTR(a_ppmstrDetached);
    *a_ppmstrDetached = nullptr;
    JSON_GUARD_PTR(a_ppWriter);
    JSON_GUARD_PTR(*a_ppWriter);
    const HRESULT32 result = HRLN_JSON_Writer_Detach(*a_ppWriter, a_ppmstrDetached);
    // The writer goes even if Detach failed, so the caller has nothing left to delete; the answer
    // is that of Detach.
    HRLN_JSON_Writer_Delete(a_ppWriter);
    return result;
}

HRESULT32 HRLN_JSON_Writer_DetachRootNode(HRLN_JSON_WRITER* a_pWriter, HRLN_JSON_PARAM** a_ppRoot)
{
    JSON_GUARD_PTR(a_ppRoot);
    *a_ppRoot = nullptr;
    const HRESULT32 result = HRLN_JSON_CheckWriter(a_pWriter);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    *a_ppRoot = a_pWriter->pRoot;
    // Ownership moves to the caller, who frees the tree with HRLN_JSON_DeleteParam. Clearing the
    // member keeps JSON_FreeWriter from freeing it as well. A stream writer has no root and hands
    // out null with JSON_OK.
    a_pWriter->pRoot = nullptr;
    return JSON_OK;
}

HRESULT32 HRLN_JSON_Writer_SetOptions(HRLN_JSON_WRITER* a_pWriter, const HRLN_JSON_WRITER_OPTIONS* a_pOptions)
{
    HRESULT32 result = HRLN_JSON_CheckWriter(a_pWriter);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    JSON_GUARD_PTR(a_pOptions);
    // A change halfway would mix two layouts in one document. Tree writers pass at any time,
    // because their options are first used when Detach makes the text.
    if (a_pWriter->pStream != nullptr && !HRLN_JSON_g_pIoStream->IsEmpty(a_pWriter->pStream)) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_UNKNOWN_TYPE,
                  "HRLN_JSON_g_pIoStream->IsEmpty( a_pWriter->strmBuffer ) was FALSE:\n    Stream already written, cannot change "
                  "options afterwards\n");
    }
    // The separator texts are not duplicated here, so they have to stay valid as long as the
    // writer uses them.
    a_pWriter->options = *a_pOptions;
    // A null separator means the default one, so a caller may fill in just the options it cares
    // about.
    if (a_pWriter->options.strItemSeparator == nullptr) {
        a_pWriter->options.strItemSeparator = ",";
    }
    if (a_pWriter->options.strNameSeparator == nullptr) {
        a_pWriter->options.strNameSeparator = ":";
    }
    return JSON_OK;
}

HRESULT32 HRLN_JSON_Writer_GetOptions(HRLN_JSON_WRITER* a_pWriter, HRLN_JSON_WRITER_OPTIONS* a_pOptions)
{
    JSON_GUARD_PTR(a_pOptions);
    *a_pOptions = HRLN_JSON_WRITER_OPTIONS{};
    const HRESULT32 result = HRLN_JSON_CheckWriter(a_pWriter);
    if (!HRLN_IS_ERROR(result)) {
        *a_pOptions = a_pWriter->options;
    }
    return result;
}

// ---- writing ------------------------------------------------------------------------------

HRESULT32 HRLN_JSON_Writer_BeginNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint32_t a_eNodeType)
{
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] {
        const HRESULT32 result = a_pWriter->pBackend->BeginNode(a_pWriter, a_mstrName, a_eNodeType);
        if (!HRLN_IS_ERROR(result)) {
            // Counted after success only. PopFrame takes the step off again when the node is
            // closed.
            a_pWriter->unFlags += JSON_WRITER_OPEN_UNIT;
        }
        return result;
    });
}

HRESULT32 HRLN_JSON_Writer_EndNode(HRLN_JSON_WRITER* a_pWriter, uint32_t a_eNodeType)
{
    // Closing takes no name, so the name rule is switched off; it would refuse a missing name
    // inside an object.
    return JSON_NodeOp(a_pWriter, nullptr, false, [&] {
        const HRLN_JSON_WRITER_NODE* pNode = a_pWriter->pNode;
        if (pNode == nullptr) {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MISUSE, "pNode was HRLN_NULL We are already at top element.\n");
        }
        // Nodes must close in reverse order of opening. Ending an object while an array inside it
        // is open fails here, before the back-end has written anything.
        if (pNode->eType != a_eNodeType) {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MISUSE, "( pNode->eType != a_eNodeType ) was TRUE:\n    Current JSON element is not of request type.\n");
        }
        const HRESULT32 result = a_pWriter->pBackend->EndNode(a_pWriter, a_eNodeType);
        if (!HRLN_IS_ERROR(result)) {
            // The back-end runs first, as it may still need the frame of the node it closes. If it
            // fails, the node stays open.
            HRLN_JSON_PopFrame(a_pWriter);
        }
        return result;
    });
}

HRESULT32 HRLN_JSON_Writer_WriteBoolNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint32_t a_bValue)
{
    // The typed operations below share this pattern. The lambda captures by reference, which holds
    // because JSON_NodeOp runs it before returning.
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] { return a_pWriter->pBackend->WriteBool(a_pWriter, a_mstrName, a_bValue); });
}

HRESULT32 HRLN_JSON_Writer_WriteUCharNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint8_t a_byValue)
{
    // The value keeps its own width up to the back-end, which has a separate entry for each of
    // these integer types.
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] { return a_pWriter->pBackend->WriteUChar(a_pWriter, a_mstrName, a_byValue); });
}

HRESULT32 HRLN_JSON_Writer_WriteUShortNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint16_t a_usValue)
{
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] { return a_pWriter->pBackend->WriteUShort(a_pWriter, a_mstrName, a_usValue); });
}

HRESULT32 HRLN_JSON_Writer_WriteULongNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, uint32_t a_unValue)
{
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] { return a_pWriter->pBackend->WriteULong(a_pWriter, a_mstrName, a_unValue); });
}

HRESULT32 HRLN_JSON_Writer_WriteCharNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, int8_t a_chValue)
{
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] { return a_pWriter->pBackend->WriteChar(a_pWriter, a_mstrName, a_chValue); });
}

HRESULT32 HRLN_JSON_Writer_WriteShortNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, int16_t a_snValue)
{
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] { return a_pWriter->pBackend->WriteShort(a_pWriter, a_mstrName, a_snValue); });
}

HRESULT32 HRLN_JSON_Writer_WriteLongNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, int32_t a_lValue)
{
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] { return a_pWriter->pBackend->WriteLong(a_pWriter, a_mstrName, a_lValue); });
}

HRESULT32 HRLN_JSON_Writer_WriteFloatNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, float a_fValue)
{
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] { return a_pWriter->pBackend->WriteFloat(a_pWriter, a_mstrName, a_fValue); });
}

HRESULT32 HRLN_JSON_Writer_WriteDoubleNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, double a_dValue)
{
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] { return a_pWriter->pBackend->WriteDouble(a_pWriter, a_mstrName, a_dValue); });
}

HRESULT32 HRLN_JSON_Writer_WriteSizeNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, size_t a_unValue)
{
    // The width of size_t depends on the platform, 4 bytes on 32-bit and 8 on 64-bit Windows or
    // Linux, so it has an entry of its own instead of going through the 32-bit one.
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] { return a_pWriter->pBackend->WriteSize(a_pWriter, a_mstrName, a_unValue); });
}

HRESULT32 HRLN_JSON_Writer_WritePtrdiffNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, ptrdiff_t a_nValue)
{
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] { return a_pWriter->pBackend->WritePtrdiff(a_pWriter, a_mstrName, a_nValue); });
}

HRESULT32 HRLN_JSON_Writer_WriteStringNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue)
{
    // A missing value is not refused here, unlike in Write and WriteJson; the back-end receives it
    // as it is.
    return JSON_NodeOp(a_pWriter, a_mstrName, true,
                       [&] { return a_pWriter->pBackend->WriteString(a_pWriter, a_mstrName, a_mstrValue); });
}

HRESULT32 HRLN_JSON_Writer_WriteNull(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName)
{
    // A null value is an item like the others: inside an object it needs a name.
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] { return a_pWriter->pBackend->WriteNull(a_pWriter, a_mstrName); });
}

HRESULT32 HRLN_JSON_Writer_WriteStandaloneString(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strValue)
{
    // Goes out without a name and without the name rule, so an open object does not refuse it
    // here.
    return JSON_NodeOp(a_pWriter, nullptr, false, [&] { return a_pWriter->pBackend->WriteStandaloneString(a_pWriter, a_strValue); });
}

HRESULT32 HRLN_JSON_Writer_Write(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_strData)
{
    return JSON_NodeOp(a_pWriter, nullptr, false, [&] {
        // The guard sits inside the operation on purpose of order: its failure returns through
        // AfterWrite, which records it and lowers the count.
        JSON_GUARD_PTR(a_strData);
        return a_pWriter->pBackend->WritePreformatted(a_pWriter, a_strData);
    });
}

HRESULT32 HRLN_JSON_Writer_WriteParam(HRLN_JSON_WRITER* a_pWriter, const HRLN_JSON_PARAM* a_pParam)
{
    // The name comes with the node itself, not as an argument, so the general rule is off and the
    // operation makes its own check.
    return JSON_NodeOp(a_pWriter, nullptr, false, [&] {
        JSON_GUARD_PTR(a_pParam);
        // A member needs its name; elsewhere a name is left out.
        if (a_pWriter->pNode != nullptr && a_pWriter->pNode->eType == HRLN_JSON_E_Type_Object && !HRLN_JSON_HasName(a_pParam)) {
            HRLN_FAIL(HRLN_LVL_PARAM, JSON_MISUSE, "a_mstrName was HRLN_NULL Object elements needs a name.\n");
        }
        return a_pWriter->pBackend->WriteParam(a_pWriter, a_pParam);
    });
}

HRESULT32 HRLN_JSON_Writer_WriteJson(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue)
{
    return JSON_NodeOp(a_pWriter, a_mstrName, true, [&] {
        // Only a missing text is refused at this level; its content goes to the back-end
        // unexamined.
        JSON_GUARD_PTR(a_mstrValue);
        return a_pWriter->pBackend->WriteJson(a_pWriter, a_mstrName, a_mstrValue);
    });
}

HRESULT32 HRLN_JSON_Writer_WriteBinBufferNode(HRLN_JSON_WRITER* a_pWriter, HRLN_STRARG a_mstrName, HRLN_STRARG a_mstrValue)
{
    return JSON_NodeOp(a_pWriter, a_mstrName, false, [&] {
        JSON_GUARD_PTR(a_mstrValue);
        return a_pWriter->pBackend->WriteBinBuffer(a_pWriter, a_mstrName, a_mstrValue);
    });
}

// ---- the item stack of the print templates --------------------------------------------------

HRESULT32 HRLN_JSON_Writer_PushType(HRLN_JSON_WRITER* a_pWriter, uint32_t a_eType)
{
    HRESULT32 result = HRLN_JSON_CheckWriter(a_pWriter);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // nItemIndex is the top slot, so the stack is full at size minus 1: with 4 slots, index 3
    // refuses the fifth push. The cast keeps the comparison signed, since -1 for the empty stack
    // would turn into a huge unsigned number.
    if (a_pWriter->nItemIndex >= static_cast<int32_t>(HRLN_JSON_ITEM_STACK_SIZE) - 1) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NO_MEMORY, "Item stack overflow\n");
    }
    a_pWriter->aunItems[++a_pWriter->nItemIndex] = a_eType;
    return JSON_OK;
}

HRESULT32 HRLN_JSON_Writer_PopType(HRLN_JSON_WRITER* a_pWriter)
{
    HRESULT32 result = HRLN_JSON_CheckWriter(a_pWriter);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    // Answers the same code as an overflow, JSON_NO_MEMORY; the two differ in the message alone.
    if (a_pWriter->nItemIndex < 0) {
        HRLN_FAIL(HRLN_LVL_PARAM, JSON_NO_MEMORY, "Item stack underflow\n");
    }
    // Clears the slot first and lowers the index afterwards; popping the last item brings the
    // index back to -1.
    a_pWriter->aunItems[a_pWriter->nItemIndex--] = 0;
    return JSON_OK;
}

// An empty stack matches no type. The writer is used unchecked and must not be null.
bool HRLN_JSON_Writer_TopTypeIs(const HRLN_JSON_WRITER* a_pWriter, uint32_t a_eType)
{
    return a_pWriter->nItemIndex >= 0 && a_pWriter->aunItems[a_pWriter->nItemIndex] == a_eType;
}

// ---- the output stream ---------------------------------------------------------------------

HRESULT32 HRLN_JSON_Writer_Compact(HRLN_JSON_WRITER* a_pWriter)
{
    return JSON_OnStream(a_pWriter, [](HRLN_IOSTREAM* s) { return HRLN_JSON_g_pIoStream->Compact(s); });
}

HRESULT32 HRLN_JSON_Writer_GetData(HRLN_JSON_WRITER* a_pWriter, char* a_strBuffer, uint32_t* a_punBytes)
{
    return JSON_OnStream(a_pWriter, [&](HRLN_IOSTREAM* s) { return HRLN_JSON_g_pIoStream->fread(s, a_strBuffer, a_punBytes); });
}

HRESULT32 HRLN_JSON_Writer_Read(HRLN_JSON_WRITER* a_pWriter, const char** a_pstrBuffer, uint32_t* a_punBytes)
{
    // Hands out a pointer through a_pstrBuffer, where GetData fills a buffer of the caller.
    return JSON_OnStream(a_pWriter, [&](HRLN_IOSTREAM* s) { return HRLN_JSON_g_pIoStream->Read(s, a_pstrBuffer, a_punBytes); });
}

uint32_t HRLN_JSON_Writer_GetBufferSize(HRLN_JSON_WRITER* a_pWriter)
{
    // 0 also stands for a failed check, so the caller cannot tell it from a true size of 0.
    return HRLN_IS_ERROR(JSON_CheckStream(a_pWriter)) ? 0 : HRLN_JSON_g_pIoStream->GetBufferSize(a_pWriter->pStream);
}

uint32_t HRLN_JSON_Writer_GetLength(HRLN_JSON_WRITER* a_pWriter)
{
    return HRLN_IS_ERROR(JSON_CheckStream(a_pWriter)) ? 0 : HRLN_JSON_g_pIoStream->GetLength(a_pWriter->pStream);
}

uint32_t HRLN_JSON_Writer_IsEmpty(HRLN_JSON_WRITER* a_pWriter)
{
    // A writer without a usable stream counts as empty.
    return HRLN_IS_ERROR(JSON_CheckStream(a_pWriter)) ? 1 : HRLN_JSON_g_pIoStream->IsEmpty(a_pWriter->pStream);
}

uint32_t HRLN_JSON_Writer_IsEOF(HRLN_JSON_WRITER* a_pWriter)
{
    // A failed check answers 1, so a loop that reads until the end stops instead of running on.
    return HRLN_IS_ERROR(JSON_CheckStream(a_pWriter)) ? 1 : HRLN_JSON_g_pIoStream->IsEOF(a_pWriter->pStream);
}

uint32_t HRLN_JSON_Writer_IsRoot(HRLN_JSON_WRITER* a_pWriter)
{
    if (HRLN_IS_ERROR(HRLN_JSON_CheckWriter(a_pWriter))) {
        return 0;
    }
    // True with no node open or just the outermost one: after BeginNode for the root object it is
    // 1, after a nested array 0, and 1 again once that array is closed.
    return a_pWriter->pNode == nullptr || a_pWriter->pNode->pOuter == nullptr ? 1 : 0;
}

uint32_t HRLN_JSON_Writer_IsFinalized(HRLN_JSON_WRITER* a_pWriter)
{
    // Without a writer or a running service the answer is finished, so code that waits for this
    // state does not wait forever.
    if (a_pWriter == nullptr || HRLN_JSON_g_bShuttingDown) {
        return 1;
    }
    return (a_pWriter->unFlags & JSON_WRITER_FINALIZED) != 0 ? 1 : 0;
}

HRESULT32 HRLN_JSON_Writer_GetReadPos(HRLN_JSON_WRITER* a_pWriter, uint32_t* a_punPos)
{
    HRLN_GUARD_PTR(MODULE_JSON, a_punPos);
    return JSON_OnStream(a_pWriter, [&](HRLN_IOSTREAM* s) { return HRLN_JSON_g_pIoStream->GetReadPos(s, a_punPos); });
}

HRESULT32 HRLN_JSON_Writer_SetReadPos(HRLN_JSON_WRITER* a_pWriter, uint32_t a_unPos)
{
    return JSON_OnStream(a_pWriter, [&](HRLN_IOSTREAM* s) { return HRLN_JSON_g_pIoStream->SetReadPos(s, a_unPos); });
}

HRESULT32 HRLN_JSON_Writer_ShiftReadPos(HRLN_JSON_WRITER* a_pWriter, int32_t a_nOffset)
{
    // The offset is signed, unlike the absolute position taken by SetReadPos.
    return JSON_OnStream(a_pWriter, [&](HRLN_IOSTREAM* s) { return HRLN_JSON_g_pIoStream->ShiftReadPos(s, a_nOffset); });
}

HRESULT32 HRLN_JSON_Writer_GetWritePos(HRLN_JSON_WRITER* a_pWriter, uint32_t* a_punPos)
{
    HRLN_GUARD_PTR(MODULE_JSON, a_punPos);
    return JSON_OnStream(a_pWriter, [&](HRLN_IOSTREAM* s) { return HRLN_JSON_g_pIoStream->GetWritePos(s, a_punPos); });
}

HRESULT32 HRLN_JSON_Writer_SetWritePos(HRLN_JSON_WRITER* a_pWriter, uint32_t a_unPos)
{
    // Moving the write position changes the stream alone; the frames and the open-node count stay
    // as they were.
    return JSON_OnStream(a_pWriter, [&](HRLN_IOSTREAM* s) { return HRLN_JSON_g_pIoStream->SetWritePos(s, a_unPos); });
}

HRESULT32 HRLN_JSON_Writer_ShiftWritePos(HRLN_JSON_WRITER* a_pWriter, int32_t a_nOffset)
{
    return JSON_OnStream(a_pWriter, [&](HRLN_IOSTREAM* s) { return HRLN_JSON_g_pIoStream->ShiftWritePos(s, a_nOffset); });
}
