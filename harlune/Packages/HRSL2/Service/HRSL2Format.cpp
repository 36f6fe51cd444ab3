// The compiled file: writer, reader with its checks, instructions, version.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "harlune/Packages/HRSL2/Service/HRSL2Internal.h"

// Converts a page between its in-memory form and one compiled byte stream, and packs and unpacks
// the fixed-size instructions of its code. Writer and reader must agree on one order: version,
// tagged data segment, tagged code segment, function names, symbol count, source lines, and last
// the fragments without a tag. Loading checks the version first, bounds each length and count
// before using it, and checks the fragments once the code they point into is there. The version
// held here is shared state: the writer stamps it into the output and the loader compares a file
// against it. Streams nested in the file pass through one write helper and one checked read
// helper, so their head has a single layout.
HRLN_HRSL2_VERSION HRLN_HRSL2_g_stVersion = {0x00C3, 8, 2, 5, 0x0000000B};

namespace {

// Stored in each file as the table size. The reader only refuses a larger number than its own
// limit and otherwise allocates its full table, so a smaller number in a file changes nothing.
constexpr uint16_t HRSL_FUNCTION_TABLE_SIZE = HRLN_HRSL2_MAX_FUNCTIONS;
// An embedded stream's head: order, capacity, length, position, flags.
constexpr uint32_t HRSL_EMBEDDED_HEAD = 14;
// Capacity a stream may claim beyond its data: what growing leaves behind, no more.
constexpr uint64_t HRSL_CAPACITY_SLACK = 0x10000;

// The stream as the file holds it: no room beyond the data and the flags a
// reader's own buffer gets, so that equal pages give equal bytes.
STRM HRSL_FileView(const STRM* a_pStream)
{
    // A struct copy: the view shares the data pointer with the original, so it must not be freed
    // and is good only while the original lives. Changes to its fields leave the caller's stream
    // as it was.
    STRM view = *a_pStream;
    // A stream with 100 bytes of data in a 4096-byte buffer is written with capacity 100, the same
    // as one that was never grown.
    view.unCapacity = view.unStreamSize;
    view.byFlags = view.unStreamSize != 0 ? HRLN_STRM_FLAG_OWNED : 0;
    view.byStreamEndian = HRLN_ENDIAN_LITTLE_ENDIAN;
    return view;
}

HRESULT32 HRSL_WriteEmbedded(STRM* a_pStorage, const STRM* a_pStream, bool a_bFromStart)
{
    return HRLN_HRSL2_STRM_WriteFileStream(a_pStorage, a_pStream, a_bFromStart);
}

// A u16 count or slot of the file, failing under the reader's own message.
HRESULT32 HRSL_ReadWord(STRM* a_pStream, uint16_t* a_pwValue, const char* a_strWhat)
{
    const HRESULT32 result = HRSL_Strm().ReadUShort(a_pStream, a_pwValue);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_STRM_CmplStrm2Page", HRLN_RETAG(result, MODULE_HRSL),
                     " Failed: Reading %s from stream failed\n", a_strWhat);
    }
    return HRSL_OK;
}

// The bytes of a record or name: a view into the stream, refused when cut short.
HRESULT32 HRSL_ReadBytes(STRM* a_pStream, uint32_t a_unLength, const char** a_pstrBytes)
{
    // Goes in as the wanted length and comes back as the length delivered, which is why it is
    // compared again after the read.
    uint32_t unAmount = a_unLength;
    *a_pstrBytes = nullptr;
    // A zero length succeeds with a null pointer, so callers must deal with empty data before they
    // use the bytes.
    if (a_unLength == 0) {
        return HRSL_OK;
    }
    // A short read counts as a failure just like an error. The pointer handed out belongs to the
    // stream, so a caller that keeps the text has to copy it before the stream is freed.
    const HRESULT32 result = HRSL_Strm().Read(a_pStream, a_pstrBytes, &unAmount);
    if (HRLN_IS_ERROR(result) || unAmount != a_unLength) {
        return HRLN_RESULT(ST_MISSING, MODULE_HRSL);
    }
    return HRSL_OK;
}

