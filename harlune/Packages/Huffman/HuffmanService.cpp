// The Huffman service: its operations on counted strings, start and clean-up.
#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Core/HarluneCore/HrlnService.h"
#include "harlune/Core/HarluneCore/Mem.h"
#include "harlune/Packages/Huffman/Huffman.h"

namespace {

bool HRLN_HUFF_g_bStopped = false;
bool HRLN_HUFF_g_bShuttingDown = false;

constexpr HRESULT32 HUFF_RESULT(uint16_t a_status) { return HRLN_RESULT(a_status, MODULE_HUFFMAN); }

HRESULT32 HRLN_HUFF_Cleanup(uint32_t a_unLoadCount, uint32_t a_unForce)
{
    HRLN_HUFF_g_bShuttingDown = true;
    return HRLN_CleanupStep(&HRLN_HUFF_g_bStopped, a_unLoadCount, a_unForce, MODULE_HUFFMAN).hrAnswer;
}

// Hands a Mem buffer over as the caller's output string (NUL-terminated).
void HRLN_HUFF_HandOver(uint8_t* a_pbyBuffer, uint32_t a_unLength, MSTR* a_pmstrOut)
{
    a_pbyBuffer[a_unLength] = 0;
    *a_pmstrOut = MSTR_EMPTY_VIEW();
    a_pmstrOut->strContent = reinterpret_cast<char*>(a_pbyBuffer);
    a_pmstrOut->unLength = a_unLength;
}

constexpr HRLN_HUFFMAN_IF HRLN_HUFF_g_Interface = {
    sizeof(HRLN_HUFFMAN_IF), nullptr, HRLN_HUFF_Create, HRLN_HUFF_Free, HRLN_HUFF_Encode, HRLN_HUFF_Decode,
};

}  // namespace

HRESULT32 HRLN_HUFF_Encode(const HRLN_HUFF_CODER* a_pCoder, HRLN_STRARG a_strInput, MSTR* a_pmstrOut)
{
    HRLN_GUARD_RUNNING(MODULE_HUFFMAN, HRLN_HUFF_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_HUFFMAN, a_pCoder);
    HRLN_GUARD_PTR(MODULE_HUFFMAN, a_strInput);
    HRLN_GUARD_PTR(MODULE_HUFFMAN, a_pmstrOut);
    const auto* pbyIn = reinterpret_cast<const uint8_t*>(MSTR_Raw(a_strInput));
    const uint32_t unLength = MSTR_Len(a_strInput);
    const uint32_t unPacked = HRLN_HUFF_EncodedLength(a_pCoder, pbyIn, unLength);
    auto* pbyOut = static_cast<uint8_t*>(HRLN_MEM_New(unPacked + 1));
    if (pbyOut == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HUFFMAN, "pbyOut");
    }
    HRLN_HUFF_EncodeTo(a_pCoder, pbyIn, unLength, pbyOut);
    HRLN_HUFF_HandOver(pbyOut, unPacked, a_pmstrOut);
    return HUFF_RESULT(ST_OK);
}

HRESULT32 HRLN_HUFF_Decode(const HRLN_HUFF_CODER* a_pCoder, HRLN_STRARG a_strPacked, MSTR* a_pmstrOut)
{
    HRLN_GUARD_RUNNING(MODULE_HUFFMAN, HRLN_HUFF_g_bShuttingDown);
    HRLN_GUARD_PTR(MODULE_HUFFMAN, a_pCoder);
    HRLN_GUARD_PTR(MODULE_HUFFMAN, a_strPacked);
    HRLN_GUARD_PTR(MODULE_HUFFMAN, a_pmstrOut);
    const auto* pbyIn = reinterpret_cast<const uint8_t*>(MSTR_Raw(a_strPacked));
    const uint32_t unLength = MSTR_Len(a_strPacked);
    const uint32_t unCapacity = HRLN_HUFF_MaxDecodedLength(a_pCoder, unLength);
    auto* pbyOut = static_cast<uint8_t*>(HRLN_MEM_New(unCapacity + 1));
    if (pbyOut == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HUFFMAN, "pbyOut");
    }
    uint32_t unDecoded = 0;
    const HRESULT32 result = HRLN_HUFF_DecodeTo(a_pCoder, pbyIn, unLength, pbyOut, unCapacity, &unDecoded);
    if (HRLN_IS_ERROR(result)) {
        HRLN_MEM_Free(pbyOut);
        return result;
    }
    HRLN_HUFF_HandOver(pbyOut, unDecoded, a_pmstrOut);
    return result;
}

HRESULT32 HRLN_HUFF_Initialize(HRLN_STRARG a_strServiceName, MCB* a_pMCB, uintptr_t a_hModule, void* /*a_pRecord*/)
{
    HRLN_GUARD_PTR(MODULE_NONE, a_pMCB);
    HRLN_HUFF_g_bShuttingDown = false;
    HRLN_HUFF_g_bStopped = false;
    const HRESULT32 result = HRLN_FINISH_START(HUFF_RESULT(ST_OK), a_pMCB, a_strServiceName, &HRLN_HUFF_g_Interface,
                                               HRLN_HUFF_Cleanup, a_hModule, HRLN_LVL_ERROR, " Failed: Registerservice failed.");
    return HRLN_RETAG(result, MODULE_HUFFMAN);
}
