/*
 * Walks an ACX file tag by tag and turns it into content handler events. parse checks what it
 * needs, opens the file, decodes the file header and starts walkLevel, which recurses through
 * readCompound for nested tags and gives the other tags to readValue or readRandomLength.
 * Callbacks steer the walk through m_nState: a skip or stop request changes it, and the walk looks
 * at it after content callbacks to go on, skip or unwind. A value of the wrong size or type is
 * reported and skipped, whereas I/O and structure failures go through fail, which ends the run.
 */
#include "acxlib/reader/src/CAcxReader.h"

#include <algorithm>
#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"

// Closes the file without going through stop, so destruction sends no end-of-document event.
CAcxReader::~CAcxReader()
{
    closeAcxFile();
}

// Also forgets both handlers and the file system, so they must be set again before the next parse.
// No event is sent.
void CAcxReader::reset()
{
    closeAcxFile();
    m_pErrorHandler = nullptr;
    m_pFileSystem = nullptr;
    m_pContentHandler = nullptr;
    m_nState = ACXREADER_IDLE;
    m_unDepth = 0;
    m_unRootCount = 0;
    m_llCurrentTagId = -1;
}

// The error state must be set before stop runs, because stop reads it to decide that a failed
// document gets no end event. On return the file is closed and halted() is true, so callers have
// to leave at once.
void CAcxReader::fail(uint32_t a_unCode)
{
    m_nState = ACXREADER_ERROR;
    m_pErrorHandler->fatalError(a_unCode);
    stop();
}

// Elements of size 1 make the result a byte count, so a short read counts as failure. A count of 0
// succeeds without touching the file, which empty strings rely on.
bool CAcxReader::readBytes(void* a_pBuffer, size_t a_unCount)
{
    return a_unCount == 0 || m_pFileSystem->readFile(a_pBuffer, 1, a_unCount, m_file.get()) == a_unCount;
}

// Returns false only after fail has already ended the run, so the caller must not report the error
// again.
bool CAcxReader::skip(uint32_t a_unBytes)
{
    if (a_unBytes == 0 ||
        m_pFileSystem->seekFilePos(m_file.get(), a_unBytes, CAcxFileSystemBase::ORIGIN_CURRENT) == 0) {
        return true;
    }
    fail(ACX_ERR_IO);
    return false;
}

bool CAcxReader::parse(const char* a_strPath)
{
    if (m_pErrorHandler == nullptr) {
        return false;
    }
    if (m_pFileSystem == nullptr) {
        m_pErrorHandler->fatalError(ACX_ERR_NO_FILESYSTEM);
        return true;
    }
    // A callback that calls parse again ends up here; the run in progress keeps its state and its
    // file.
    if (m_nState != ACXREADER_IDLE) {
        m_pErrorHandler->fatalError(ACX_ERR_BUSY);
        return true;
    }
    if (m_pContentHandler == nullptr) {
        m_pErrorHandler->fatalError(ACX_ERR_NO_CONTENT_HANDLER);
        return true;
    }
    m_nState = ACXREADER_RUNNING;
    m_pErrorHandler->reset();
    m_file = a_strPath ? m_pFileSystem->openFile(a_strPath, "rb") : nullptr;
    if (!m_file) {
        // No file is open and no document has started, so the state goes straight back to idle
        // without an end event.
        m_pErrorHandler->fatalError(ACX_ERR_OPEN);
        m_nState = ACXREADER_IDLE;
        return true;
    }
    uint8_t abyHeader[ACX_FILE_HEADER_SIZE];
    AcxFileHeader header;
    if (!readBytes(abyHeader, sizeof(abyHeader))) {
        fail(ACX_ERR_IO);
    } else if (!header.decode(abyHeader)) {
        fail(ACX_ERR_MAGIC);
    } else {
        if (!header.isMajorVersionKnown()) {
            // An unknown major version is reported but the file is still read, unlike a header
            // that does not decode.
            m_pErrorHandler->error(ACX_ERR_VERSION);
        }
        m_pContentHandler->token_startDocument(m_pFileSystem->isCompressed(m_file.get()), header.version,
                                               header.byte6, header.byte7);
        if (!halted()) {
            // Drops a skip request made during token_startDocument, since there is no tag yet that
            // it could apply to.
            m_nState = ACXREADER_RUNNING;
            m_llCurrentTagId = -1;
            m_unDepth = 0;
            walkLevel(0, true);
        }
    }
    // After a normal walk this closes the file and sends the end of the document. If fail or a
    // callback has already stopped the run, it returns at once, so the end event is not repeated.
    stop();
    m_nState = ACXREADER_IDLE;
    return true;
}

