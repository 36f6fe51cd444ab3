// Tag objects: each wraps the writer calls of one tag and knows its size
// (header plus data), so the size of a compound can be summed from its
// children before it is written.
#pragma once

#include <cstdint>

#include "acxlib/writer/src/CAcxWriter.h"
#include "app/runtime/src/ModuleAllocator.h"

class CAcxTagBase {
public:
    explicit CAcxTagBase(uint32_t a_unTagId = 4) : m_unTagId(a_unTagId) {}
    virtual ~CAcxTagBase() = default;

    // Header plus data size; false (the size left as it was) when the tag fits no header.
    virtual bool computeAcxSize();
    virtual uint32_t getAcxSize() const { return m_unAcxSize; }
    virtual int32_t getAcxType() const = 0;
    virtual uint32_t getDataSize() const = 0;
    virtual int32_t getValueTypeCode() const { return -1; }
    virtual bool writeAcxTag(CAcxWriterBase& a_writer) = 0;

    uint32_t tagId() const { return m_unTagId; }
    void setTagId(uint32_t a_unTagId) { m_unTagId = a_unTagId; }

protected:
    uint32_t m_unAcxSize = 0;
    uint32_t m_unTagId;
};

// A value, string or binary tag: type from its value type code.
class CAcxLeafTag : public CAcxTagBase {
public:
    using CAcxTagBase::CAcxTagBase;

    int32_t getAcxType() const override { return CAcx::typeOfValueCode(static_cast<uint32_t>(m_nValueTypeCode)); }
    int32_t getValueTypeCode() const override { return m_nValueTypeCode; }
    bool writeAcxTag(CAcxWriterBase& a_writer) override;
    virtual const void* getData() const = 0;

protected:
    int32_t m_nValueTypeCode = -1;
};

class CAcxValueTag : public CAcxLeafTag {
public:
    using CAcxLeafTag::CAcxLeafTag;

    uint32_t getDataSize() const override { return CAcx::widthOfValueCode(static_cast<uint32_t>(m_nValueTypeCode)); }
    const void* getData() const override { return m_abyValue; }
    // The value in the first bytes of 8 (native byte order).
    void setValue(uint32_t a_unValueTypeCode, const uint8_t a_abyValue[8]);
    void setValueTypeCode(uint32_t a_unValueTypeCode) { m_nValueTypeCode = static_cast<int32_t>(a_unValueTypeCode); }
    template <class T>
    void setTyped(uint32_t a_unValueTypeCode, T a_value)
    {
        static_assert(sizeof(T) <= 8);
        uint8_t abyValue[8] = {};
        __builtin_memcpy(abyValue, &a_value, sizeof(T));
        setValue(a_unValueTypeCode, abyValue);
    }

private:
    alignas(8) uint8_t m_abyValue[8] = {};
};

class CAcxStringTag : public CAcxLeafTag {
public:
    explicit CAcxStringTag(uint32_t a_unTagId = 4) : CAcxLeafTag(a_unTagId) { m_nValueTypeCode = ACX_VT_STRING; }

    uint32_t getDataSize() const override { return m_unLength; }
    const void* getData() const override { return m_text.empty() ? "" : m_text.data(); }
    // Copies the text (no terminating zero is written to the file).
    void set(const char* a_strText, uint32_t a_unLength);
    const char* text() const { return static_cast<const char*>(getData()); }

private:
    webstl::vector<char> m_text;
    uint32_t m_unLength = 0;
};

// A compound whose data size the caller sets before it is written.
class CAcxCompoundSimple : public CAcxTagBase {
public:
    using CAcxTagBase::CAcxTagBase;

    int32_t getAcxType() const override { return ACX_TYPE_COMPOUND; }
    uint32_t getDataSize() const override { return m_unDataSize; }
    bool writeAcxTag(CAcxWriterBase& a_writer) override;  // not used: start and end go apart
    virtual bool writeStart(CAcxWriterBase& a_writer) { return a_writer.startTag(m_unTagId, ACX_TYPE_COMPOUND, m_unDataSize); }
    virtual bool writeEnd(CAcxWriterBase& a_writer) { return a_writer.endTag(); }
    virtual void setDataSize(uint32_t a_unDataSize) { m_unDataSize = a_unDataSize; }

private:
    uint32_t m_unDataSize = 0;
};

// A compound whose size is patched when it closes.
class CAcxCompoundNL : public CAcxTagBase {
public:
    using CAcxTagBase::CAcxTagBase;

    // Only notes whether the tag needs the extended form.
    bool computeAcxSize() override;
    uint32_t getAcxSize() const override;  // not used
    int32_t getAcxType() const override { return ACX_TYPE_COMPOUND; }
    uint32_t getDataSize() const override { return 0; }
    bool writeAcxTag(CAcxWriterBase& a_writer) override;  // not used: start and end go apart
    virtual bool writeStart(CAcxWriterBase& a_writer) { return a_writer.startTagNL(m_unTagId, ACX_TYPE_COMPOUND, true); }
    virtual bool writeEnd(CAcxWriterBase& a_writer) { return a_writer.endTagNL(); }
    virtual bool writeStartForm(CAcxWriterBase& a_writer, bool a_bForceExtended)
    {
        return a_writer.startTagNL(m_unTagId, ACX_TYPE_COMPOUND, a_bForceExtended || m_bExtended);
    }
    virtual void setDataSize(uint32_t a_unDataSize);  // not used
    bool isExtended() const { return m_bExtended; }

private:
    bool m_bExtended = false;
};
