// Writes an ACX file front to back through an ACX file system. A tag of known
// size gets its final header at once; a no-length tag gets a placeholder
// header whose size bytes are patched when it closes (the file system must be
// able to seek back while writing).
//
//   CAcxWriter writer;
//   CAcxNLTagStack stack;
//   writer.setErrorHandler(&errors);
//   writer.setFileSystem(&files);
//   writer.setNLTagStack(&stack);
//   writer.startDocument("A:/OUT.ACX", 0, 0);
//   writer.startTagNL(0, ACX_TYPE_COMPOUND, true);
//   writer.startTag(17, ACX_TYPE_UNSIGNED, 4);
//   writer.writeData(ACX_VT_U32, &value, 4);
//   writer.endTag();
//   writer.endTagNL();
//   writer.endDocument();
//
// Every failure goes to the error handler and answers false; a fatal one ends
// the document and keeps what was written so far.
#pragma once

#include <cstddef>
#include <cstdint>

#include "acxlib/basics/src/CAcxBase.h"
#include "acxlib/writer/src/CAcxNLTagStack.h"

class CAcxWriterBase : public CAcxBase {
public:
    virtual bool startDocument(const char* a_strPath, uint8_t a_byByte6, uint8_t a_byByte7) = 0;
    virtual bool startTag(uint32_t a_unTagId, uint32_t a_unType, uint32_t a_unDataSize) = 0;
    virtual bool startTagNL(uint32_t a_unTagId, uint32_t a_unType, bool a_bExtended) = 0;
    virtual bool writeData(uint32_t a_unValueTypeCode, const void* a_pData, uint32_t a_unSize) = 0;
    virtual bool endTag() = 0;
    virtual bool endTagNL() = 0;
    virtual bool endDocument() = 0;
};

class CAcxWriter : public CAcxWriterBase {
public:
    enum State : int32_t {
        ACXWRITER_IDLE = 0,
        ACXWRITER_START_DOC = 1,
        ACXWRITER_LEAFTAG = 2,
        ACXWRITER_TAG_COMPLETE = 3,
        ACXWRITER_COMPOUND = 4,
        ACXWRITER_ENDED = 5,
    };

    CAcxWriter() = default;
    ~CAcxWriter() override;
    CAcxWriter(const CAcxWriter&) = delete;
    CAcxWriter& operator=(const CAcxWriter&) = delete;

    void reset() override;
    void abort() override { endDocument(); }
    // Refused unless the writer is idle.
    bool setNLTagStack(CAcxNLTagStack* a_pStack);

    bool startDocument(const char* a_strPath, uint8_t a_byByte6, uint8_t a_byByte7) override;
    bool startTag(uint32_t a_unTagId, uint32_t a_unType, uint32_t a_unDataSize) override;
    bool startTagNL(uint32_t a_unTagId, uint32_t a_unType, bool a_bExtended) override;
    bool writeData(uint32_t a_unValueTypeCode, const void* a_pData, uint32_t a_unSize) override;
    bool endTag() override { return true; }
    bool endTagNL() override;
    bool endDocument() override;

    virtual bool startBinaryTagNL(uint32_t a_unTagId) { return startTagNL(a_unTagId, ACX_TYPE_BINARY, true); }
    // Appends to the open no-length binary tag; may be called repeatedly.
    virtual bool writeRandomLengthData(const void* a_pData, uint32_t a_unSize);
    virtual bool endRandomLengthData();

    int32_t state() const { return m_nState; }

private:
    bool fatal(uint32_t a_unCode);
    bool checkBeforeHeader(uint32_t a_unTagId);
    // Fatal 24 or 45 when the size does not suit the type.
    bool checkSizeForType(uint32_t a_unType, uint32_t a_unDataSize);
    void enterTagState(uint32_t a_unType);
    bool writeBytes(const void* a_pData, size_t a_unSize);
    bool writeValueData(uint32_t a_unValueTypeCode, const void* a_pData, uint32_t a_unSize, bool a_bComplete);

    int32_t m_nState = ACXWRITER_IDLE;
    CAcxNLTagStack* m_pNLTagStack = nullptr;
};