// The top level is walked unbounded until the root tag names its size: a file
// whose first tag is not the root is read on until it ends.
void CAcxReader::walkLevel(uint32_t a_unLevelSize, bool a_bTopLevel)
{
    // Counts down the bytes left in this level, headers included. It means nothing until bBounded
    // is true.
    uint64_t ullRemaining = a_unLevelSize;
    bool bBounded = !a_bTopLevel;
    for (;;) {
        if (m_nState == ACXREADER_SKIP_DATA) {
            m_nState = ACXREADER_RUNNING;  // asked after the data was read: nothing left to skip
        }
        if (m_nState != ACXREADER_RUNNING) {
            return;
        }
        uint8_t abyHeader[ACX_TAG_HEADER_SIZE_EXTENDED];
        // The first byte tells how long the whole header is, so the rest can be read only after
        // the basic part has arrived.
        if (!readBytes(abyHeader, ACX_TAG_HEADER_SIZE) ||
            !readBytes(abyHeader + ACX_TAG_HEADER_SIZE, CAcx::tagHeaderSizeOf(abyHeader[0]) - ACX_TAG_HEADER_SIZE)) {
            fail(ACX_ERR_IO);
            return;
        }
        const AcxTagHeader header = CAcx::decodeTagHeader(abyHeader);
        // The walk of a compound reads a tag header before it looks at what is left, so a compound
        // too small to hold a tag is refused before its start event.
        if (header.type == ACX_TYPE_COMPOUND && header.dataSize <= 2) {
            fail(ACX_ERR_COMPOUND_SIZE);
            return;
        }
        m_llCurrentTagId = header.tagId;
        // The sum is made in 64 bits because dataSize may be close to the 32-bit limit, and a
        // wrapped total would pass the check against the remaining bytes.
        const uint64_t ullTotal = CAcx::tagHeaderSizeOf(abyHeader[0]) + uint64_t{header.dataSize};
        if (header.tagId == ACX_ROOT_TAG) {
            if (++m_unRootCount != 1) {
                m_pErrorHandler->error(ACX_ERR_ROOT);
            }
            if (m_unDepth == 0) {
                // Nothing after the root tag is read.
                ullRemaining = ullTotal;
                bBounded = true;
            }
        } else if (m_unDepth == 0 || m_unRootCount != 1) {
            m_pErrorHandler->error(ACX_ERR_ROOT);
        }
        if (bBounded) {
            // A child that runs past its compound would make the level read on
            // into the bytes that follow.
            if (ullTotal > ullRemaining) {
                fail(ACX_ERR_COMPOUND_SIZE);
                return;
            }
            ullRemaining -= ullTotal;
        }

        if (header.type == ACX_TYPE_STRING || header.type == ACX_TYPE_BINARY) {
            // These tags get no token_startTag; the request for a buffer is their start event.
            readRandomLength(header);
        } else {
            m_pContentHandler->token_startTag(header);
            if (m_nState == ACXREADER_SKIP_PARENT || halted()) {
                return;  // the tag gets no end event
            }
            if (m_nState == ACXREADER_SKIP_DATA) {
                skip(header.dataSize);
            } else if (header.type == ACX_TYPE_COMPOUND) {
                readCompound(header);
            } else {
                readValue(header);
            }
        }
        if (m_nState == ACXREADER_SKIP_PARENT || halted()) {
            return;
        }
        // A skip request made while the value was being delivered has nothing left to act on and
        // must not carry over to the next tag.
        m_nState = ACXREADER_RUNNING;
        m_pContentHandler->token_endTag(header);
        if (bBounded && ullRemaining == 0) {
            return;
        }
    }
}