// Reads the table size, the number of names, and then one record of slot, length and bytes per
// name. Slots without a name are not in the file and stay null in the page.
HRESULT32 HRSL_ReadFunctionTable(STRM* a_pStream, HRLN_HRSL2_PAGE* a_pPage)
{
    uint16_t wTableSize = 0;
    HRESULT32 result = HRSL_ReadWord(a_pStream, &wTableSize, "function table size");
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (wTableSize > HRLN_HRSL2_MAX_FUNCTIONS) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_STRM_CmplStrm2Page", HRSL_NO_MEMORY,
                     "( wTemp > HRLN_HRSL2_MAX_FUNCTIONS ) was TRUE:\n"
                     "    Too many functions in compiled script, increase HRLN_HRSL2_MAX_FUNCTIONS.\n");
    }
    if (a_pPage->apmstrFunctionNames == nullptr) {
        // Sized by the limit and not by the file's table size, because slots are checked against
        // the limit. The zeroing matters: a non-null entry is what marks a slot as taken.
        a_pPage->apmstrFunctionNames = static_cast<MSTR**>(HRSL_Mem().NewZeroed(HRLN_HRSL2_MAX_FUNCTIONS * sizeof(MSTR*)));
        if (a_pPage->apmstrFunctionNames == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_HRSL, "a_pPage->apmstrFunctionNames");
        }
    }
    uint16_t wCount = 0;
    if (HRLN_IS_ERROR(result = HRSL_ReadWord(a_pStream, &wCount, "function count"))) {
        return result;
    }
    if (wCount > HRLN_HRSL2_MAX_FUNCTIONS) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_STRM_CmplStrm2Page", HRSL_SYNTAX, "More functions than slots: %u\n",
                     static_cast<unsigned>(wCount));
    }
    for (uint16_t i = 0; i < wCount; ++i) {
        uint16_t wSlot = 0;
        uint16_t wLength = 0;
        if (HRLN_IS_ERROR(result = HRSL_ReadWord(a_pStream, &wSlot, "slot")) ||
            HRLN_IS_ERROR(result = HRSL_ReadWord(a_pStream, &wLength, "length"))) {
            return result;
        }
        // The range test has to come first, since the second test indexes with the slot. If two
        // records both name slot 3, the second finds the entry filled and is refused; storing it
        // would lose the first string.
        if (wSlot >= HRLN_HRSL2_MAX_FUNCTIONS || a_pPage->apmstrFunctionNames[wSlot] != nullptr) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_STRM_CmplStrm2Page", HRSL_SYNTAX,
                         "Function slot %u out of range or used twice.\n", static_cast<unsigned>(wSlot));
        }
        // The writer skips empty names and does not count them, so a record of length zero cannot
        // come from it.
        if (wLength == 0) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_STRM_CmplStrm2Page", HRSL_BAD_STATE,
                         "wLen == 0 was TRUE:\n    Read empty function name from stream\n");
        }
        const char* strName = nullptr;
        if (HRLN_IS_ERROR(result = HRSL_ReadBytes(a_pStream, wLength, &strName))) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_STRM_CmplStrm2Page", result, " Failed: Reading function name failed\n");
        }
        // The length is passed along because the name has no terminator in the file; the next
        // record follows its last byte directly.
        result = HRSL_Str().CreateFromBuffer(strName, wLength, &a_pPage->apmstrFunctionNames[wSlot]);
        if (HRLN_IS_ERROR(result)) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_STRM_CmplStrm2Page", HRLN_RETAG(result, MODULE_HRSL),
                         " Failed: Creating function name string failed\n");
        }
    }
    return HRSL_OK;
}

// Reads a count and then a length and text per line. Each text is copied into the page, so the
// page does not depend on the input stream afterwards.
HRESULT32 HRSL_ReadSourceLines(STRM* a_pStream, HRLN_HRSL2_PAGE* a_pPage)
{
    uint16_t wCount = 0;
    HRESULT32 result = HRSL_ReadWord(a_pStream, &wCount, "source line count");
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    if (wCount > HRLN_HRSL2_MAX_SOURCE_LINES) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_STRM_CmplStrm2Page", HRSL_NO_MEMORY, "Too many source lines: %u\n",
                     static_cast<unsigned>(wCount));
    }
    // With no lines the page keeps no array, and the writer treats a missing array as lines that
    // are all empty.
    if (wCount == 0) {
        return HRSL_OK;
    }
    // Zeroed so that empty lines, which the loop skips, stay null. The writer turns null back into
    // length zero, so they survive a round trip.
    a_pPage->strSourceLine = static_cast<char**>(HRSL_Mem().NewZeroed(wCount * sizeof(char*)));
    if (a_pPage->strSourceLine == nullptr) {
        HRLN_FAIL_MEMORY(MODULE_HRSL, "a_pPage->strSourceLine");
    }
    // Set as soon as the array exists, so that count and array agree even when a later line fails
    // and the rest of the entries are still null.
    a_pPage->unSourceLines = wCount;
    for (uint16_t wIndex = 0; wIndex < wCount; ++wIndex) {
        uint16_t wLength = 0;
        const char* strText = nullptr;
        if (HRLN_IS_ERROR(result = HRSL_ReadWord(a_pStream, &wLength, "length"))) {
            return result;
        }
        if (HRLN_IS_ERROR(result = HRSL_ReadBytes(a_pStream, wLength, &strText))) {
            HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_STRM_CmplStrm2Page", result, " Failed: Reading source line failed\n");
        }
        if (wLength == 0) {
            continue;
        }
        a_pPage->strSourceLine[wIndex] = HRSL_Mem().NewStringFromBuffer(strText, wLength);
        if (a_pPage->strSourceLine[wIndex] == nullptr) {
            HRLN_FAIL_MEMORY(MODULE_HRSL, "a_pPage->strSourceLine[wIndex]");
        }
    }
    return HRSL_OK;
}

