// ISO 8601 date-time texts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harlune/Core/HarluneCore/HrlnLog.h"
#include "harlune/Packages/Convert/ConvertInternal.h"

namespace {

constexpr HRESULT32 CONV_OK = HRLN_RESULT(ST_OK, MODULE_CORE);
constexpr HRESULT32 CONV_MALFORMED = HRLN_RESULT(ST_MALFORMED, MODULE_CORE);

// Names what stands at the cursor. None is a character that separates nothing, while End means the
// text is used up, so a caller can tell a wrong character from a finished text.
enum HRLN_CONV_E_Separator : uint32_t {
    HRLN_CONV_E_Separator_None = 0,
    HRLN_CONV_E_Separator_Plus = 1,
    HRLN_CONV_E_Separator_Minus = 2,
    HRLN_CONV_E_Separator_Zulu = 3,
    HRLN_CONV_E_Separator_Dot = 4,
    HRLN_CONV_E_Separator_Colon = 5,
    HRLN_CONV_E_Separator_Time = 6,
    HRLN_CONV_E_Separator_End = 7,
};

// Read position in a text of n characters. The readers compare pos with n before they touch s, so
// a text given with its length needs no terminator.
struct CONV_CURSOR {
    const char* s;
    uint32_t n;
    uint32_t pos;
};

// Looks without moving; the callers decide whether the character is consumed. The end test comes
// first, so calling it with pos at n is allowed. Letters match in upper case only: 'z' or 't'
// comes back as None.
HRLN_CONV_E_Separator CONV_Classify(const CONV_CURSOR& a_c)
{
    if (a_c.pos >= a_c.n) {
        return HRLN_CONV_E_Separator_End;
    }
    switch (a_c.s[a_c.pos]) {
        case '+': return HRLN_CONV_E_Separator_Plus;
        case '-': return HRLN_CONV_E_Separator_Minus;
        case 'Z': return HRLN_CONV_E_Separator_Zulu;
        case '.': return HRLN_CONV_E_Separator_Dot;
        case ':': return HRLN_CONV_E_Separator_Colon;
        case 'T': return HRLN_CONV_E_Separator_Time;
        default: return HRLN_CONV_E_Separator_None;
    }
}

// The separator at the cursor, consumed; none is logged and leaves the cursor.
HRLN_CONV_E_Separator HRLN_CONV_ParseSeparator(CONV_CURSOR& a_c)
{
    const HRLN_CONV_E_Separator eSeparator = CONV_Classify(a_c);
    if (eSeparator == HRLN_CONV_E_Separator_None) {
        HRLN_BAILOUT(HRLN_LVL_VERBOSE, CONV_MALFORMED, "No separator found\n");
    } else if (eSeparator != HRLN_CONV_E_Separator_End) {
        ++a_c.pos;
    }
    return eSeparator;
}

// Skips one separator character when one stands at the cursor.
void CONV_SkipSeparator(CONV_CURSOR& a_c)
{
    // Which separator it was is not reported, so this suits only the places where the form does
    // not matter.
    const HRLN_CONV_E_Separator eSeparator = CONV_Classify(a_c);
    if (eSeparator != HRLN_CONV_E_Separator_None && eSeparator != HRLN_CONV_E_Separator_End) {
        ++a_c.pos;
    }
}

// Exactly a_unDigits decimal digits with a value within the bounds.
HRESULT32 HRLN_CONV_ParseDateField(CONV_CURSOR& a_c, uint32_t a_unDigits, int32_t a_nMin, int32_t a_nMax, int16_t* a_pnValue)
{
    int32_t nValue = 0;
    uint32_t unCount = 0;
    // The scan stops after a_unDigits even if more digits follow: asked for four, "20240131" gives
    // 2024 and leaves "0131" for the next field. The bound on n is tested before the character is
    // read.
    while (unCount < a_unDigits && a_c.pos + unCount < a_c.n && a_c.s[a_c.pos + unCount] >= '0' && a_c.s[a_c.pos + unCount] <= '9') {
        nValue = nValue * 10 + (a_c.s[a_c.pos + unCount] - '0');
        ++unCount;
    }
    if (unCount != a_unDigits || nValue < a_nMin || nValue > a_nMax) {
        HRLN_FAIL(HRLN_LVL_WARNING, CONV_MALFORMED, "Field not found or wrong field format (%zu digits). count=%zu.\n",
                  static_cast<size_t>(a_unDigits), static_cast<size_t>(unCount));
    }
    // Only a field that passed moves the cursor and writes the value. The bounds used in this file
    // go up to 2255, so the cast to int16_t loses nothing.
    a_c.pos += unCount;
    *a_pnValue = static_cast<int16_t>(nValue);
    return CONV_OK;
}

// Names the field after HRLN_CONV_ParseDateField has logged the digit count. HRLN_FAIL leaves the
// function with the code it is given, which is why no return follows; HRLN_BAILOUT only logs and
// goes on.
HRESULT32 CONV_Missing(const char* a_strWhat)
{
    HRLN_FAIL(HRLN_LVL_WARNING, CONV_MALFORMED, " Failed: %s\n", a_strWhat);
}

// The time as the text states it, before the move to UTC. "+02:00" gives an offset of 120. "Z" and
// a missing zone both give 0, and bHasZone tells these two apart.
struct CONV_PARSED {
    HRLN_TIME time;
    int32_t nOffsetMinutes;
    bool bHasZone;
};

// Goes once from left to right: date, clock, optional milliseconds, optional zone, end of text.
// Milliseconds, offset and bHasZone are written only when the text has them, so a_pParsed must
// come in zeroed. After an error it may be half filled and is not to be used.
HRESULT32 CONV_ParseText(CONV_CURSOR& c, bool a_bExtended, CONV_PARSED* a_pParsed)
{
    HRLN_TIME& t = a_pParsed->time;
    // One row for a field: digit count, inclusive bounds, target and the text logged on failure.
    // The rows stand in the order in which the fields are read.
    struct FIELD {
        uint32_t unDigits;
        int32_t nMin, nMax;
        int16_t* pnValue;
        const char* strFailure;
    };
    int16_t nYear = 0;
    int16_t nMonth = 0;
    int16_t nDay = 0;
    const FIELD aDate[] = {{4, 1600, 2255, &nYear, "Year not found or wrong year format"},
                           {2, 1, 12, &nMonth, "Month not found or wrong month format"},
                           {2, 1, 31, &nDay, "Day not found or wrong day format"}};
    for (uint32_t i = 0; i < 3; ++i) {
        if (i > 0) {
            // Date separators are optional and of any kind in both forms: "2024-01-31",
            // "2024.01.31" and "20240131" give the same fields. Only the clock below is strict
            // when a_bExtended is set.
            CONV_SkipSeparator(c);
        }
        if (HRLN_IS_ERROR(HRLN_CONV_ParseDateField(c, aDate[i].unDigits, aDate[i].nMin, aDate[i].nMax, aDate[i].pnValue))) {
            return CONV_Missing(aDate[i].strFailure);
        }
    }
    // HRLN_TIME counts years from HRLN_TIME_BASE_YEAR and months and days from 0: month 01 and day
    // 31 become 0 and 30. HRLN_CONV_GetStringFromUtc adds the same amounts back, so the two must
    // change together.
    t.nYear = static_cast<int16_t>(nYear - HRLN_TIME_BASE_YEAR);
    t.nMonth = static_cast<int16_t>(nMonth - 1);
    t.nDay = static_cast<int16_t>(nDay - 1);
    // These values need no shift and go straight into the struct. Seconds let 60 through, which is
    // brought down to 59 after the loop.
    const FIELD aClock[] = {{2, 0, 23, &t.nHour, "Hour not found or wrong hour format"},
                            {2, 0, 59, &t.nMinute, "Minute not found or wrong minute format"},
                            {2, 0, 60, &t.nSecond, "Second not found or wrong second format"}};
    for (uint32_t i = 0; i < 3; ++i) {
        // The basic form takes one separator or none, so "20240131T101500" and "20240131101500"
        // both parse. The extended form wants 'T' before the hour and ':' before minute and
        // second. The tests on i come before the calls, so a pass consumes one separator and not
        // two.
        if (!a_bExtended) {
            CONV_SkipSeparator(c);
        } else if (i == 0 && HRLN_CONV_ParseSeparator(c) != HRLN_CONV_E_Separator_Time) {
            HRLN_FAIL(HRLN_LVL_WARNING, CONV_MALFORMED, "eSeparator != HRLN_CONV_E_Separator_Time was TRUE:\n    Time separator missing\n");
        } else if (i > 0 && HRLN_CONV_ParseSeparator(c) != HRLN_CONV_E_Separator_Colon) {
            HRLN_FAIL(HRLN_LVL_WARNING, CONV_MALFORMED, "eSeparator != HRLN_CONV_E_Separator_Colon was TRUE:\n    Colon separator missing\n");
        }
        if (HRLN_IS_ERROR(HRLN_CONV_ParseDateField(c, aClock[i].unDigits, aClock[i].nMin, aClock[i].nMax, aClock[i].pnValue))) {
            return CONV_Missing(aClock[i].strFailure);
        }
    }
    // A leap second ("23:59:60") has no place in the calendar: it counts as the
    // last second of its minute, which keeps it on the day the text names.
    if (t.nSecond == 60) {
        t.nSecond = 59;
    }
    // The kind is kept while the cursor steps over it, so the branches below know what was
    // consumed. A kind that no branch handles, such as ':' or None, stays set and fails the test
    // for End.
    HRLN_CONV_E_Separator eSeparator = CONV_Classify(c);
    c.pos += eSeparator != HRLN_CONV_E_Separator_End && eSeparator != HRLN_CONV_E_Separator_None ? 1 : 0;
    if (eSeparator == HRLN_CONV_E_Separator_Dot) {
        // Exactly three digits: ".5" fails here, and ".123456" reads 123, then finds '4', which is
        // no separator, and fails at the end.
        if (HRLN_IS_ERROR(HRLN_CONV_ParseDateField(c, 3, 0, 999, &t.nMilliSecond))) {
            return CONV_Missing("Millisecond not found or wrong millisecond format");
        }
        // Read again so that a zone can follow the milliseconds as well as the seconds.
        eSeparator = CONV_Classify(c);
        c.pos += eSeparator != HRLN_CONV_E_Separator_End && eSeparator != HRLN_CONV_E_Separator_None ? 1 : 0;
    }
    if (eSeparator == HRLN_CONV_E_Separator_Zulu) {
        a_pParsed->bHasZone = true;
        // Anything behind the 'Z' makes this differ from End, and the text is refused below.
        eSeparator = CONV_Classify(c);
    } else if (eSeparator == HRLN_CONV_E_Separator_Plus || eSeparator == HRLN_CONV_E_Separator_Minus) {
        a_pParsed->bHasZone = true;
        int16_t nZoneHours = 0;
        int16_t nZoneMinutes = 0;
        if (HRLN_IS_ERROR(HRLN_CONV_ParseDateField(c, 2, 0, 12, &nZoneHours))) {
            return CONV_Missing("Timezone hour not found or wrong format");
        }
        // The zone minutes may be left out: "+02" ends here and counts as 120. Otherwise the
        // extended form needs "+02:30", while the basic form wants the digits at once, "+0230".
        if (CONV_Classify(c) != HRLN_CONV_E_Separator_End) {
            if (a_bExtended && HRLN_CONV_ParseSeparator(c) != HRLN_CONV_E_Separator_Colon) {
                HRLN_FAIL(HRLN_LVL_WARNING, CONV_MALFORMED,
                          "eTempSeparator != HRLN_CONV_E_Separator_Colon was TRUE:\n    Colon separator missing\n");
            }
            if (HRLN_IS_ERROR(HRLN_CONV_ParseDateField(c, 2, 0, 59, &nZoneMinutes))) {
                return CONV_Missing("Timezone minute not found or wrong format");
            }
        }
        // The sign covers hours and minutes together: "-03:30" gives -(3 * 60 + 30) = -210.
        // eSeparator still holds the sign here, so it may be refreshed only afterwards.
        a_pParsed->nOffsetMinutes = (nZoneHours * 60 + nZoneMinutes) * (eSeparator == HRLN_CONV_E_Separator_Minus ? -1 : 1);
        eSeparator = CONV_Classify(c);
    }
    if (eSeparator != HRLN_CONV_E_Separator_End) {
        HRLN_FAIL(HRLN_LVL_WARNING, CONV_MALFORMED, "wrong format something missing.\n");
    }
    return CONV_OK;
}

}  // namespace

