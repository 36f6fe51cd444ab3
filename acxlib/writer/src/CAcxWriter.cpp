/*
 * Runs a document through a small state machine: startDocument() writes the file header, a start
 * call writes a tag header and picks the next state, and data is taken only while a leaf tag is
 * open. No-length tags wait on the stack with their file position, from which endTagNL() works out
 * the size, so nesting needs no running totals. fatal() closes the file and leaves the writer
 * idle.
 */
#include "acxlib/writer/src/CAcxWriter.h"

#include <algorithm>
#include <cstdint>
#include <utility>

CAcxWriter::~CAcxWriter()
{
    // Open no-length tags are not reported here; endDocument() has to be called first to learn of
    // them or of a failed close.
    closeAcxFile();
}

void CAcxWriter::reset()
{
    closeAcxFile();
    m_pErrorHandler = nullptr;
    m_pFileSystem = nullptr;
    m_pNLTagStack = nullptr;
    m_nState = ACXWRITER_IDLE;
}

bool CAcxWriter::setNLTagStack(CAcxNLTagStack* a_pStack)
{
    // The positions of the open tags live in the stack, so a swap in mid-document would leave
    // endTagNL() without them.
    if (m_nState != ACXWRITER_IDLE) {
        return false;
    }
    m_pNLTagStack = a_pStack;
    return true;
}

bool CAcxWriter::fatal(uint32_t a_unCode)
{
    if (m_pErrorHandler != nullptr) {
        m_pErrorHandler->fatalError(a_unCode);
    }
    // In this state endDocument() closes the file and goes idle at once, which also ends the
    // recursion when endDocument() itself calls fatal().
    m_nState = ACXWRITER_ENDED;
    endDocument();
    return false;
}

bool CAcxWriter::writeBytes(const void* a_pData, size_t a_unSize)
{
    // A short write counts as a failure. The file is closed by then, so callers must return
    // without using m_file again.
    return m_pFileSystem->writeFile(a_pData, 1, a_unSize, m_file.get()) == a_unSize || fatal(ACX_ERR_IO);
}

bool CAcxWriter::startDocument(const char* a_strPath, uint8_t a_byByte6, uint8_t a_byByte7)
{
    if (m_pErrorHandler == nullptr) {
        return false;
    }
    m_pErrorHandler->reset();
    // A start while a document is open also ends that document, as fatal() closes its file. From
    // here on failures reach only the handler and the answer stays true.
    if (m_nState != ACXWRITER_IDLE || m_file) {
        fatal(ACX_ERR_BUSY);
        return true;
    }
    m_file = (m_pFileSystem != nullptr && a_strPath != nullptr) ? m_pFileSystem->openFile(a_strPath, "wb") : nullptr;
    if (!m_file) {
        fatal(ACX_ERR_OPEN);
        return true;
    }
    m_nState = ACXWRITER_START_DOC;
    AcxFileHeader header;
    header.byte6 = a_byByte6;
    header.byte7 = a_byByte7;
    uint8_t abyHeader[ACX_FILE_HEADER_SIZE];
    header.encode(abyHeader);
    writeBytes(abyHeader, sizeof(abyHeader));
    return true;
}

bool CAcxWriter::checkBeforeHeader(uint32_t a_unTagId)
{
    if (!m_file) {
        return fatal(ACX_ERR_NO_FILE);
    }
    if (m_nState == ACXWRITER_START_DOC && a_unTagId != ACX_ROOT_TAG) {
        // Not fatal: the tag is still written.
        m_pErrorHandler->error(ACX_ERR_FIRST_TAG);
    }
    // A leaf tag must get its data before the next header, even when that data is empty.
    if (m_nState == ACXWRITER_IDLE || m_nState == ACXWRITER_LEAFTAG || m_nState == ACXWRITER_ENDED) {
        return fatal(ACX_ERR_STATE);
    }
    return true;
}

bool CAcxWriter::checkSizeForType(uint32_t a_unType, uint32_t a_unDataSize)
{
    if (a_unType == ACX_TYPE_COMPOUND && a_unDataSize <= 2) {
        return fatal(ACX_ERR_COMPOUND_SIZE);
    }
    if (a_unType == ACX_TYPE_MARKER && a_unDataSize != 0) {
        return fatal(ACX_ERR_MARKER_DATA);
    }
    return true;
}

void CAcxWriter::enterTagState(uint32_t a_unType)
{
    m_nState = a_unType == ACX_TYPE_COMPOUND ? ACXWRITER_COMPOUND
               : a_unType == ACX_TYPE_MARKER ? ACXWRITER_TAG_COMPLETE
                                             : ACXWRITER_LEAFTAG;
}