// The fragment records of a loaded page: whole, of the kinds a page holds, and
// every script call pointing into the code.
HRESULT32 HRSL_CheckFragments(const HRLN_HRSL2_PAGE* a_pPage)
{
    const STRM& frag = a_pPage->strmFragments;
    // Rounds down, so it relies on the loader having refused code that is not a whole number of
    // instructions before this runs.
    const uint32_t unInstructions = a_pPage->strmCSeg.unStreamSize / HRLN_HRSL2_INSTRUCTION_SIZE;
    uint32_t unRecords = 0;
    // Each record is a head of two 32-bit words, kind with scope bits and then a value, followed
    // by the text bytes if the kind is text. A text of 5 bytes takes 8 + 5 = 13 bytes, with no
    // padding before the next head.
    for (uint32_t unAt = 0; unAt < frag.unStreamSize; ++unRecords) {
        uint32_t aunHead[2];
        // The position never passes the stream size, so the subtraction cannot wrap. The record
        // limit bounds the loop for streams made of many tiny records.
        if (frag.unStreamSize - unAt < sizeof(aunHead) || unRecords >= HRLN_HRSL2_MAX_FRAGMENTS * 2) {
            return HRSL_SYNTAX;
        }
        // Copied instead of read through a cast pointer, because a text of odd length leaves the
        // next head unaligned. The words are taken as stored, without any byte order conversion.
        std::memcpy(aunHead, frag.strStream + unAt, sizeof(aunHead));
        unAt += sizeof(aunHead);
        const uint32_t unKind = aunHead[0] & HRLN_HRSL2_FRAG_KIND_MASK;
        // Bits outside the kind and scope masks are refused, so a new flag in this word needs its
        // mask widened here as well.
        if ((aunHead[0] & ~(HRLN_HRSL2_FRAG_KIND_MASK | HRLN_HRSL2_FRAG_SCOPE_MASK)) != 0) {
            return HRSL_SYNTAX;
        }
        if (unKind == HRLN_HRSL2_FRAGTYPE_TEXT) {
            // Compared with what is left instead of adding to the position: a length of 0xFFFFFFFF
            // would wrap the sum and look small.
            if (aunHead[1] > frag.unStreamSize - unAt) {
                return HRSL_SYNTAX;
            }
            unAt += aunHead[1];
        } else if (unKind == HRLN_HRSL2_FRAGTYPE_SCRIPT_CALL) {
            // The value is an instruction index, not a byte offset. Code of 48 bytes with 12-byte
            // instructions has 4 of them, so 0 to 3 pass and 4 is refused.
            if (aunHead[1] >= unInstructions) {
                return HRSL_SYNTAX;
            }
        } else if (unKind != HRLN_HRSL2_FRAGTYPE_END || aunHead[1] != 0) {
            // Reached by any kind other than text, script call or end, and by an end record whose
            // value is not zero. An end record does not stop the walk; records behind it are
            // checked too.
            return HRSL_SYNTAX;
        }
    }
    return HRSL_OK;
}

// The tag is a check on the order of the segments: if the two were swapped or the position had
// slipped, this stops before the wrong bytes land in the page.
HRESULT32 HRSL_ReadSegment(STRM* a_pStream, uint8_t a_byTag, STRM* a_pSegment, const char* a_strExpected)
{
    uint8_t byTag = 0;
    HRESULT32 result = HRSL_Strm().ReadUChar(a_pStream, &byTag);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_STRM_CmplStrm2Page", HRLN_RETAG(result, MODULE_HRSL),
                     " Failed: Reading segment tag failed\n");
    }
    if (byTag != a_byTag) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_STRM_CmplStrm2Page", HRSL_BAD_SEGMENT, "%s expected.\n", a_strExpected);
    }
    // Releases what the segment held before it is filled again, so that no buffer is lost.
    HRSL_Strm().FreeStream(a_pSegment);
    result = HRLN_HRSL2_STRM_ReadCheckedStream(a_pStream, a_pSegment);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL_AS(HRLN_LVL_INFO, "HRLN_HRSL2_STRM_CmplStrm2Page", result, " Failed: Reading %s failed\n", a_strExpected);
    }
    return HRSL_OK;
}

}  // namespace

HRESULT32 HRLN_HRSL2_STRM_WriteFileStream(STRM* a_pStorage, const STRM* a_pStream, bool a_bFromStart)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pStorage);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pStream);
    STRM view = HRSL_FileView(a_pStream);
    if (a_bFromStart) {
        // The position is part of the stored head. Clearing it here touches only the view, so the
        // caller's stream stays where it was.
        view.unPosition = 0;
    }
    return HRLN_RETAG(HRSL_Strm().WriteEmbeddedStream(a_pStorage, &view), MODULE_HRSL);
}

HRESULT32 HRLN_HRSL2_STRM_PersistStream(HRLN_FILESYS_FILE* a_hFile, const STRM* a_pStream)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_hFile);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pStream);
    STRM view = HRSL_FileView(a_pStream);
    view.unPosition = 0;
    return HRLN_RETAG(HRSL_Strm().PersistToFile(a_hFile, &view), MODULE_HRSL);
}

// Sets the version from the flag constants. Files are written and checked against this value, so
// changing a number or flag here makes the check compare older files with the new value.
void HRLN_HRSL2_InitVersion()
{
    HRLN_HRSL2_g_stVersion = {0x00C3, 8, 2, 5,
                              HRLN_HRSL2_VERSION_ENDIANESS | HRLN_HRSL2_VERSION_NUMBER_SIZE | HRLN_HRSL2_VERSION_SRC_LEVEL_DEBUG};
}