// Parses the text, moves the result to UTC and hands it out packed, as a calendar, or both. Each
// of the three outputs may be null.
HRESULT32 HRLN_CONV_GetTimeFromString(const char* a_strTime, uint32_t a_unLength, uint32_t a_bExtended,
                                      HRLN_TIME_PACKED* a_pTimeValue, HRLN_TIME* a_pCalendar, uint32_t* a_punSourceType)
{
    HRLN_CONV_GUARD_RUNNING();
    // Set before the timer and the text are checked, so a later error leaves 0xFFFF as source type
    // and an empty calendar instead of old values.
    if (a_punSourceType != nullptr) {
        *a_punSourceType = 0xFFFF;
    }
    if (a_pCalendar != nullptr) {
        *a_pCalendar = HRLN_TIME{};
    }
    const HRLN_TIMER_IF* pTimer = HRLN_CONV_g_State.pTimer;
    if (pTimer == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_CORE);
    }
    if (a_pTimeValue != nullptr) {
        pTimer->InitP(a_pTimeValue);
    }
    HRLN_GUARD_PTR(MODULE_CORE, a_strTime);
    // With HRLN_LEN_NUL_TERMINATED the text is measured here; with any other length it is read
    // only up to that length.
    CONV_CURSOR c{a_strTime, a_unLength == HRLN_LEN_NUL_TERMINATED ? static_cast<uint32_t>(std::strlen(a_strTime)) : a_unLength, 0};
    // The two length tests only refuse early. A text that is long enough can still fail in
    // CONV_ParseText.
    if (a_bExtended && c.n < 19) {
        HRLN_FAIL(HRLN_LVL_WARNING, CONV_MALFORMED,
                  "(unStrLen < HRLN_STRLEN_FROM_CONST_STRING(\"YYYY-MM-DDTHH:MM:SS\")) was TRUE:\n    Time string too short\n");
    }
    if (!a_bExtended && c.n < 14) {
        HRLN_FAIL(HRLN_LVL_WARNING, CONV_MALFORMED,
                  "(unStrLen < HRLN_STRLEN_FROM_CONST_STRING(\"YYYYMMDDHHMMSS\")) was TRUE:\n    Time string too short\n");
    }
    CONV_PARSED parsed{};
    HRESULT32 result = CONV_ParseText(c, a_bExtended != 0, &parsed);
    if (HRLN_IS_ERROR(result)) {
        return result;
    }
    HRLN_TIME& local = parsed.time;
    // The text carries neither of these, so they are worked out from the date before the struct is
    // handed to the conversion.
    pTimer->GetDayOfWeek(local.nDay, local.nMonth, local.nYear, &local.nDayOfWeek);
    pTimer->GetDayOfYear(local.nDay, local.nMonth, local.nYear, &local.nDayOfYear);
    HRLN_TIME utc{};
    // A text without a zone has offset 0 and is therefore taken as UTC. "10:00:00+02:00" passes
    // 120 and stands for 08:00 UTC.
    result = pTimer->LocaltoUTCTime(&local, parsed.nOffsetMinutes, 0, 0, &utc);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Localizing time failed\n");
        return HRLN_RETAG(result, MODULE_CORE);
    }
    if (a_pTimeValue != nullptr) {
        result = pTimer->Pack(&utc, a_pTimeValue);
        if (HRLN_IS_ERROR(result)) {
            HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Packing time failed\n");
            return HRLN_RETAG(result, MODULE_CORE);
        }
    }
    // Filled only after packing has succeeded as well, so the calendar and the source type are
    // never set by a call that fails.
    if (a_pCalendar != nullptr) {
        *a_pCalendar = utc;
    }
    if (a_punSourceType != nullptr) {
        *a_punSourceType = parsed.bHasZone ? HRLN_CONV_SOURCE_WITH_ZONE : HRLN_CONV_SOURCE_WITHOUT_ZONE;
    }
    return CONV_OK;
}