bool CAcxWriter::startTag(uint32_t a_unTagId, uint32_t a_unType, uint32_t a_unDataSize)
{
    if (!checkSizeForType(a_unType, a_unDataSize) || !checkBeforeHeader(a_unTagId)) {
        return false;
    }
    uint8_t abyHeader[ACX_TAG_HEADER_SIZE_EXTENDED];
    const size_t unSize = CAcx::encodeTagHeader({a_unDataSize, a_unType, a_unTagId}, false, abyHeader);
    // No header form holds these values; tagHeaderError() picks the code to report.
    if (unSize == 0) {
        return fatal(CAcx::tagHeaderError(a_unDataSize, a_unTagId, a_unType));
    }
    if (!writeBytes(abyHeader, unSize)) {
        return false;
    }
    enterTagState(a_unType);
    return true;
}

bool CAcxWriter::startTagNL(uint32_t a_unTagId, uint32_t a_unType, bool a_bExtended)
{
    if (!checkBeforeHeader(a_unTagId)) {
        return false;
    }
    if (m_pNLTagStack == nullptr) {
        return fatal(ACX_ERR_NO_NL_STACK);
    }
    if (m_pNLTagStack->isOverLimit()) {
        return fatal(ACX_ERR_NL_DEPTH);
    }
    // The form is fixed now, since the header's room in the file cannot grow once the size is
    // known.
    const bool bExtended = a_bExtended || a_unType > ACX_SHORT_MAX_TYPE || a_unTagId > ACX_SHORT_MAX_TAG;
    if (bExtended && (a_unTagId >= ACX_EXT_TAG_LIMIT || a_unType >= ACX_EXT_TYPE_LIMIT)) {
        return fatal(CAcx::tagHeaderError(0, a_unTagId, a_unType));
    }
    // Taken before the header is written, because the entry must point at its first byte; the
    // entry has 32 bits for it.
    const int64_t llPosition = m_pFileSystem->tellFilePos(m_file.get());
    if (llPosition < 0 || llPosition > UINT32_MAX) {
        return fatal(ACX_ERR_IO);
    }
    m_pNLTagStack->push({static_cast<uint32_t>(llPosition), static_cast<int32_t>(a_unType), bExtended});
    uint8_t abyHeader[ACX_TAG_HEADER_SIZE_EXTENDED];
    const size_t unSize = CAcx::encodeTagHeader({0, a_unType, a_unTagId}, bExtended, abyHeader);
    if (!writeBytes(abyHeader, unSize)) {
        return false;
    }
    enterTagState(a_unType);
    return true;
}

bool CAcxWriter::endTagNL()
{
    if (!m_file) {
        return fatal(ACX_ERR_NO_FILE);
    }
    if (m_pNLTagStack == nullptr) {
        return fatal(ACX_ERR_NO_NL_STACK);
    }
    CAcxNLTagEntry entry;
    if (!m_pNLTagStack->pop(entry)) {
        return fatal(ACX_ERR_STATE);
    }
    const int64_t llEnd = m_pFileSystem->tellFilePos(m_file.get());
    if (llEnd < 0) {
        return fatal(ACX_ERR_IO);
    }
    const size_t unHeaderSize = entry.extended ? ACX_TAG_HEADER_SIZE_EXTENDED : ACX_TAG_HEADER_SIZE;
    // Everything written since the header counts, nested tags with their own headers included.
    const int64_t llDataSize = llEnd - entry.position - static_cast<int64_t>(unHeaderSize);
    if (llDataSize < 0) {
        return fatal(ACX_ERR_IO);
    }
    const uint32_t unType = static_cast<uint32_t>(entry.type);
    // Capped before the cast, or 4294967297 bytes would wrap to 1 and be reported as a compound
    // that is too small.
    if (!checkSizeForType(unType, static_cast<uint32_t>(std::min<int64_t>(llDataSize, UINT32_MAX)))) {
        return false;
    }
    if ((!entry.extended && llDataSize > ACX_SHORT_MAX_DATA) || llDataSize >= ACX_EXT_DATA_LIMIT) {
        return fatal(ACX_ERR_DATA_SIZE);
    }
    const auto unDataSize = static_cast<uint32_t>(llDataSize);
    CAcxFileHandleBase* pFile = m_file.get();
    if (m_pFileSystem->seekFilePos(pFile, entry.position, CAcxFileSystemBase::ORIGIN_START) != 0) {
        return fatal(ACX_ERR_IO);
    }
    // Only the size bytes change: tag id and type stay as the placeholder has them.
    const uint8_t byFirst = static_cast<uint8_t>((unDataSize & 0x7F) | (entry.extended ? 0x80 : 0));
    if (!writeBytes(&byFirst, 1)) {
        return false;
    }
    if (entry.extended) {
        // Bits 7 to 22 of the size. For 1000 bytes the first byte is 0xE8 (0x68 plus the 0x80 of
        // the extended form) and these two are 0x07 and 0x00.
        const uint8_t abySize[2] = {static_cast<uint8_t>((unDataSize >> 7) & 0xFF),
                                    static_cast<uint8_t>((unDataSize >> 15) & 0xFF)};
        // Steps over header bytes 1 and 2, so the size bytes land in 3 and 4.
        if (m_pFileSystem->seekFilePos(pFile, 2, CAcxFileSystemBase::ORIGIN_CURRENT) != 0) {
            return fatal(ACX_ERR_IO);
        }
        if (!writeBytes(abySize, sizeof(abySize))) {
            return false;
        }
    }
    // Back to the end, or the next tag would overwrite what this one holds.
    if (m_pFileSystem->seekFilePos(pFile, llEnd, CAcxFileSystemBase::ORIGIN_START) != 0) {
        return fatal(ACX_ERR_IO);
    }
    m_nState = ACXWRITER_TAG_COMPLETE;
    return true;
}

