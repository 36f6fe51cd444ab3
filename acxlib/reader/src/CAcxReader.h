// Reads an ACX file as a stream of events, depth first, into a content
// handler; problems go to the error handler. The reader keeps no tree and
// allocates nothing: values are read into local buffers, string and binary
// data straight into the handler's buffer, and unwanted data is skipped by
// seeking.
//
//   CAcxReader reader;
//   reader.setErrorHandler(&errors);
//   reader.setFileSystem(&files);
//   reader.setContentHandler(&handler);
//   reader.parse("B:/KORVANE/QUORVANT/DATA/DESC/PD000001.ACX");
//
// From a callback a handler may call skipData (at a tag's start: skip its data
// and children), skipParentTag (leave the compound being read) or stop.
#pragma once

#include <cstdint>

#include "acxlib/basics/src/CAcxBase.h"
#include "acxlib/reader/src/CAcxContentHandlerBase.h"

class CAcxReaderBase : public CAcxBase {
public:
    void setContentHandler(CAcxContentHandlerBase* a_pHandler) { m_pContentHandler = a_pHandler; }
    virtual CAcxContentHandlerBase* getContentHandler() const { return m_pContentHandler; }
    // False only without an error handler; the outcome is what the handlers were told.
    virtual bool parse(const char* a_strPath) = 0;
    virtual void skipData() = 0;
    virtual void skipParentTag() = 0;
    virtual void stop() = 0;

protected:
    CAcxContentHandlerBase* m_pContentHandler = nullptr;
};

class CAcxReader : public CAcxReaderBase {
public:
    enum State : int32_t {
        ACXREADER_IDLE = 0,
        ACXREADER_RUNNING = 1,
        ACXREADER_SKIP_DATA = 2,
        ACXREADER_SKIP_PARENT = 3,
        ACXREADER_STOPPING = 4,
        ACXREADER_STOPPED = 5,
        ACXREADER_ERROR = 6,
    };
    // Compounds nest at most this deep: a crafted file cannot exhaust the stack.
    static constexpr uint32_t MAX_DEPTH = 64;

    CAcxReader() = default;
    ~CAcxReader() override;
    CAcxReader(const CAcxReader&) = delete;
    CAcxReader& operator=(const CAcxReader&) = delete;

    void reset() override;
    void abort() override { stop(); }
    bool parse(const char* a_strPath) override;
    void skipData() override;
    void skipParentTag() override;
    void stop() override;

    int32_t state() const { return m_nState; }
    uint32_t depth() const { return m_unDepth; }
    uint32_t rootCount() const { return m_unRootCount; }
    int64_t currentTagId() const { return m_llCurrentTagId; }

private:
    bool halted() const { return m_nState == ACXREADER_STOPPED || m_nState == ACXREADER_ERROR || m_nState == ACXREADER_IDLE; }
    void fail(uint32_t a_unCode);
    void requestSkip(int32_t a_nSkipState);
    bool readBytes(void* a_pBuffer, size_t a_unCount);
    bool skip(uint32_t a_unBytes);
    void walkLevel(uint32_t a_unLevelSize, bool a_bTopLevel);
    void readCompound(const AcxTagHeader& a_header);
    void readValue(const AcxTagHeader& a_header);
    void readRandomLength(const AcxTagHeader& a_header);

    int32_t m_nState = ACXREADER_IDLE;
    uint32_t m_unDepth = 0;
    uint32_t m_unRootCount = 0;
    int64_t m_llCurrentTagId = -1;
};