// Walks the children one level deeper. With MAX_DEPTH at 64, 64 compounds can be open at once and
// the 65th fails, after its start event has already been sent.
void CAcxReader::readCompound(const AcxTagHeader& a_header)
{
    if (m_unDepth >= MAX_DEPTH) {
        fail(ACX_ERR_COMPOUND_SIZE);
        return;
    }
    // The header has been read, so this is the position of the compound's first data byte, from
    // which its end is computed.
    const int64_t llStart = m_pFileSystem->tellFilePos(m_file.get());
    ++m_unDepth;
    walkLevel(a_header.dataSize, false);
    // stop has already set the depth to 0, so the decrement below would wrap it round.
    if (halted()) {
        return;
    }
    --m_unDepth;
    // The children may have been left at any point, so only a seek to an absolute position finds
    // the next tag. With the state back to running, the compound itself still gets its end event.
    if (m_nState == ACXREADER_SKIP_PARENT) {
        // Left from inside: go on behind the compound.
        if (llStart < 0 || m_pFileSystem->seekFilePos(m_file.get(), llStart + a_header.dataSize,
                                                      CAcxFileSystemBase::ORIGIN_START) != 0) {
            fail(ACX_ERR_IO);
            return;
        }
        m_nState = ACXREADER_RUNNING;
    }
}

// Checks type and size before reading anything. An unsigned tag of 3 bytes, for example, is
// reported with ACX_ERR_UNSIGNED_SIZE, its 3 bytes are skipped, and the tag still gets its end
// event.
void CAcxReader::readValue(const AcxTagHeader& a_header)
{
    const uint32_t unSize = a_header.dataSize;
    const bool bIntegerSize = unSize == 1 || unSize == 2 || unSize == 4 || unSize == 8;
    uint32_t unError = 0;
    switch (a_header.type) {
    case ACX_TYPE_UNSIGNED:
        unError = bIntegerSize ? 0 : uint32_t{ACX_ERR_UNSIGNED_SIZE};
        break;
    case ACX_TYPE_SIGNED:
        unError = bIntegerSize ? 0 : uint32_t{ACX_ERR_SIGNED_SIZE};
        break;
    case ACX_TYPE_FLOAT:
        unError = (unSize == 4 || unSize == 8) ? 0 : uint32_t{ACX_ERR_FLOAT_SIZE};
        break;
    case ACX_TYPE_MARKER:
        unError = unSize == 0 ? 0 : uint32_t{ACX_ERR_MARKER_DATA};
        break;
    default:
        unError = ACX_ERR_UNDEFINED_TYPE;
        break;
    }
    if (unError != 0) {
        m_pErrorHandler->error(unError);
        skip(unSize);
        return;
    }
    // A marker carries no value: the handler sees just its start and its end.
    if (a_header.type == ACX_TYPE_MARKER) {
        return;
    }
    uint8_t abyValue[8] = {};
    if (!readBytes(abyValue, unSize)) {
        fail(ACX_ERR_IO);
        return;
    }
    // The argument only selects the type; its value is overwritten with the first bytes as they
    // stand in the file, in native byte order.
    auto as = [&abyValue](auto a_value) {
        std::memcpy(&a_value, abyValue, sizeof(a_value));
        return a_value;
    };
    CAcxContentHandlerBase& h = *m_pContentHandler;
    if (a_header.type == ACX_TYPE_UNSIGNED) {
        switch (unSize) {
        case 1: h.token_handleData_UInt8(as(uint8_t{})); break;
        case 2: h.token_handleData_UInt16(as(uint16_t{})); break;
        case 4: h.token_handleData_UInt32(as(uint32_t{})); break;
        // Only size 8 is left here, as the check above has turned away other sizes.
        default: h.token_handleData_UInt64(as(uint64_t{})); break;
        }
    } else if (a_header.type == ACX_TYPE_SIGNED) {
        switch (unSize) {
        case 1: h.token_handleData_Int8(as(int8_t{})); break;
        case 2: h.token_handleData_Int16(as(int16_t{})); break;
        case 4: h.token_handleData_Int32(as(int32_t{})); break;
        default: h.token_handleData_Int64(as(int64_t{})); break;
        }
    } else if (unSize == 4) {
        h.token_handleData_Float32(as(float{}));
    } else {
        h.token_handleData_Float64(as(double{}));
    }
}