HRESULT32 HRLN_HRSL2_STRM_ReadSize(STRM* a_pStream, uint32_t* a_punValue)
{
    return HRLN_RETAG(HRSL_Strm().ReadSize(a_pStream, a_punValue), MODULE_HRSL);
}

HRESULT32 HRLN_HRSL2_STRM_WriteSize(STRM* a_pStream, uint32_t a_unValue)
{
    return HRLN_RETAG(HRSL_Strm().WriteSize(a_pStream, a_unValue), MODULE_HRSL);
}

// Works in two modes. A negative position appends at the stream's current position; any other
// patches the instruction at that byte offset and puts the stream's position back afterwards. The
// layout is command (1 byte), condition (1), 16-bit argument (2), operand (4) and source line (4),
// and the reading side depends on these offsets.
HRESULT32 HRLN_HRSL2_COMPILER_WriteInstruction(STRM* a_pCode, int64_t a_nPosition, uint8_t a_byCmd, uint8_t a_byCond,
                                               uint16_t a_wArg16, uint32_t a_unOperand, uint32_t a_unSrcLine)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCode);
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    HRLN_STRM_POSITION saved{};
    if (a_nPosition >= 0) {
        // Added in 64 bits so that the sum cannot wrap. The whole instruction must already exist;
        // patching never extends the code.
        if (static_cast<uint64_t>(a_nPosition) + HRLN_HRSL2_INSTRUCTION_SIZE > a_pCode->unStreamSize) {
            HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, "Instruction position %lld outside the code.\n", static_cast<long long>(a_nPosition));
        }
        strm.GetPosition(a_pCode, &saved);
        strm.SetPos(a_pCode, static_cast<uint32_t>(a_nPosition));
    }
    HRESULT32 result = strm.WriteUChar(a_pCode, a_byCmd);
    if (HRLN_IS_SUCCESS(result)) {
        result = strm.WriteUChar(a_pCode, a_byCond);
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = strm.WriteUShort(a_pCode, a_wArg16);
    }
    if (HRLN_IS_SUCCESS(result)) {
        result = strm.WriteULong(a_pCode, a_unOperand);
    }
    // A patch rewrites the first 8 bytes and keeps the source line recorded at first. Patching at
    // 24 changes bytes 24 to 31 and leaves 32 to 35, and the line passed in is ignored.
    if (HRLN_IS_SUCCESS(result) && a_nPosition < 0) {
        result = strm.WriteULong(a_pCode, a_unSrcLine);
    }
    // Runs after a failed write too, so that the next append does not land in the middle of the
    // code.
    if (a_nPosition >= 0) {
        strm.RevertToPosition(a_pCode, &saved);
    }
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_HRSL) : HRSL_OK;
}

// A negative position reads at the stream's own position and moves it to the next instruction; an
// explicit one leaves the position alone. The offset used is reported through the last argument,
// which may be null.
HRESULT32 HRLN_HRSL2_COMPILER_ReadInstruction(STRM* a_pCode, int64_t a_nPosition, HRLN_HRSL2_INSTRUCTION* a_pInstruction,
                                              uint32_t* a_punPosition)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pCode);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pInstruction);
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    HRLN_STRM_POSITION saved{};
    // Clamped before narrowing: 0x100000000 would otherwise become 0 and read the first
    // instruction. The clamped value fails the range test below.
    const uint32_t unAt = a_nPosition >= 0 ? static_cast<uint32_t>(std::min<int64_t>(a_nPosition, UINT32_MAX)) : a_pCode->unPosition;
    // Running off the end is reported by the result alone, without a message, and the instruction
    // is left unfilled.
    if (static_cast<uint64_t>(unAt) + HRLN_HRSL2_INSTRUCTION_SIZE > a_pCode->unStreamSize) {
        return HRLN_RESULT(ST_MISSING, MODULE_HRSL);
    }
    // The interpreter decodes every instruction it runs: code in this
    // machine's byte order (what the compiler writes here) is taken in one
    // look; the stream's typed reads stay for the other order.
    if (a_pCode->strStream != nullptr && a_pCode->byStreamEndian == a_pCode->byHostEndian) {
        const char* pAt = a_pCode->strStream + unAt;
        std::memcpy(&a_pInstruction->byCmd, pAt, 1);
        std::memcpy(&a_pInstruction->byCond, pAt + 1, 1);
        std::memcpy(&a_pInstruction->wArg16, pAt + 2, 2);
        std::memcpy(&a_pInstruction->unOperand, pAt + 4, 4);
        std::memcpy(&a_pInstruction->unSrcLine, pAt + 8, 4);
        // Does by hand what the typed reads do to the position, so that both paths leave the
        // stream in the same state.
        if (a_nPosition < 0) {
            a_pCode->unPosition = unAt + HRLN_HRSL2_INSTRUCTION_SIZE;
        }
        if (a_punPosition != nullptr) {
            *a_punPosition = unAt;
        }
        return HRSL_OK;
    }
    if (a_nPosition >= 0) {
        strm.GetPosition(a_pCode, &saved);
        strm.SetPos(a_pCode, unAt);
    }
    // The range test above already covers all 12 bytes, so the single results are not looked at.
    strm.ReadUChar(a_pCode, &a_pInstruction->byCmd);
    strm.ReadUChar(a_pCode, &a_pInstruction->byCond);
    strm.ReadUShort(a_pCode, &a_pInstruction->wArg16);
    strm.ReadULong(a_pCode, &a_pInstruction->unOperand);
    strm.ReadULong(a_pCode, &a_pInstruction->unSrcLine);
    if (a_nPosition >= 0) {
        strm.RevertToPosition(a_pCode, &saved);
    }
    if (a_punPosition != nullptr) {
        *a_punPosition = unAt;
    }
    return HRSL_OK;
}