bool CAcxWriter::writeValueData(uint32_t a_unValueTypeCode, const void* a_pData, uint32_t a_unSize, bool a_bComplete)
{
    if (!m_file) {
        return fatal(ACX_ERR_NO_FILE);
    }
    if (m_nState != ACXWRITER_LEAFTAG) {
        // A marker is complete with its header, so an empty write after it is accepted and changes
        // nothing.
        if (a_unSize == 0 && m_nState == ACXWRITER_TAG_COMPLETE) {
            return true;
        }
        return fatal(ACX_ERR_STATE);
    }
    if (a_unSize != 0 && a_pData != nullptr) {
        if (a_unValueTypeCode != ACX_VT_STRING && a_unValueTypeCode != ACX_VT_BINARY) {
            const uint32_t unWidth = CAcx::widthOfValueCode(a_unValueTypeCode);
            if (unWidth == 0) {
                // Not fatal: the tag stays open, and the caller can write again with a known code.
                m_pErrorHandler->error(ACX_ERR_UNDEFINED_TYPE);
                return false;
            }
            // A fixed-width value has to come in one piece of exactly its width; strings and
            // binary data are not held to one.
            if (unWidth != a_unSize) {
                return fatal(ACX_ERR_COMPOUND_SIZE);
            }
        }
        if (!writeBytes(a_pData, a_unSize)) {
            return false;
        }
    }
    if (a_bComplete) {
        m_nState = ACXWRITER_TAG_COMPLETE;
    }
    return true;
}

bool CAcxWriter::writeData(uint32_t a_unValueTypeCode, const void* a_pData, uint32_t a_unSize)
{
    return writeValueData(a_unValueTypeCode, a_pData, a_unSize, true);
}

bool CAcxWriter::writeRandomLengthData(const void* a_pData, uint32_t a_unSize)
{
    return writeValueData(ACX_VT_BINARY, a_pData, a_unSize, false);
}

bool CAcxWriter::endRandomLengthData()
{
    if (m_nState == ACXWRITER_LEAFTAG) {
        m_nState = ACXWRITER_TAG_COMPLETE;
    }
    return endTagNL();
}

bool CAcxWriter::endDocument()
{
    if (m_nState == ACXWRITER_ENDED) {
        closeAcxFile();
        m_nState = ACXWRITER_IDLE;
        return true;
    }
    bool bDone = true;
    if (m_pNLTagStack != nullptr && !m_pNLTagStack->isEmpty()) {
        // The open tags keep their zero sizes.
        if (m_pErrorHandler != nullptr) {
            m_pErrorHandler->error(ACX_ERR_OPEN_NL_TAGS);
        }
        // The file is still closed below; the false answer tells of the open tags.
        bDone = false;
        CAcxNLTagEntry entry;
        while (m_pNLTagStack->pop(entry)) {
        }
    }
    if (!m_file) {
        if (m_nState != ACXWRITER_IDLE) {
            return fatal(ACX_ERR_NO_FILE);
        }
        return bDone;
    }
    const int32_t nClosed = closeAcxFile();
    m_nState = ACXWRITER_IDLE;
    if (nClosed != 0) {
        if (m_pErrorHandler != nullptr) {
            // Told to the handler directly: the file is closed and the state idle, so fatal()
            // would have nothing left to end.
            m_pErrorHandler->fatalError(ACX_ERR_IO);
        }
        return false;
    }
    return bDone;
}
