// Streams to and from files of the FileSys service: the persisted stream
// record and whole text files.
#include "harlune/Core/HarluneCore/StreamInternal.h"
#include "harlune/Core/Services/FileSys/FileSys.h"

namespace {

// Persisted record head: order, capacity, length, position, flags.
constexpr uint32_t STRM_RECORD_HEAD = 14;

// Holds the FileSys service for the length of one operation.
class FileSysRef {
public:
    // Looks the service up through the MCB, testing both pointers the lookup needs first. A
    // failure cannot be returned from here, so it shows as a null m_pOps, which callers query with
    // Missing().
    FileSysRef()
    {
        m_pMCB = HRLN_STRM_GetMCB();
        if (m_pMCB == nullptr || m_pMCB->LookUpService == nullptr ||
            HRLN_IS_ERROR(HRLN_LookUp(m_pMCB, "FileSys", &m_pOps))) {
            // Whatever a failed lookup left here is cleared, so that the destructor does not
            // release a service that was not obtained.
            m_pOps = nullptr;
        }
    }
    // Runs on each return of an operation, so the early exits need no release of their own.
    ~FileSysRef()
    {
        if (m_pOps != nullptr) {
            HRLN_Free(m_pMCB, "FileSys", &m_pOps);
        }
    }
    // A copy would release the same lookup a second time.
    FileSysRef(const FileSysRef&) = delete;
    FileSysRef& operator=(const FileSysRef&) = delete;

    bool Missing() const { return m_pOps == nullptr; }

    HRESULT32 Write(HRLN_FILESYS_FILE* a_hFile, const void* a_pvData, uint32_t a_unLength) const
    {
        // An empty stream may have a null buffer; leaving here keeps that pointer away from
        // fwrite.
        if (a_unLength == 0) {
            return STRM_OK;
        }
        // With an element size of 1 the result counts bytes and can be compared with the length.
        const int32_t nWritten = m_pOps->fwrite(a_pvData, 1, a_unLength, a_hFile);
        // The sign is tested before the cast, since -1 would turn into 4294967295. A short write
        // counts as a failure too.
        return nWritten >= 0 && static_cast<uint32_t>(nWritten) == a_unLength ? STRM_OK : STRM_RESULT(ST_WRITE_FAILED);
    }
    HRESULT32 Read(HRLN_FILESYS_FILE* a_hFile, void* a_pvData, uint32_t a_unLength) const
    {
        if (a_unLength == 0) {
            return STRM_OK;
        }
        const int32_t nRead = m_pOps->fread(a_pvData, 1, a_unLength, a_hFile);
        return nRead >= 0 && static_cast<uint32_t>(nRead) == a_unLength ? STRM_OK : STRM_RESULT(ST_MISSING);
    }
    HRESULT32 Length(HRLN_FILESYS_FILE* a_hFile, uint32_t* a_punLength) const
    {
        // The status is passed on under the Stream module's id, so callers see one module for the
        // errors of these operations.
        return HRLN_RETAG(m_pOps->GetFileLength(a_hFile, a_punLength), MODULE_STREAM);
    }

private:
    // Kept because the release in the destructor needs it again.
    MCB* m_pMCB = nullptr;
    const HRLN_FILESYS_IF* m_pOps = nullptr;
};

// The checks of every file operation; a_fs then holds the FileSys service.
#define HRLN_STRM_FILE_PROLOGUE(a_hFile, a_strm, a_fs)                                       \
    HRLN_GUARD_PTR(MODULE_STREAM, a_hFile);                                                  \
    HRLN_GUARD_PTR(MODULE_STREAM, a_strm);                                                   \
    const FileSysRef a_fs;                                                                   \
    do {                                                                                     \
        if ((a_fs).Missing()) {                                                              \
            HRLN_BAILOUT(HRLN_LVL_WARNING, STRM_RESULT(ST_NOT_INITIALIZED), "Service '%s' not found.\n", "FileSys"); \
            return STRM_RESULT(ST_NOT_INITIALIZED);                                          \
        }                                                                                    \
    } while (0)

// A 4-byte number of the record in the stream's byte order.
void PutSize(const STRM* a_pStream, uint8_t* a_pbyAt, uint32_t a_unValue)
{
    // The numbers lie at offsets 1, 5 and 9 of the head, so they are copied as bytes and not
    // stored through a uint32_t pointer.
    HRLN_STRM_CopyNumber(a_pStream, a_pbyAt, &a_unValue, sizeof(a_unValue));
}

uint32_t GetSize(const STRM* a_pStream, const uint8_t* a_pbyAt)
{
    uint32_t unValue = 0;
    HRLN_STRM_CopyNumber(a_pStream, &unValue, a_pbyAt, sizeof(unValue));
    return unValue;
}

}  // namespace