// Each write is skipped once one has failed, so the first error is the one returned. Any change in
// the order or width of a field has to be made in HRLN_HRSL2_STRM_CmplStrm2Page too.
HRESULT32 HRLN_HRSL2_STRM_Page2CmplStrm(HRLN_HRSL2_PAGE* a_pPage, STRM* a_strmOutput)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pPage);
    HRLN_GUARD_PTR(MODULE_HRSL, a_strmOutput);
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    HRSL_InitStream(a_strmOutput);
    const HRLN_HRSL2_VERSION& v = HRLN_HRSL2_g_stVersion;
    HRESULT32 result = HRSL_OK;
    for (uint16_t w : {v.wMagic, v.wMajor, v.wMinor, v.wFix}) {
        result = HRLN_IS_ERROR(result) ? result : strm.WriteUShort(a_strmOutput, w);
    }
    result = HRLN_IS_ERROR(result) ? result : strm.WriteULong(a_strmOutput, v.uFlags);
    result = HRLN_IS_ERROR(result) ? result : strm.WriteUChar(a_strmOutput, HRLN_HRSL2_FRAGTYPE_DSEG);
    result = HRLN_IS_ERROR(result) ? result : HRSL_WriteEmbedded(a_strmOutput, &a_pPage->strmDSeg, false);
    result = HRLN_IS_ERROR(result) ? result : strm.WriteUChar(a_strmOutput, HRLN_HRSL2_FRAGTYPE_COMPILED_SCRIPT);
    result = HRLN_IS_ERROR(result) ? result : HRSL_WriteEmbedded(a_strmOutput, &a_pPage->strmCSeg, false);
    // Function names in slot order.
    uint16_t wCount = 0;
    // The count stands before the records, so it takes a pass of its own. Both passes must skip
    // the same names, or the reader would take the following fields for names.
    for (uint32_t i = 0; a_pPage->apmstrFunctionNames != nullptr && i < HRLN_HRSL2_MAX_FUNCTIONS; ++i) {
        const MSTR* pName = a_pPage->apmstrFunctionNames[i];
        wCount = static_cast<uint16_t>(wCount + (pName != nullptr && pName->unLength > 0 ? 1 : 0));
    }
    result = HRLN_IS_ERROR(result) ? result : strm.WriteUShort(a_strmOutput, HRSL_FUNCTION_TABLE_SIZE);
    result = HRLN_IS_ERROR(result) ? result : strm.WriteUShort(a_strmOutput, wCount);
    // The count is also what guards the table here: with a null table it stays zero and the loop
    // is not entered.
    for (uint16_t i = 0; wCount > 0 && i < HRLN_HRSL2_MAX_FUNCTIONS && !HRLN_IS_ERROR(result); ++i) {
        const MSTR* pName = a_pPage->apmstrFunctionNames[i];
        if (pName == nullptr || pName->unLength == 0) {
            continue;
        }
        // Length and bytes use the same clamped number, so a name of 70000 bytes is cut to 65535
        // and the records after it still line up.
        const uint16_t wLength = static_cast<uint16_t>(std::min<uint32_t>(pName->unLength, UINT16_MAX));
        result = strm.WriteUShort(a_strmOutput, i);
        result = HRLN_IS_ERROR(result) ? result : strm.WriteUShort(a_strmOutput, wLength);
        result = HRLN_IS_ERROR(result) ? result : strm.Write(a_strmOutput, pName->strContent, wLength);
    }
    // Only the number of symbols goes into the file. The loader uses it to set up a new symbol
    // table for the page.
    const uint16_t wSymbols = a_pPage->pActualSymtab != nullptr ? a_pPage->pActualSymtab->wCount : 0;
    result = HRLN_IS_ERROR(result) ? result : strm.WriteUShort(a_strmOutput, wSymbols);
    result = HRLN_IS_ERROR(result) ? result : strm.WriteUShort(a_strmOutput, HRLN_HRSL2_MAX_SOURCE_LINES);
    // Writes a record for the full number of lines whatever the page holds; a missing line costs
    // the two bytes of its zero length.
    for (uint32_t unLine = 0; unLine < HRLN_HRSL2_MAX_SOURCE_LINES && !HRLN_IS_ERROR(result); ++unLine) {
        const char* strText = a_pPage->strSourceLine != nullptr && unLine < a_pPage->unSourceLines ? a_pPage->strSourceLine[unLine] : nullptr;
        const uint16_t wLength = strText != nullptr ? static_cast<uint16_t>(std::min<size_t>(std::strlen(strText), UINT16_MAX)) : 0;
        result = strm.WriteUShort(a_strmOutput, wLength);
        result = HRLN_IS_ERROR(result) || wLength == 0 ? result : strm.Write(a_strmOutput, strText, wLength);
    }
    result = HRLN_IS_ERROR(result) ? result : HRSL_WriteEmbedded(a_strmOutput, &a_pPage->strmFragments, true);
    return HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_HRSL) : HRSL_OK;
}

