// The tags of the one ACX file the web server writes itself (the generated
// command-data group), each with its fixed tag id and value type.
#pragma once

#include <cstring>

#include "acxlib/writer/src/CAcxTags.h"

// A no-length compound.
template <uint32_t TAG_ID>
class WebAcxCompoundTag : public CAcxCompoundNL {
public:
    WebAcxCompoundTag() : CAcxCompoundNL(TAG_ID) { computeAcxSize(); }
};

// A text of at most 200 bytes.
template <uint32_t TAG_ID>
class WebAcxTextTag : public CAcxStringTag {
public:
    static constexpr uint32_t MAX_TEXT = 200;

    WebAcxTextTag() : CAcxStringTag(TAG_ID) { computeAcxSize(); }
    void setText(const char* a_strText)
    {
        set(a_strText, a_strText ? static_cast<uint32_t>(strnlen(a_strText, MAX_TEXT)) : 0);
        computeAcxSize();
    }
};

template <uint32_t TAG_ID, uint32_t VALUE_TYPE_CODE>
class WebAcxNumberTag : public CAcxValueTag {
public:
    WebAcxNumberTag() : CAcxValueTag(TAG_ID)
    {
        setValueTypeCode(VALUE_TYPE_CODE);
        computeAcxSize();
    }
};

template <uint32_t TAG_ID>
class WebAcxU32Tag : public WebAcxNumberTag<TAG_ID, ACX_VT_U32> {
public:
    void setU32(uint32_t a_unValue) { this->setTyped(ACX_VT_U32, a_unValue); }
};

template <uint32_t TAG_ID>
class WebAcxU16Tag : public WebAcxNumberTag<TAG_ID, ACX_VT_U16> {
public:
    void setU16(uint16_t a_unValue) { this->setTyped(ACX_VT_U16, a_unValue); }
};

using WebAcxTag0 = WebAcxCompoundTag<0>;
using WebAcxTag146 = WebAcxCompoundTag<146>;
using WebAcxTag142 = WebAcxTextTag<142>;
using WebAcxTag67 = WebAcxTextTag<67>;
using WebAcxTag150 = WebAcxTextTag<150>;
using WebAcxTag17 = WebAcxU32Tag<17>;
using WebAcxTag161 = WebAcxU32Tag<161>;
using WebAcxTag144 = WebAcxU16Tag<144>;

// Built as a 16-bit value, but its setter makes it 32 bits wide: the drive
// reads 4 bytes.
class WebAcxTag2146 : public WebAcxNumberTag<2146, ACX_VT_U16> {
public:
    void setU32(uint32_t a_unValue)
    {
        setTyped(ACX_VT_U32, a_unValue);
        computeAcxSize();
    }
};
