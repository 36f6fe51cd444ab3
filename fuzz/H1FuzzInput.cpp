#include "fuzz/H1FuzzInput.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "harlune/Core/HTTPCore/HttpInternal.h"

namespace {

struct SCAN_OUTCOME {
    HRLN_H1_SCAN_RESULT eResult;
    uint32_t unHeadLength;
};

SCAN_OUTCOME Scan(const char* a_pBytes, uint32_t a_unSize, uint32_t a_unStep)
{
    HRLN_H1_SCAN scan{};
    for (uint32_t unHeld = a_unStep; ; unHeld += a_unStep) {
        const uint32_t unNow = unHeld < a_unSize ? unHeld : a_unSize;
        HRLN_H1_SCAN_RESULT result = HRLN_H1_ScanHead(&scan, a_pBytes, unNow, true);
        if (result != HRLN_H1_SCAN_MORE || unNow == a_unSize) {
            // Which of the method's faults shows first depends on the pieces; the answer is the same.
            result = result == HRLN_H1_SCAN_METHOD_LONG ? HRLN_H1_SCAN_METHOD_CHARS : result;
            return {result, result == HRLN_H1_SCAN_DONE ? scan.unHeadLength : 0};
        }
    }
}

// The chunk sizes and the end of a chunked body, the data skipped by its sizes.
uint64_t Dechunk(const char* a_pBytes, uint32_t a_unSize, uint32_t a_unStep)
{
    HRLN_H1_CHUNK chunk{};
    uint64_t ullDigest = 0;
    uint64_t ullData = 0;
    uint32_t unPos = 0;
    for (uint32_t unEnd = a_unStep; unPos < a_unSize; unEnd += a_unStep) {
        const uint32_t unAvailable = unEnd < a_unSize ? unEnd : a_unSize;
        while (unPos < unAvailable) {
            if (ullData != 0) {
                const uint32_t unSkip = static_cast<uint32_t>(ullData < unAvailable - unPos ? ullData : unAvailable - unPos);
                unPos += unSkip;
                ullData -= unSkip;
                continue;
            }
            uint32_t unTaken = 0;
            const HRLN_H1_CHUNK_RESULT result = HRLN_H1_ChunkFeed(&chunk, a_pBytes + unPos, unAvailable - unPos, &unTaken);
            unPos += unTaken;
            if (result == HRLN_H1_CHUNK_SIZE) {
                ullData = chunk.unSize;
                ullDigest = ullDigest * 31 + chunk.unSize + std::strlen(HRLN_H1_ChunkExtension(&chunk));
            } else if (result != HRLN_H1_CHUNK_MORE) {
                return ullDigest * 31 + result;
            }
        }
    }
    return ullDigest * 31 + HRLN_H1_CHUNK_MORE;
}

}  // namespace

void H1FuzzUseCore(MCB* a_pMCB)
{
    HRLN_HTTP_g.pMCB = a_pMCB;
    HRLN_HTTP_g.pMem = a_pMCB->pMem;
    HRLN_HTTP_g.pTimer = a_pMCB->pTimer;
    HRLN_HTTP_g.pString = a_pMCB->pString;
    HRLN_HTTP_g.pStream = a_pMCB->pStream;
    HRLN_HTTP_g.unMaxRequests = HTTP_MAX_REQUESTS_DEFAULT;
}

void H1FuzzOneInput(const uint8_t* a_pData, size_t a_unSize)
{
    const char* pBytes = reinterpret_cast<const char*>(a_pData);
    const uint32_t unSize = static_cast<uint32_t>(a_unSize < HRLN_CIB_RECEIVE_BUFFER - 1 ? a_unSize : HRLN_CIB_RECEIVE_BUFFER - 1);
    const SCAN_OUTCOME whole = Scan(pBytes, unSize, unSize == 0 ? 1 : unSize);
    for (uint32_t unStep : {1u, unSize / 3 + 1}) {
        const SCAN_OUTCOME pieces = Scan(pBytes, unSize, unStep);
        if (pieces.eResult != whole.eResult || pieces.unHeadLength != whole.unHeadLength) {
            std::abort();
        }
    }
    if (Dechunk(pBytes, unSize, unSize == 0 ? 1 : unSize) != Dechunk(pBytes, unSize, 1)) {
        std::abort();
    }
    if (whole.eResult != HRLN_H1_SCAN_DONE) {
        return;
    }
    // A slot of its own, without socket: the parser's refusals cannot answer.
    auto pCib = std::make_unique<CIB>();
    auto pBuffer = std::make_unique<char[]>(HRLN_CIB_RECEIVE_BUFFER);
    std::memcpy(pBuffer.get(), pBytes, whole.unHeadLength);
    pBuffer[whole.unHeadLength] = '\0';
    pCib->strReceiveBuffer = pBuffer.get();
    pCib->pECB = &pCib->tECB;
    ECB* pECB = pCib->pECB;
    HRLN_ECB_InitECB(pECB);
    pECB->ConnId = pCib.get();
    if (HRLN_IS_SUCCESS(HRLN_ParseHeader(pECB, pBuffer.get(), whole.unHeadLength))) {
        const size_t unPath = std::strlen(pECB->strPath);
        if (unPath >= HRLN_MAX_URL_LEN || pECB->strVerb == nullptr || HRLN_ECB_Method(pECB) == HRLN_HTTP_METHOD_NONE ||
            (pECB->unVersion != HRLN_HTTP_VERSION_1_0 && pECB->unVersion != HRLN_HTTP_VERSION_1_1)) {
            std::abort();
        }
        for (size_t i = 0; i < unPath; ++i) {
            if (static_cast<unsigned char>(pECB->strPath[i]) < 32) {
                std::abort();
            }
        }
        for (uint32_t i = 0; i < pECB->unHeaderCount; ++i) {
            const HRLN_HTTP_HEADER& header = pECB->pHeaderList[i];
            if (header.mstrName.unLength == 0 || std::memchr(header.mstrName.strContent, ':', header.mstrName.unLength) != nullptr) {
                std::abort();
            }
        }
    }
    ECB_CleanUp(pECB, 0);
}