HRESULT32 HRLN_HRSL2_STRM_Page2CmplFile(HRLN_HRSL2_PAGE* a_pPage, HRLN_FILESYS_FILE* a_hOutputFile)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pPage);
    HRLN_GUARD_PTR(MODULE_HRSL, a_hOutputFile);
    // Gets its state in HRLN_HRSL2_STRM_Page2CmplStrm. That function returns before this only for
    // null arguments, which are ruled out above, so the stream can be freed after a failure as
    // well.
    STRM strmOut;
    HRESULT32 result = HRLN_HRSL2_STRM_Page2CmplStrm(a_pPage, &strmOut);
    if (!HRLN_IS_ERROR(result)) {
        result = HRLN_HRSL2_STRM_PersistStream(a_hOutputFile, &strmOut);
    }
    HRSL_Strm().FreeStream(&strmOut);
    return result;
}

// The magic, the fix number and four flag bits decide, and the first difference found picks the
// message. Each outcome other than a match gives the same result code.
HRESULT32 HRLN_HRSL2_STRM_CheckFileVersion(const HRLN_HRSL2_VERSION* a_pstCurrentVersion)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pstCurrentVersion);
    const HRLN_HRSL2_VERSION& v = HRLN_HRSL2_g_stVersion;
    const char* strFailed = nullptr;
    const auto differs = [&](uint32_t a_unBit) { return (a_pstCurrentVersion->uFlags & a_unBit) != (v.uFlags & a_unBit); };
    if (a_pstCurrentVersion->wMagic != v.wMagic) {
        strFailed = "a_pstCurrentVersion->wMagic != HRLN_HRSL2_g_stVersion.wMagic was TRUE:\n    Invalid magic.\n";
    } else if (a_pstCurrentVersion->wFix != v.wFix) {
        strFailed = "a_pstCurrentVersion->wFix != HRLN_HRSL2_g_stVersion.wFix was TRUE:\n    Invalid fix version.\n";
    } else if (differs(HRLN_HRSL2_VERSION_ENDIANESS)) {
        strFailed = "a_pstCurrentVersion->uFlags.stFlags.fEndianess != HRLN_HRSL2_g_stVersion.uFlags.stFlags.fEndianess "
                    "was TRUE:\n    Invalid endianess in File.\n";
    } else if (differs(HRLN_HRSL2_VERSION_SRC_LEVEL_DEBUG)) {
        strFailed = "a_pstCurrentVersion->uFlags.stFlags.fSrcLevelDebug != HRLN_HRSL2_g_stVersion.uFlags.stFlags.fSrcLevelDebug "
                    "was TRUE:\n    Invalid source level debug setting.\n";
    } else if (differs(HRLN_HRSL2_VERSION_NUMBER_SIZE)) {
        strFailed = "a_pstCurrentVersion->uFlags.stFlags.fNumberSize != HRLN_HRSL2_g_stVersion.uFlags.stFlags.fNumberSize "
                    "was TRUE:\n    Invalid floating point number size in File.\n";
    } else if (differs(HRLN_HRSL2_VERSION_CSCRIPT_CALL)) {
        strFailed = "a_pstCurrentVersion->uFlags.stFlags.fFeatureReserved != HRLN_HRSL2_g_stVersion.uFlags.stFlags.fFeatureReserved "
                    "was TRUE:\n    Feature 'CScriptCall' mismatch.\n";
    }
    if (strFailed != nullptr) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, HRSL_BAD_VERSION, "%s", strFailed);
        HRLN_FAIL(HRLN_LVL_WARNING, HRSL_BAD_VERSION, " Failed: Version of compiled file cannot be loaded by this runtime.\n");
    }
    return HRSL_OK;
}