void CAcxReader::readRandomLength(const AcxTagHeader& a_header)
{
    uint32_t unMaxLen = 0;
    uint8_t* pBuffer = m_pContentHandler->token_startRandomLengthTag(a_header, unMaxLen);
    if (m_nState == ACXREADER_SKIP_PARENT || halted()) {
        return;
    }
    // Length 0 is tested before the buffer, so a handler that gives neither skips the data without
    // an error.
    if (m_nState == ACXREADER_SKIP_DATA || unMaxLen == 0) {
        skip(a_header.dataSize);
        return;
    }
    if (pBuffer == nullptr) {
        m_pErrorHandler->error(ACX_ERR_NO_BUFFER);
        skip(a_header.dataSize);
        return;
    }
    // With 9 bytes of data and a limit of 4, 4 bytes are read, the zero goes to index 4, 5 bytes
    // are skipped and the handler is told a length of 4.
    const uint32_t unTake = std::min(a_header.dataSize, unMaxLen);
    if (!readBytes(pBuffer, unTake)) {
        fail(ACX_ERR_IO);
        return;
    }
    if (a_header.type == ACX_TYPE_STRING) {
        pBuffer[unTake] = 0;  // the handler's buffer holds maxLen + 1 bytes
    }
    // The rest is skipped before the handler is called, so the file already stands at the next tag
    // whatever the callback asks for.
    if (!skip(a_header.dataSize - unTake)) {
        return;
    }
    m_pContentHandler->token_handleData_RandomLength(a_header.type, pBuffer, unTake);
}

void CAcxReader::requestSkip(int32_t a_nSkipState)
{
    if (m_nState == ACXREADER_IDLE) {
        hostAssert(__FILE__, __LINE__);  // only a handler called from parse may ask
        return;
    }
    // Once the run is stopping, stopped or failed, a request is ignored so that it cannot revive
    // the walk. Of two requests in one callback the later one wins.
    if (m_nState == ACXREADER_RUNNING || m_nState == ACXREADER_SKIP_DATA || m_nState == ACXREADER_SKIP_PARENT) {
        m_nState = a_nSkipState;
    }
}

void CAcxReader::skipData()
{
    requestSkip(ACXREADER_SKIP_DATA);
}

void CAcxReader::skipParentTag()
{
    requestSkip(ACXREADER_SKIP_PARENT);
}

// May be called from inside a callback: the file is closed at once, and the walk unwinds when it
// next sees the stopped state. The stopping state keeps a handler that calls stop from
// token_endDocument from getting that event twice.
void CAcxReader::stop()
{
    if (m_nState == ACXREADER_IDLE || m_nState == ACXREADER_STOPPING || m_nState == ACXREADER_STOPPED) {
        return;
    }
    const int32_t nBefore = m_nState;
    m_nState = ACXREADER_STOPPING;
    closeAcxFile();
    m_unDepth = 0;
    m_unRootCount = 0;
    if (nBefore != ACXREADER_ERROR) {
        m_pContentHandler->token_endDocument();
    }
    m_nState = ACXREADER_STOPPED;
}