HRESULT32 HRLN_STRM_PersistToFile(HRLN_FILESYS_FILE* a_hFile, const STRM* a_strmToPersist)
{
    HRLN_STRM_FILE_PROLOGUE(a_hFile, a_strmToPersist, fs);
    const STRM* pStream = a_strmToPersist;
    HRLN_STRM_GUARD_ENDIAN(pStream, "Persisting uninitialized stream.");
    uint8_t abyHead[STRM_RECORD_HEAD];
    // The order goes first as a single byte, because a reader needs it before it can decode the
    // numbers that follow. The layout is 1 + 3 * 4 + 1 = 14 bytes.
    abyHead[0] = pStream->byStreamEndian;
    PutSize(pStream, abyHead + 1, pStream->unCapacity);
    PutSize(pStream, abyHead + 5, pStream->unStreamSize);
    PutSize(pStream, abyHead + 9, pStream->unPosition);
    abyHead[13] = pStream->byFlags;
    // A record that did not reach the file is lost data: say so.
    HRESULT32 result = fs.Write(a_hFile, abyHead, sizeof(abyHead));
    // The data follows only a complete head; otherwise its bytes would stand where a reader
    // expects the head.
    if (HRLN_IS_SUCCESS(result)) {
        result = fs.Write(a_hFile, pStream->strStream, pStream->unStreamSize);
    }
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_FILE, result, " Failed: Error writing file.\n");
    }
    return result;
}

HRESULT32 HRLN_STRM_RestoreFromFile(HRLN_FILESYS_FILE* a_hFile, STRM* a_strmToLoad, uint8_t a_byHostEndian)
{
    HRLN_STRM_FILE_PROLOGUE(a_hFile, a_strmToLoad, fs);
    STRM* pStream = a_strmToLoad;
    *pStream = STRM{};
    // Both orders have to be in place before the first GetSize, which compares them to decide
    // whether to reverse.
    pStream->byHostEndian = a_byHostEndian;
    uint8_t abyHead[STRM_RECORD_HEAD];
    // Only order, capacity and length (1 + 4 + 4 bytes) are read at first, so the length can be
    // checked before going on.
    HRESULT32 result = fs.Read(a_hFile, abyHead, 9);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    pStream->byStreamEndian = abyHead[0];
    pStream->unCapacity = GetSize(pStream, abyHead + 1);
    pStream->unStreamSize = GetSize(pStream, abyHead + 5);
    uint32_t unTemp = 0;
    // This is the length of the whole file, so it is an upper limit and not the exact rest: in a
    // file of 1000 bytes a claimed length of 2000 is refused before memory is allocated.
    result = fs.Length(a_hFile, &unTemp);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Reading file length failed\n");
    }
    if (pStream->unStreamSize > unTemp) {
        HRLN_FAIL(HRLN_LVL_WARNING, STRM_RESULT(ST_NOT_INITIALIZED),
                  "pStream->unStreamSize > unTemp was TRUE:\n    Embedded stream claims to be longer than the file containing it!\n");
    }
    // The remaining 5 bytes of the head: position (4) and flags (1).
    result = fs.Read(a_hFile, abyHead + 9, 5);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    pStream->unPosition = GetSize(pStream, abyHead + 9);
    // Every later read relies on position <= length.
    if (pStream->unPosition > pStream->unStreamSize) {
        HRLN_FAIL(HRLN_LVL_WARNING, STRM_RESULT(ST_NOT_INITIALIZED),
                  "pStream->unPosition > pStream->unStreamSize was TRUE:\n    Stored position lies behind the data!\n");
    }
    // Only the flags the stream knows; ownership follows from the buffer made here.
    pStream->byFlags = abyHead[13] & HRLN_STRM_FLAGS_KNOWN & static_cast<uint8_t>(~HRLN_STRM_FLAG_OWNED);
    pStream->chSave = 0;
    // The buffer is sized by the capacity, so a stored capacity of 10 with a length of 50 is
    // raised to 50.
    if (pStream->unCapacity < pStream->unStreamSize) {
        pStream->unCapacity = pStream->unStreamSize;
    }
    // An empty stream that never had a buffer comes back without one.
    if (pStream->unCapacity == 0) {
        return STRM_OK;
    }
    // The largest value is refused because adding 1 for the NUL would wrap the size to 0.
    if (pStream->unCapacity == UINT32_MAX ||
        (pStream->strStream = static_cast<char*>(HRLN_STRM_MemNew(pStream->unCapacity + 1))) == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_STREAM, "pStream->strStream");
    }
    pStream->byFlags |= HRLN_STRM_FLAG_OWNED;
    pStream->strStream[pStream->unStreamSize] = '\0';
    // If this read fails, the stream still owns its buffer, and the caller has to free it.
    return fs.Read(a_hFile, pStream->strStream, pStream->unStreamSize);
}

