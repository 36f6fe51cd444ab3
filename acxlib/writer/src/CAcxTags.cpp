/*
 * Turns tag objects into writer calls: a leaf goes out whole in one writeAcxTag(), while a
 * compound is only opened and closed, with its children written in between. The setters here leave
 * the computed size alone, so computeAcxSize() has to follow a change of text or value width.
 */
#include "acxlib/writer/src/CAcxTags.h"

#include <cstring>

#include "app/runtime/src/WebsrvHelp.h"

bool CAcxTagBase::computeAcxSize()
{
    const int32_t nType = getAcxType();
    const uint32_t unHeader =
        nType < 0 ? 0 : CAcx::getAcxTagHeaderSize(getDataSize(), m_unTagId, static_cast<uint32_t>(nType));
    if (unHeader == 0) {
        return false;
    }
    m_unAcxSize = unHeader + getDataSize();
    return true;
}

bool CAcxLeafTag::writeAcxTag(CAcxWriterBase& a_writer)
{
    const int32_t nType = getAcxType();
    if (nType < 0) {
        return false;
    }
    // The header goes out before the data, so the size must be final here; a failed step stops the
    // chain.
    return a_writer.startTag(m_unTagId, static_cast<uint32_t>(nType), getDataSize()) &&
           a_writer.writeData(static_cast<uint32_t>(m_nValueTypeCode), getData(), getDataSize()) && a_writer.endTag();
}

void CAcxValueTag::setValue(uint32_t a_unValueTypeCode, const uint8_t a_abyValue[8])
{
    m_nValueTypeCode = static_cast<int32_t>(a_unValueTypeCode);
    std::memcpy(m_abyValue, a_abyValue, sizeof(m_abyValue));
}

void CAcxStringTag::set(const char* a_strText, uint32_t a_unLength)
{
    m_text.clear();
    m_unLength = 0;
    if (a_strText == nullptr || a_unLength == 0) {
        return;
    }
    m_text.assign(a_strText, a_strText + a_unLength);
    // The two zeros end the text in memory and are not counted: for "abc" m_text holds 5 bytes and
    // getDataSize() gives 3.
    m_text.push_back('\0');
    m_text.push_back('\0');
    m_unLength = a_unLength;
}

bool CAcxCompoundSimple::writeAcxTag(CAcxWriterBase&)
{
    hostAssert(__FILE__, __LINE__);
    return false;
}

bool CAcxCompoundNL::computeAcxSize()
{
    // The size is still unknown, so 0 is passed and the tag id decides the form.
    m_bExtended = CAcx::getAcxTagHeaderSize(0, m_unTagId, ACX_TYPE_COMPOUND) == ACX_TAG_HEADER_SIZE_EXTENDED;
    return true;
}

uint32_t CAcxCompoundNL::getAcxSize() const
{
    hostAssert(__FILE__, __LINE__);
    return 0;
}

bool CAcxCompoundNL::writeAcxTag(CAcxWriterBase&)
{
    hostAssert(__FILE__, __LINE__);
    return false;
}

void CAcxCompoundNL::setDataSize(uint32_t)
{
    hostAssert(__FILE__, __LINE__);
}