HRESULT32 HRLN_HRSL2_STRM_ReadCheckedStream(STRM* a_pStorage, STRM* a_pEmbedded)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pStorage);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pEmbedded);
    // Takes for granted that the position is not beyond the size; otherwise the unsigned
    // difference would wrap to a huge number.
    const uint32_t unLeft = a_pStorage->unStreamSize - a_pStorage->unPosition;
    if (a_pStorage->strStream == nullptr || unLeft < HRSL_EMBEDDED_HEAD) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RESULT(ST_MISSING, MODULE_HRSL), "Embedded stream cut short.\n");
    }
    // The head is looked at before anything is allocated: a file must not make
    // the reader take more than its data needs.
    STRM head = *a_pStorage;
    uint8_t byOrder = 0;
    uint32_t unCapacity = 0;
    uint32_t unLength = 0;
    uint32_t unPosition = 0;
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    // Reads through the copy, so only its position moves. The storage still stands at the start of
    // the head, where ReadEmbeddedStream needs it.
    strm.ReadUChar(&head, &byOrder);
    strm.ReadSize(&head, &unCapacity);
    strm.ReadSize(&head, &unLength);
    strm.ReadSize(&head, &unPosition);
    // With 200 bytes left, a length of up to 200 - 14 = 186 fits. A length of 100 allows a
    // capacity from 100 to 400 + 65536 = 65936. The product is formed in 64 bits because four
    // times a large length would not fit in 32.
    const bool bConsistent = byOrder != HRLN_ENDIAN_NO_ENDIAN && unPosition <= unLength && unLength <= unCapacity &&
                             unLength <= unLeft - HRSL_EMBEDDED_HEAD &&
                             unCapacity <= static_cast<uint64_t>(unLength) * 4 + HRSL_CAPACITY_SLACK;
    if (!bConsistent) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX,
                  "Embedded stream refused: order %u, capacity %u, length %u, position %u, %u bytes left.\n",
                  static_cast<unsigned>(byOrder), unCapacity, unLength, unPosition, unLeft);
    }
    const HRESULT32 result = strm.ReadEmbeddedStream(a_pStorage, a_pEmbedded);
    // The stream read must have the length that was checked above; if not, it is released here so
    // that the caller is not left with half a segment.
    if (HRLN_IS_ERROR(result) || a_pEmbedded->unStreamSize != unLength) {
        strm.FreeStream(a_pEmbedded);
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_IS_ERROR(result) ? HRLN_RETAG(result, MODULE_HRSL) : HRSL_SYNTAX,
                  " Failed: Reading embedded stream failed\n");
    }
    // Segment contents are taken as little-endian whatever order byte the head carried. On a
    // little-endian machine this lets HRLN_HRSL2_COMPILER_ReadInstruction use its direct path.
    strm.SetEndian(a_pEmbedded, HRLN_ENDIAN_LITTLE_ENDIAN, HRLN_ENDIAN_HOST);
    return HRSL_OK;
}

HRESULT32 HRLN_HRSL2_STRM_CmplStrm2Page(STRM* a_pStream, HRLN_HRSL2_PAGE* a_pPage)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_pStream);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pPage);
    const HRLN_STREAM_IF& strm = HRSL_Strm();
    // Whatever the page held goes: a page is loaded whole or not at all.
    HRLN_HRSL2_FreePage(a_pPage);
    strm.RESET(a_pStream);
    HRLN_HRSL2_VERSION version{};
    HRESULT32 result = HRSL_OK;
    for (uint16_t* pw : {&version.wMagic, &version.wMajor, &version.wMinor, &version.wFix}) {
        result = HRLN_IS_ERROR(result) ? result : strm.ReadUShort(a_pStream, pw);
    }
    result = HRLN_IS_ERROR(result) ? result : strm.ReadULong(a_pStream, &version.uFlags);
    if (HRLN_IS_ERROR(result)) {
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HRSL), " Failed: Reading version failed\n");
    }
    // Evaluated left to right and stopped at the first error, so nothing behind the version is
    // read from a file that fails the version check.
    if (HRLN_IS_ERROR(result = HRLN_HRSL2_STRM_CheckFileVersion(&version)) ||
        HRLN_IS_ERROR(result = HRSL_ReadSegment(a_pStream, HRLN_HRSL2_FRAGTYPE_DSEG, &a_pPage->strmDSeg, "DSeg")) ||
        HRLN_IS_ERROR(result = HRSL_ReadSegment(a_pStream, HRLN_HRSL2_FRAGTYPE_COMPILED_SCRIPT, &a_pPage->strmCSeg, "CSeg"))) {
        return result;
    }
    // Code of 30 bytes is refused and 36 bytes pass as three instructions. The index check on
    // script calls builds on this.
    if (a_pPage->strmCSeg.unStreamSize % HRLN_HRSL2_INSTRUCTION_SIZE != 0) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, "Code segment of %u bytes holds no whole instructions.\n", a_pPage->strmCSeg.unStreamSize);
    }
    if (HRLN_IS_ERROR(result = HRSL_ReadFunctionTable(a_pStream, a_pPage))) {
        return result;
    }
    uint16_t wSymbols = 0;
    if (HRLN_IS_ERROR(result = HRSL_ReadWord(a_pStream, &wSymbols, "symbol count"))) {
        return result;
    }
    // Checked before the symbol table is set up, so that the file cannot ask for more entries than
    // a page may have.
    if (wSymbols > HRLN_HRSL2_MAX_SYMBOLS) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, "Symbol table of %u entries.\n", static_cast<unsigned>(wSymbols));
    }
    if (a_pPage->pActualSymtab != nullptr) {
        HRLN_LOG(HRLN_LVL_VERBOSE, MODULE_HRSL, "Overriding existing symtab.\n");
    }
    if (HRLN_IS_ERROR(result = HRLN_HRSL2_NewPageSymtab(a_pPage, wSymbols)) ||
        HRLN_IS_ERROR(result = HRSL_ReadSourceLines(a_pStream, a_pPage))) {
        return result;
    }
    strm.FreeStream(&a_pPage->strmFragments);
    if (HRLN_IS_ERROR(result = HRLN_HRSL2_STRM_ReadCheckedStream(a_pStream, &a_pPage->strmFragments))) {
        HRSL_InitStream(&a_pPage->strmFragments);
        return result;
    }
    // Has to come after both the code and the fragments are loaded, since script calls are checked
    // against the size of the code.
    if (HRLN_IS_ERROR(HRSL_CheckFragments(a_pPage))) {
        HRLN_FAIL(HRLN_LVL_INFO, HRSL_SYNTAX, "Fragment records of the compiled file are inconsistent.\n");
    }
    // A loaded page starts at the first instruction and does not count as running; the other run
    // state bits are kept.
    a_pPage->unIp = 0;
    a_pPage->byRunState &= static_cast<uint8_t>(~HRLN_HRSL2_RUN_IN_PROGRESS);
    return HRSL_OK;
}