HRESULT32 HRLN_STRM_LoadTxtFile(HRLN_FILESYS_FILE* a_hFile, STRM* a_strmToLoad, uint8_t a_byEndian)
{
    HRLN_STRM_FILE_PROLOGUE(a_hFile, a_strmToLoad, fs);
    STRM* pStream = a_strmToLoad;
    HRLN_STRM_FreeStream(pStream);
    HRLN_STRM_InitStreamEx(pStream, a_byEndian, a_byEndian);
    uint32_t unFileLength = 0;
    // An empty file is reported as an error, not as an empty stream.
    if (HRLN_IS_ERROR(fs.Length(a_hFile, &unFileLength)) || unFileLength == 0) {
        return STRM_RESULT(ST_NOT_INITIALIZED);
    }
    // The extra byte is for the NUL written below; the test keeps the addition from wrapping.
    HRESULT32 result = unFileLength == UINT32_MAX ? STRM_RESULT(ST_NO_MEMORY) : HRLN_STRM_ExpandStream(pStream, unFileLength + 1);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error expanding stream.\n");
    }
    // The full file length is requested, so the file has to stand at its start; from a later place
    // the read comes up short and fails.
    result = fs.Read(a_hFile, pStream->strStream, unFileLength);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, result, " Failed: Error reading file.\n");
    }
    // The bytes went straight into the buffer and not through Write, so length and position are
    // set by hand. The position ends up behind the text: writing continues there, while reading
    // needs the position moved back first.
    pStream->unStreamSize = unFileLength;
    pStream->unPosition = unFileLength;
    pStream->strStream[unFileLength] = '\0';
    return STRM_OK;
}

HRESULT32 HRLN_STRM_SaveTxtFile(HRLN_FILESYS_FILE* a_hFile, const STRM* a_strmToSave, uint32_t a_unWhole)
{
    HRLN_STRM_FILE_PROLOGUE(a_hFile, a_strmToSave, fs);
    // With length 100 and position 30, a whole save writes 100 bytes and a partial one the 70 from
    // offset 30. A position at the end writes nothing and succeeds.
    const uint32_t unFrom = a_unWhole ? 0 : a_strmToSave->unPosition;
    const HRESULT32 result = a_strmToSave->strStream == nullptr
                                 ? STRM_OK
                                 : fs.Write(a_hFile, a_strmToSave->strStream + unFrom, a_strmToSave->unStreamSize - unFrom);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_INFO, result, " Failed: Error writing file.\n");
    }
    return result;
}