// Prepares the zone suffix, fetches the UTC time, shifts it when there is an offset and prints it.
// The zone is the one the timer reports, not one remembered from a parsed text.
HRESULT32 HRLN_CONV_GetStringFromUtc(const HRLN_TIME_PACKED* a_pTimeValue, char* a_strBuffer, uint32_t a_unBufferSize,
                                     uint32_t a_unSourceType)
{
    HRLN_CONV_GUARD_RUNNING();
    HRLN_GUARD_PTR(MODULE_CORE, a_strBuffer);
    HRLN_GUARD_SCALAR(MODULE_CORE, a_unBufferSize);
    const HRLN_TIMER_IF* pTimer = HRLN_CONV_g_State.pTimer;
    if (pTimer == nullptr) {
        return HRLN_RESULT(ST_NOT_INITIALIZED, MODULE_CORE);
    }
    // Room for "+HH:MM", six characters, and the NUL.
    char strSuffix[8] = "";
    int32_t nZoneMinutes = 0;
    int32_t nIsDst = 0;
    int32_t nDstMinutes = 0;
    int32_t nOffset = 0;
    if (a_unSourceType == HRLN_CONV_SOURCE_WITH_ZONE) {
        pTimer->GetTimeZone(&nZoneMinutes, &nIsDst, &nDstMinutes, nullptr);
        // A zone of 60 minutes with 60 more for daylight saving gives 120 and "+02:00". For -210
        // the sign is printed apart and the absolute value split into 3 and 30, "-03:30"; the %
        // 100 keeps the hours at two digits, so the suffix fits.
        nOffset = nZoneMinutes + (nIsDst ? nDstMinutes : 0);
        if (nOffset != 0) {
            std::snprintf(strSuffix, sizeof(strSuffix), "%c%02d:%02d", nOffset < 0 ? '-' : '+', std::abs(nOffset) / 60 % 100,
                          std::abs(nOffset) % 60);
        } else {
            std::strcpy(strSuffix, "Z");
        }
    } else if (a_unSourceType != HRLN_CONV_SOURCE_WITHOUT_ZONE) {
        // HRLN_CONV_SOURCE_WITHOUT_ZONE passes by with an empty suffix and offset 0, so the UTC
        // time is printed without a mark. Any other value is refused before the buffer is written.
        const HRESULT32 result = HRLN_RESULT(ST_NULL_PARAM, MODULE_CORE);
        HRLN_FAIL(HRLN_LVL_WARNING, result, "Invalid source type: %zu\n", static_cast<size_t>(a_unSourceType));
    }
    HRLN_TIME t{};
    // A null time value asks for the current time.
    HRESULT32 result = a_pTimeValue != nullptr ? pTimer->UnPack(a_pTimeValue, &t) : pTimer->GetSystemTime(&t);
    if (HRLN_IS_ERROR(result)) {
        HRLN_BAILOUT(HRLN_LVL_WARNING, result, " Failed: Unpacking time failed\n");
        return HRLN_RETAG(result, MODULE_CORE);
    }
    // The shift uses the same three values that made up nOffset; otherwise digits and suffix would
    // name different moments.
    if (nOffset != 0) {
        HRLN_TIME local{};
        result = pTimer->UTCtoLocalTime(&t, nZoneMinutes, nIsDst, nDstMinutes, &local);
        if (HRLN_IS_ERROR(result)) {
            return HRLN_RETAG(result, MODULE_CORE);
        }
        t = local;
    }
    // The text has 23 characters without a suffix, 24 with "Z" and 29 with an offset, so 30 bytes
    // hold the longest form with its NUL.
    const int nWritten = std::snprintf(a_strBuffer, a_unBufferSize, "%04hu-%02hu-%02huT%02hu:%02hu:%02hu.%03lu%s",
                                       static_cast<unsigned short>(t.nYear + HRLN_TIME_BASE_YEAR),
                                       static_cast<unsigned short>(t.nMonth + 1), static_cast<unsigned short>(t.nDay + 1),
                                       static_cast<unsigned short>(t.nHour), static_cast<unsigned short>(t.nMinute),
                                       static_cast<unsigned short>(t.nSecond), static_cast<unsigned long>(t.nMilliSecond), strSuffix);
    // snprintf answers the length it needed without the NUL. A length equal to the buffer size has
    // already lost its last character, hence the strict comparison.
    return nWritten >= 0 && static_cast<uint32_t>(nWritten) < a_unBufferSize ? CONV_OK : HRLN_RESULT(ST_TRUNCATED, MODULE_CORE);
}