HRESULT32 HRLN_HRSL2_STRM_CmplFile2Page(HRLN_FILESYS_FILE* a_hInputFile, HRLN_HRSL2_PAGE* a_pPage)
{
    HRLN_GUARD_PTR(MODULE_HRSL, a_hInputFile);
    HRLN_GUARD_PTR(MODULE_HRSL, a_pPage);
    // Zeroed so that it can be freed even when restoring fails before filling it.
    STRM strmFile{};
    HRESULT32 result = HRSL_Strm().RestoreFromFile(a_hInputFile, &strmFile, HRLN_ENDIAN_HOST);
    if (HRLN_IS_ERROR(result)) {
        HRSL_Strm().FreeStream(&strmFile);
        HRLN_FAIL(HRLN_LVL_INFO, HRLN_RETAG(result, MODULE_HRSL), " Failed: Restoring stream failed\n");
    }
    // Must come before the first typed read, because the file's words are little-endian whatever
    // the machine's order is.
    HRSL_Strm().SetEndian(&strmFile, HRLN_ENDIAN_LITTLE_ENDIAN, HRLN_ENDIAN_HOST);
    result = HRLN_HRSL2_STRM_CmplStrm2Page(&strmFile, a_pPage);
    // The page outlives this buffer, so nothing kept in it may point into the stream; names and
    // source lines are copied for that reason.
    HRSL_Strm().FreeStream(&strmFile);
    return result;
}

// ---- listing names ----------------------------------------------------------------------

const char* HRLN_HRSL2_CommandName(uint8_t a_byCmd)
{
    // Indexed by command number, so the order must follow the command values. The names are padded
    // to 14 characters to keep listing columns straight, and the padding has to be kept for a new
    // one.
    static constexpr const char* NAMES[HRLN_HRSL2_CMD_COUNT] = {
        "ILLEGAL       ", "RESERVE       ", "GETVALUE      ", "CALC          ", "STOREVALUE    ", "PREFIX        ",
        "POSTFIX       ", "PUSH_LITERAL  ", "UNARY_NOT     ", "CALL_FUNCTION ", "NEW_SYMTAB    ", "DEL_SYMTAB    ",
        "JUMP          ", "OBJECT CREATE ", "CALL METHOD   ", "PUSH CONSTANT ", "DOUBLE STACK  ", "END           ",
        "RETURN        ", "POPSTACK      ", "NN1           ",
    };
    // Numbers outside the table share the entry of HRLN_HRSL2_CMD_NN1, so a damaged command byte
    // still gives a printable name.
    return NAMES[a_byCmd < HRLN_HRSL2_CMD_COUNT ? a_byCmd : static_cast<uint8_t>(HRLN_HRSL2_CMD_NN1)];
}

// Fills the 12-byte buffer completely: three fields of 3 characters, two bars and the terminator.
void HRLN_HRSL2_ConditionName(uint8_t a_byCond, char a_strName[12])
{
    if (a_byCond == 0) {
        std::memcpy(a_strName, "---|---|---", 12);
        return;
    }
    static constexpr const char* COMPARE[4] = {"   ", "EQU", "NEQ", "ILL"};
    static constexpr const char* VALUE[4] = {"   ", "ZER", "NZE", "ILL"};
    std::memcpy(a_strName, (a_byCond & HRLN_HRSL2_COND_NST) != 0 ? "NST" : "   ", 3);
    a_strName[3] = '|';
    // Bits 1 and 2 select the comparison, and bits 3 and 4 the value test below. For 0x0A both
    // come out as 1, which gives EQU and ZER; 3 in either field shows as ILL.
    std::memcpy(a_strName + 4, COMPARE[(a_byCond >> 1) & 3], 3);
    a_strName[7] = '|';
    std::memcpy(a_strName + 8, VALUE[(a_byCond >> 3) & 3], 3);
    a_strName[11] = '\0';
}

// The number is used as an index unmasked, so scope bits of a record head have to be stripped
// before the call. Names follow the order of the kind values.
const char* HRLN_HRSL2_FragmentKindName(uint32_t a_unKind)
{
    static constexpr const char* NAMES[HRLN_HRSL2_FRAGTYPE_COUNT] = {
        "NONE", "TEXT", "REFERENCE", "FASTCALL", "SCRIPT", "JS_SCRIPT", "COMPILED_SCRIPT", "SCRIPT_CALL", "DSEG", "INCLUDE", "END",
    };
    return a_unKind < HRLN_HRSL2_FRAGTYPE_COUNT ? NAMES[a_unKind] : "UNKNOWN";
}
