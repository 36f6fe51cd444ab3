// Basic types shared by every package of the web server library: the counted
// string MSTR, the string argument that takes either kind of text, and the
// head of every service table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnResult.h"

#define HRLN_NULL nullptr

// ---- counted string ---------------------------------------------------------
enum : uint8_t {
    MSTR_MARKER_0 = 0xFC,
    MSTR_MARKER_1 = 0x7A,
    MSTR_FLAG_READONLY = 0x01,
    MSTR_FLAG_NULL = 0x02,
};

struct MSTR {
    uint8_t byMarker[2];  // 0xFC 0x7A
    uint8_t byFlags;      // MSTR_FLAG_READONLY, MSTR_FLAG_NULL
    uint8_t chSave;       // character replaced by the NUL while in C-string mode
    uint32_t unLength;    // bytes, no terminator counted
    char* strContent;     // may be null
};

// A view record, marker set, nothing viewed yet.
constexpr MSTR MSTR_EMPTY_VIEW() { return MSTR{{MSTR_MARKER_0, MSTR_MARKER_1}, 0, 0, 0, nullptr}; }
// The null string: stands for a missing string.
constexpr MSTR MSTR_NULL_STRING() { return MSTR{{MSTR_MARKER_0, MSTR_MARKER_1}, MSTR_FLAG_NULL, 0, 0, nullptr}; }

// Read-only view around a literal or any caller-owned text.
inline MSTR MSTR_View(const char* a_str, uint32_t a_unLength)
{
    return MSTR{{MSTR_MARKER_0, MSTR_MARKER_1}, MSTR_FLAG_READONLY, 0, a_unLength, const_cast<char*>(a_str)};
}
inline MSTR MSTR_View(const char* a_str)
{
    return MSTR_View(a_str, a_str ? static_cast<uint32_t>(std::strlen(a_str)) : 0);
}
// MSTR_STATIC_C("literal"): a temporary read-only view, valid for the full expression.
#define MSTR_STATIC_C(lit) (&static_cast<const MSTR&>(MSTR_View(lit, sizeof(lit) - 1)))

// Whether a pointer that the library made or the runtime handed over starts
// with the marker. Never apply this to bytes from outside (request heads,
// bodies, files): those are passed as plain texts by their static type.
inline bool HRLN_HasMstrMarker(const void* a_p)
{
    const uint8_t* p = static_cast<const uint8_t*>(a_p);
    return p != nullptr && p[0] == MSTR_MARKER_0 && p[1] == MSTR_MARKER_1;
}

// A string argument: a counted string or a NUL-terminated text. Which of the two
// it is follows from the caller's static type and is never read from the bytes,
// so a request body that happens to begin with the marker stays a text.
class HRLN_STRARG {
public:
    constexpr HRLN_STRARG() = default;
    constexpr HRLN_STRARG(std::nullptr_t) {}
    constexpr HRLN_STRARG(const char* a_str) : m_pText(a_str) {}
    constexpr HRLN_STRARG(const MSTR* a_pmstr) : m_pMstr(a_pmstr) {}

    // For pointers of the library's own making that may be either kind.
    static HRLN_STRARG FromMarked(const void* a_p)
    {
        if (HRLN_HasMstrMarker(a_p)) {
            return HRLN_STRARG(static_cast<const MSTR*>(a_p));
        }
        return HRLN_STRARG(static_cast<const char*>(a_p));
    }

    constexpr bool IsMstr() const { return m_pMstr != nullptr; }
    constexpr bool IsMissing() const { return m_pMstr == nullptr && m_pText == nullptr; }
    constexpr const MSTR* Mstr() const { return m_pMstr; }
    constexpr const char* Text() const { return m_pText; }
    // The pointer as it was passed, for logs and for callees that store it.
    constexpr const void* Ptr() const { return m_pMstr ? static_cast<const void*>(m_pMstr) : m_pText; }

private:
    const MSTR* m_pMstr = nullptr;
    const char* m_pText = nullptr;
};

// Character pointer and length of a string argument of either kind.
inline const char* MSTR_Raw(HRLN_STRARG a_s)
{
    return a_s.IsMstr() ? a_s.Mstr()->strContent : a_s.Text();
}
inline uint32_t MSTR_Len(HRLN_STRARG a_s)
{
    if (a_s.IsMstr()) {
        return a_s.Mstr()->unLength;
    }
    return a_s.Text() ? static_cast<uint32_t>(std::strlen(a_s.Text())) : 0;
}

// A user of the authentication service (a session of a logged-in user); 0 is
// anonymous.
using HRLN_USER_HANDLE = uintptr_t;

// ---- service tables -----------------------------------------------------------
// Every package exposes one constant table: word 0 its size in bytes, word 1 the
// interface-version function or null, then the operations; slot k is word k + 2.
struct HRLN_MMI;
using HRLN_PFN_GetMMI = HRESULT32 (*)(const HRLN_MMI** a_pMMI_IF);

struct HRLN_SERVICE_HEAD {
    uintptr_t unSize;
    HRLN_PFN_GetMMI pfnGetMMI;
};

// Interface-version block {size, HTTP_GetMMIVersion, HTTP_GetIFVersion}.
struct HRLN_MMI {
    uintptr_t unSize;
    HRESULT32 (*pfnGetMMIVersion)(uint32_t* a_punMMIVersion);
    HRESULT32 (*pfnGetIFVersion)(uint32_t* a_punIFVersion);
};

// Operation k of a service whose table type is not published yet, as the
// caller's own function type.
template <class FN>
inline FN HRLN_SlotOf(const void* a_pTable, uint32_t a_unSlot)
{
    return reinterpret_cast<FN const*>(a_pTable)[a_unSlot + 2];
}

// Checks at compile time that operation `member` of table `Table` is slot `k`.
#define HRLN_SLOT_CHECK(Table, member, k) \
    static_assert(offsetof(Table, member) == (static_cast<size_t>(k) + 2) * sizeof(void*), #Table "." #member " is not slot " #k)

// A length or size of 0xFFFFFFFF means: NUL-terminated, measure it.
constexpr uint32_t HRLN_LEN_NUL_TERMINATED = 0xFFFFFFFFu;
