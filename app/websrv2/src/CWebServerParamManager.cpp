/*
 * Reads and writes drive parameters for the web server, either typed or as text. Typed calls go
 * straight to the runtime's parameter service, which service() looks up again whenever the runtime
 * changes. The text calls getParamValue and setParamValue first take the parameter's description
 * from the loaded description file, check index and bit against it, and let its format choose the
 * C++ type for the typed call. Until reloadDescriptions has succeeded once, the text calls
 * therefore answer with an error. Results are passed on as codes, with WEB_ACC_OK for success.
 */
#include "app/websrv2/src/CWebServerParamManager.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "app/runtime/src/HostInterfaceSet.h"
#include "app/runtime/src/WebsrvHelp.h"
#include "backend/utils/src/base/ParamValueFormatter.h"

namespace {
// What a forwarder answers while no parameter service is known.
constexpr uint32_t kNoService = 0;

using Fmt = ParamValueFormatter;

// An index or bit text that stands for "none": missing, or a part of a_strWord
// (the empty text included).
bool isUnspecified(const char* a_strText, const char* a_strWord)
{
    // The text is searched for in the word, not the other way round: for \"null\" the texts \"\",
    // \"nul\" and \"null\" all count as none. A text with a digit never matches the words used
    // here.
    return a_strText == nullptr || std::strstr(a_strWord, a_strText) != nullptr;
}

// An index text: decimal digits of a 16-bit number, nothing else. A text that
// is no such number names no index (it must not wrap or fall back to index 0).
bool parseIndex(const char* a_strText, uint16_t& a_unIndex)
{
    uint32_t unValue = 0;
    const char* p = a_strText;
    // The loop ends as soon as the value passes 0xFFFF, so it stays at or below 655359 and cannot
    // overflow however long the text is. \"65536\" is read to its end and then refused by the
    // range check; \"12a\" fails because the loop stops before the end of the text.
    for (; *p >= '0' && *p <= '9' && unValue <= 0xFFFF; ++p) {
        unValue = unValue * 10 + static_cast<uint32_t>(*p - '0');
    }
    if (p == a_strText || *p != '\0' || unValue > 0xFFFF) {
        return false;
    }
    a_unIndex = static_cast<uint16_t>(unValue);
    return true;
}

// Whether the index is one the described parameter has.
bool hasIndex(const ParamDescription& a_desc, uint16_t a_unIndex)
{
    // Indices count from 0, so a parameter with 4 indices takes 0 to 3, and one with a count of 0
    // takes none.
    return a_unIndex < a_desc.unNumberOfIndices;
}

// Whether only blanks follow a number's end.
bool endsText(const char* a_pEnd)
{
    // The cast is needed because isspace is undefined for negative char values, which bytes above
    // 0x7F become where char is signed.
    while (std::isspace(static_cast<unsigned char>(*a_pEnd))) {
        ++a_pEnd;
    }
    return *a_pEnd == '\0';
}

// A whole-number text of a 32-bit range, with 0x for hexadecimal and a leading
// 0 for octal; false for no number or one outside [a_llMin, a_llMax] (a long
// is wider than 32 bits here, so the range is checked apart).
bool parseWord(const char* a_strText, long long a_llMin, long long a_llMax, bool a_bWhole, long long& a_llOut)
{
    char* pEnd = nullptr;
    // The strto functions set errno on overflow but never clear it, so an old value would make a
    // good number look bad.
    errno = 0;
    // strtoll skips what isspace takes before the sign.
    const char* p = a_strText;
    // This pointer only finds the sign; the conversion below starts again at the beginning of the
    // text.
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    const bool bNegative = *p == '-';
    long long llValue = 0;
    // The lower limit tells signed from unsigned: a negative one takes the signed conversion, 0
    // the unsigned one.
    if (a_llMin < 0) {
        // Base 0 reads the prefix: \"0x10\" is 16, \"010\" is 8 and \"10\" is 10.
        llValue = std::strtoll(a_strText, &pEnd, 0);
    } else {
        const unsigned long long ull = std::strtoull(a_strText, &pEnd, 0);
        // strtoull takes "-1" as the largest value; a minus never names an unsigned word.
        if (bNegative && ull != 0) {
            return false;
        }
        // A value above the limit becomes limit + 1, which the range check below refuses. For a
        // 32-bit word 5000000000 turns into 4294967296. Converting the unsigned value directly
        // could give a negative number for very large texts.
        llValue = ull > static_cast<unsigned long long>(a_llMax) ? a_llMax + 1 : static_cast<long long>(ull);
    }
    // Without a_bWhole the text may go on after the number, so \"12.7\" gives 12; with it only
    // blanks may follow. a_llOut is written on success only.
    if (errno != 0 || pEnd == a_strText || (a_bWhole && !endsText(pEnd)) || llValue < a_llMin || llValue > a_llMax) {
        return false;
    }
    a_llOut = llValue;
    return true;
}
}  // namespace

CWebServerParamManager& CWebServerParamManager::getInstance()
{
    // Built at the first call; the language makes that first construction happen once even when
    // several threads arrive together.
    static CWebServerParamManager s_manager;
    return s_manager;
}

CWebServerParamManager::CWebServerParamManager()
{
    // The description file lives in the pools: they must outlast this object
    // at unload, so they are made first.
    WebHeap::get();
    hostTrace(TRACE_MASK_PARAM_READ, 4, "CWebServerParamManager::CWebServerParamManager()");
    service();
}

CWebServerParamManager::~CWebServerParamManager()
{
    hostTrace(TRACE_MASK_PARAM_READ, 4, "CWebServerParamManager::~CWebServerParamManager()");
}

ExtOpiParamIf* CWebServerParamManager::service()
{
    // Taken once per runtime the module is attached to.
    ExtOpiWebIf* pLocator = hostLocator();
    // Comparing the locator also covers a runtime that went away: a null locator replaces the old
    // service pointer by null, and the forwarders then answer kNoService instead of calling into
    // it.
    if (pLocator != m_pLocator) {
        m_pLocator = pLocator;
        m_pService = pLocator ? pLocator->getParamIf() : nullptr;
    }
    return m_pService;
}

// Defines the typed access functions for one value type T. Each asks service() anew and answers
// kNoService without a service, leaving the caller's value as it was. The array readers take an
// inclusive range: first 0 and last 3 give four elements, set to T{} before the service fills
// them. The count is computed as size_t, since the full range 0 to 65535 has 65536 elements, which
// 16 bits cannot hold. A last index below the first is answered with kNoService before the vector
// is touched.
#define WEBSRV_PARAM_FORWARDERS(T)                                                                                   \
    uint32_t CWebServerParamManager::getValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value,   \
                                              uint32_t a_unAccess)                                                   \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        return p ? p->getValue(a_unDo, a_unParam, a_unIndex, &a_value, a_unAccess) : kNoService;                     \
    }                                                                                                                \
    uint32_t CWebServerParamManager::setValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value,    \
                                              uint32_t a_unAccess)                                                   \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        return p ? p->setValue(a_unDo, a_unParam, a_unIndex, a_value, a_unAccess) : kNoService;                      \
    }                                                                                                                \
    uint32_t CWebServerParamManager::readValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T& a_value)  \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        return p ? p->readValue(a_unDo, a_unParam, a_unIndex, &a_value) : kNoService;                                \
    }                                                                                                                \
    uint32_t CWebServerParamManager::writeValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value)  \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        return p ? p->writeValue(a_unDo, a_unParam, a_unIndex, a_value) : kNoService;                                \
    }                                                                                                                \
    uint32_t CWebServerParamManager::getConnectorValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex,      \
                                                       T& a_value)                                                   \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        return p ? p->getConnectorValue(a_unDo, a_unParam, a_unIndex, &a_value) : kNoService;                        \
    }                                                                                                                \
    uint32_t CWebServerParamManager::getValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,          \
                                                   uint16_t a_unLast, webstl::vector<T>& a_values,                   \
                                                   uint32_t a_unAccess)                                              \
    try {                                                                                                            \
        ExtOpiParamIf* p = service();                                                                                \
        if (p == nullptr || a_unLast < a_unFirst) {                                                                  \
            return kNoService;                                                                                       \
        }                                                                                                            \
        a_values.assign(static_cast<size_t>(a_unLast - a_unFirst) + 1, T{});                                        \
        return p->readArray(a_unDo, a_unParam, a_unFirst, a_unLast, a_values.data(), a_unAccess);                    \
    }                                                                                                                \
    WEBSRV_ON_REFUSED_MEMORY(return RESULT_NO_MEMORY;)                                                               \
    uint32_t CWebServerParamManager::getValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,          \
                                                   uint16_t a_unLast, webstl::vector<T>& a_values,                   \
                                                   webstl::vector<uint32_t>* a_pResults)                             \
    try {                                                                                                            \
        ExtOpiParamIf* p = service();                                                                                \
        if (p == nullptr || a_unLast < a_unFirst) {                                                                  \
            return kNoService;                                                                                       \
        }                                                                                                            \
        const size_t n = static_cast<size_t>(a_unLast - a_unFirst) + 1;                                             \
        a_values.assign(n, T{});                                                                                     \
        if (a_pResults != nullptr) {                                                                                 \
            a_pResults->assign(n, 0);                                                                                \
        }                                                                                                            \
        return p->readArrayResults(a_unDo, a_unParam, a_unFirst, a_unLast, a_values.data(),                          \
                                   a_pResults ? a_pResults->data() : nullptr);                                       \
    }                                                                                                                \
    WEBSRV_ON_REFUSED_MEMORY(return RESULT_NO_MEMORY;)                                                               \
    uint32_t CWebServerParamManager::setValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,          \
                                                   const webstl::vector<T>& a_values, uint32_t a_unAccess)           \
    {                                                                                                                \
        ExtOpiParamIf* p = service();                                                                                \
        return p ? p->writeArray(a_unDo, a_unParam, a_unFirst, a_values.data(),                                      \
                                 static_cast<uint32_t>(a_values.size()), a_unAccess)                                 \
                 : kNoService;                                                                                       \
    }                                                                                                                \
    uint32_t CWebServerParamManager::setValueArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,          \
                                                   const webstl::vector<T>& a_values,                                \
                                                   webstl::vector<uint32_t>* a_pResults)                             \
    try {                                                                                                            \
        ExtOpiParamIf* p = service();                                                                                \
        if (p == nullptr || a_values.empty() || a_values.size() > 0x10000u - a_unFirst) {                            \
            return kNoService;                                                                                       \
        }                                                                                                            \
        if (a_pResults != nullptr) {                                                                                 \
            a_pResults->assign(a_values.size(), 0);                                                                  \
        }                                                                                                            \
        return p->writeArrayResults(a_unDo, a_unParam, a_unFirst,                                                    \
                                    static_cast<uint16_t>(a_unFirst + a_values.size() - 1), a_values.data(),         \
                                    a_pResults ? a_pResults->data() : nullptr);                                      \
    }                                                                                                                \
    WEBSRV_ON_REFUSED_MEMORY(return RESULT_NO_MEMORY;)
// Creates the functions above for the types of the family. The array forms that allocate catch a
// refused allocation and answer RESULT_NO_MEMORY, so callers see a code and no exception. The
// array writer with single results also refuses an empty vector and one that would run past index
// 65535: starting at 65530, six values fit and seven do not. Without that limit the last index
// would wrap in its 16-bit cast.
HOST_PARAM_FAMILY(WEBSRV_PARAM_FORWARDERS)
#undef WEBSRV_PARAM_FORWARDERS

uint32_t CWebServerParamManager::getBicoSource(uint16_t a_unSinkParam, uint16_t& a_unDo, uint16_t& a_unParam)
{
    ExtOpiParamIf* p = service();
    // The sink is looked up on drive object 1; the caller cannot choose another.
    return p ? p->getBicoSource(1, a_unSinkParam, &a_unDo, &a_unParam) : kNoService;
}

uint32_t CWebServerParamManager::getParamDescriptionHost(uint16_t a_unDo, uint16_t a_unParam,
                                                         HostParamDescription& a_desc)
{
    ExtOpiParamIf* p = service();
    // This description comes from the runtime itself, while getParamDescriptionADO takes its own
    // from the loaded file.
    return p ? p->getDescription(a_unDo, a_unParam, &a_desc) : kNoService;
}

uint32_t CWebServerParamManager::setValueArrayEx(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,
                                                 const webstl::vector<uint32_t>& a_values, uint32_t a_unAccess)
{
    // The access word as last argument selects the array writer that reports one result for the
    // whole write.
    return setValueArray(a_unDo, a_unParam, a_unFirst, a_values, a_unAccess);
}

uint32_t CWebServerParamManager::getParamDescriptionADO(uint16_t a_unDo, uint16_t a_unParam, ParamDescription& a_desc,
                                                        uint32_t a_unAccess)
{
    // getDescription answers 1 for a parameter it found; no loaded file and an unknown parameter
    // give the same code.
    if (!m_pDescriptions || m_pDescriptions->getDescription(a_unParam, a_desc) != 1) {
        return PM_NO_DESCRIPTION;
    }
    // For some parameters the number of indices is itself the value of another parameter. The file
    // then names that parameter, and its index 0 is read from the same drive object with the
    // caller's access word.
    if (a_desc.byIndexCountFromParam == 0) {
        return WEB_ACC_OK;
    }
    uint16_t unCount = a_desc.unNumberOfIndices;
    const uint32_t unResult = getValue(a_unDo, a_desc.unIndexCountParam, 0, unCount, a_unAccess);
    // If the count cannot be read, a_desc keeps the file's number but the call fails, so callers
    // must not use the description for an index check.
    if (unResult == WEB_ACC_OK) {
        a_desc.unNumberOfIndices = unCount;
    }
    return unResult;
}

uint32_t CWebServerParamManager::getParamDescriptionKind(uint16_t a_unParam, uint32_t a_unAccess)
{
    ParamDescription desc;
    // 0 stands for no format when the description could not be had; the description is asked for
    // drive object 1.
    return getParamDescriptionADO(1, a_unParam, desc, a_unAccess) == WEB_ACC_OK ? desc.unFormat : 0;
}

uint32_t CWebServerParamManager::getDefaultValue(uint16_t a_unSinkParam, uint32_t a_unSinkIndex,
                                                 DefaultBicoSource& a_source)
{
    return m_pDescriptions ? m_pDescriptions->getDefaultBicoSource(a_unSinkParam, a_unSinkIndex, a_source)
                           : PM_NO_DESCRIPTIONS;
}

// Reads one value as text. The text is assigned only after a successful read, while the display
// type is set in every case. An index that is no number or lies beyond the parameter's count gives
// PM_NOT_CONVERTIBLE without asking the runtime for the value.
uint32_t CWebServerParamManager::getParamValue(uint16_t a_unParam, const char* a_strIndex, uint32_t a_unDo,
                                               uint16_t& a_unDisplayType, webstl::string& a_text,
                                               uint32_t a_unAccess, bool a_bNoBinary)
{
    // Asked once: each record's question to the runtime cost as much as a value's read.
    const bool bTrace = hostTraceWanted(TRACE_MASK_PARAM_READ, 3);
// The arguments are evaluated only when the trace is wanted. The do-while makes the macro a single
// statement, so that it works with a semicolon after an if.
#define PARAM_TRACE(...)                                      \
    do {                                                      \
        if (bTrace) {                                         \
            hostTrace(TRACE_MASK_PARAM_READ, 3, __VA_ARGS__); \
        }                                                     \
    } while (false)
    PARAM_TRACE(">>>> CWebServerParamManager::getParamValue(number: %li, index: %s, objNum: %li) >>>>",
                static_cast<long>(a_unParam), a_strIndex ? a_strIndex : "nullptr!!!", static_cast<long>(a_unDo));
    uint16_t unIndex = 0;
    bool bIndex = true;
    if (isUnspecified(a_strIndex, "undefined")) {
        PARAM_TRACE("index is not specified, we use 0");
    } else {
        // A bad index text is only remembered here, so that the description is still fetched and
        // the display type still reaches the caller.
        bIndex = parseIndex(a_strIndex, unIndex);
        PARAM_TRACE("index is specified, indexID: %u", unIndex);
    }
    const auto unDo = static_cast<uint16_t>(a_unDo);
    ParamDescription desc;
    const uint32_t unDescResult = getParamDescriptionADO(unDo, a_unParam, desc, a_unAccess);
    a_unDisplayType = desc.unDisplayType;
    // Display types that sort below DISPLAY_DEC are raised to it for callers that want no binary
    // text; the others stay as described.
    if (a_bNoBinary && a_unDisplayType < Fmt::DISPLAY_DEC) {
        a_unDisplayType = Fmt::DISPLAY_DEC;
    }
    // Stays the answer whenever the description failed, whatever code that call gave;
    // setParamValue passes the code on instead.
    uint32_t unResult = PM_NO_DESCRIPTION;
    if (unDescResult == WEB_ACC_OK && (!bIndex || !hasIndex(desc, unIndex))) {
        PARAM_TRACE("index is no index of the parameter");
        unResult = PM_NOT_CONVERTIBLE;
    } else if (unDescResult == WEB_ACC_OK) {
        PARAM_TRACE("paramFormat: %u", static_cast<unsigned>(desc.unFormat));
        PARAM_TRACE("displayType: %u", static_cast<unsigned>(a_unDisplayType));
        const uint32_t unFormat = desc.unFormat;
        // The type of the first argument chooses the getValue overload and has to match the
        // format's width, because the service writes through a pointer to it. The value passed in
        // is only a typed placeholder that the read overwrites.
        auto show = [&](auto a_value, auto a_pfnFormat) {
            unResult = getValue(unDo, a_unParam, unIndex, a_value, a_unAccess);
            if (unResult == WEB_ACC_OK) {
                a_pfnFormat(a_value, unFormat, a_unDisplayType, a_text);
            }
        };
        switch (unFormat) {
        case Fmt::FMT_UINT8: show(uint8_t{}, &Fmt::formatValueType1); break;
        case Fmt::FMT_INT8: show(int8_t{}, &Fmt::formatValueType2); break;
        case Fmt::FMT_UINT16: show(uint16_t{}, &Fmt::formatValueType3); break;
        case Fmt::FMT_INT16: show(int16_t{}, &Fmt::formatValueType6); break;
        case Fmt::FMT_DRVUWORD: show(uint32_t{}, &Fmt::formatValueType4); break;
        case Fmt::FMT_DRVWORD: show(int32_t{}, &Fmt::formatValueType5); break;
        // Floats are handled apart, as their formatter needs the number of decimals instead of
        // format and display type.
        case Fmt::FMT_FLOAT: {
            float fValue = 0;
            unResult = getValue(unDo, a_unParam, unIndex, fValue, a_unAccess);
            if (unResult == WEB_ACC_OK) {
                Fmt::formatNumber(fValue, desc.byDecimals, a_text);
            }
            break;
        }
        case Fmt::FMT_UNKNOWN:
            PARAM_TRACE("format is FMT_UNKNOWN");
            unResult = PM_UNKNOWN_FORMAT;
            break;
        default:
            PARAM_TRACE("format is unknown");
            unResult = PM_UNKNOWN_FORMAT;
            break;
        }
    }
    PARAM_TRACE("<<<< CWebServerParamManager::getParamValue returnText: %s <<<<", a_text.c_str());
#undef PARAM_TRACE
    return unResult;
}

// Joins a conversion's outcome with the write: a text that did not convert gives
// PM_NOT_CONVERTIBLE and never reaches the runtime, so a_value may hold anything then.
template <class T>
uint32_t CWebServerParamManager::writeParsed(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value,
                                             bool a_bConverted, uint32_t a_unAccess)
{
    return a_bConverted ? setValue(a_unDo, a_unParam, a_unIndex, a_value, a_unAccess) : PM_NOT_CONVERTIBLE;
}

// Changes one bit by reading the whole value, altering it and writing it back. With 0x0005 stored,
// bit 1 and the text \"1\" give mask 0x0002 and write 0x0007; bit 0 and \"0\" write 0x0004. The
// other bits go back as they were read.
template <class T>
uint32_t CWebServerParamManager::writeBit(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, uint32_t a_unBit,
                                          const char* a_strValue, uint32_t a_unAccess)
{
    // A uint16_t has bits 0 to 15, so 16 is refused. This must come before the mask, since
    // shifting by the width of the type or more is undefined.
    if (a_unBit >= 8 * sizeof(T)) {
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "bit index exceeds parameter size");
        return PM_BIT_TOO_HIGH;
    }
    T value{};
    const uint32_t unRead = getValue(a_unDo, a_unParam, a_unIndex, value, a_unAccess);
    // Without the old value the other bits would be written as zeros, so a failed read ends the
    // call with its own code.
    if (unRead != WEB_ACC_OK) {
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "could not read parameter before writing a bit");
        return unRead;
    }
    hostTrace(TRACE_MASK_PARAM_WRITE, 3, "read bits, tmpValue: %lu", static_cast<unsigned long>(value));
    char* pEnd = nullptr;
    errno = 0;
    // strtol gives 0 for a text without digits, so pEnd has to be checked as well; otherwise such
    // a text would clear the bit. A number such as 2 is answered with PM_NOT_BINARY, and nothing
    // is written.
    const long lBit = std::strtol(a_strValue, &pEnd, 10);
    // Narrow types are widened to int by the shift and by the complement below; the casts cut the
    // result back to T.
    const T mask = static_cast<T>(T{1} << a_unBit);
    if (pEnd != a_strValue && errno == 0 && lBit == 1) {
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "set a bit");
        value = static_cast<T>(value | mask);
    } else if (pEnd != a_strValue && errno == 0 && lBit == 0) {
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "reset a bit");
        value = static_cast<T>(value & ~mask);
    } else {
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "write value is not binary (0/1)");
        return PM_NOT_BINARY;
    }
    return setValue(a_unDo, a_unParam, a_unIndex, value, a_unAccess);
}

// Writes a text to one index of a parameter, or to one bit of it when a_strBit names one. Index
// and bit texts are parsed first, but their errors are reported only after the description and the
// value text were found present, so a failed description wins over a bad index. a_returnText
// becomes \"OK\" on success and is otherwise left alone.
uint32_t CWebServerParamManager::setParamValue(uint16_t a_unParam, const char* a_strIndex, const char* a_strBit,
                                               uint32_t a_unDo, const char* a_strValue, webstl::string& a_returnText,
                                               uint32_t a_unAccess)
{
    hostTrace(TRACE_MASK_PARAM_WRITE, 3,
              ">>>> CWebServerParamManager::setParamValue parID: %lu, doID: %u, value (char*): %s >>>>",
              static_cast<unsigned long>(a_unParam), static_cast<unsigned>(a_unDo),
              a_strValue ? a_strValue : "no_value!!!");
    uint16_t unIndex = 0;
    bool bIndex = true;
    if (isUnspecified(a_strIndex, "null")) {
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "index is not specified");
    } else {
        bIndex = parseIndex(a_strIndex, unIndex);
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "index is specified, indexID: %u", unIndex);
    }
    const bool bBit = !isUnspecified(a_strBit, "null");
    unsigned long ulBit = 0;
    bool bBitNumber = true;
    if (bBit) {
        // A bit text that is no number names no bit (it must not fall back to bit 0).
        uint16_t unBitText = 0;
        // Bit numbers follow the same rules as indices, so \"3x\" and \"-1\" are refused further
        // down.
        bBitNumber = parseIndex(a_strBit, unBitText);
        ulBit = unBitText;
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "bit is specified, bitID: %lu", ulBit);
    } else {
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "bit is not specified");
    }
    const auto unDo = static_cast<uint16_t>(a_unDo);
    ParamDescription desc;
    uint32_t unResult = getParamDescriptionADO(unDo, a_unParam, desc, a_unAccess);
    // Passes on the code of the description, including that of a failed read of the index count.
    if (unResult != WEB_ACC_OK) {
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "getAlarm() or setAlarm() gives result: %u", unResult);
        return unResult;
    }
    if (a_strValue == nullptr) {
        return PM_NO_DESCRIPTION;
    }
    if (!bIndex || !hasIndex(desc, unIndex)) {
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "index is no index of the parameter");
        return PM_NOT_CONVERTIBLE;
    }
    if (!bBitNumber) {
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "bit is no number");
        return PM_NOT_CONVERTIBLE;
    }
    if (!bBit) {
        // Parameters with default signal sources count as signal sinks here; for them \"722\" is
        // accepted and \"722.3\" refused, while another integer parameter would take the 722.
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "don't write bits");
        // A number's digits before a point are taken, as the drive reads a
        // number; but the text for a signal sink must be a number as a whole:
        // "722.3" names the signal r722.3, which a value cannot wire (SetBico
        // does), and writing 722 would report a write nobody asked for.
        const bool bWhole = !desc.defaultBicoSources.empty();
        // A text of a narrow format is clamped by its parser, which then sets errno.
        auto narrow = [&](const char* a_strFormat, auto a_pfnParse) {
            hostTrace(TRACE_MASK_PARAM_WRITE, 3, "format is %s", a_strFormat);
            char* pEnd = nullptr;
            const auto value = a_pfnParse(a_strValue, &pEnd, 10);
            // pEnd equals the start when no digit was found, which tells an empty or wordy text
            // from a real 0.
            return writeParsed(unDo, a_unParam, unIndex, value,
                               errno == 0 && pEnd != a_strValue && (!bWhole || endsText(pEnd)), a_unAccess);
        };
        auto word = [&](const char* a_strFormat, auto a_typed) {
            using T = decltype(a_typed);
            hostTrace(TRACE_MASK_PARAM_WRITE, 3, "format is %s", a_strFormat);
            long long llWord = 0;
            // The limits of T carry the signedness: uint32_t has the minimum 0 and so refuses
            // \"-5\", int32_t accepts it. llWord stays 0 after a failed parse, but bOk then keeps
            // writeParsed from writing it.
            const bool bOk =
                parseWord(a_strValue, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), bWhole, llWord);
            return writeParsed(unDo, a_unParam, unIndex, static_cast<T>(llWord), bOk, a_unAccess);
        };
        switch (desc.unFormat) {
        case Fmt::FMT_UINT8: unResult = narrow("uint8_t", &Fmt::parseU8); break;
        case Fmt::FMT_INT8: unResult = narrow("int8_t", &Fmt::parseI8); break;
        case Fmt::FMT_UINT16: unResult = narrow("uint16_t", &Fmt::parseU16); break;
        case Fmt::FMT_INT16: unResult = narrow("int16_t", &Fmt::parseI16); break;
        case Fmt::FMT_DRVUWORD: unResult = word("DrvUWord", uint32_t{}); break;
        case Fmt::FMT_DRVWORD: unResult = word("DrvWord", int32_t{}); break;
        case Fmt::FMT_FLOAT: {
            hostTrace(TRACE_MASK_PARAM_WRITE, 3, "format is float");
            char* pEnd = nullptr;
            // strtof reports a number too large for a float, such as \"1e39\", through errno
            // alone, so it is cleared first.
            errno = 0;
            const float value = std::strtof(a_strValue, &pEnd);
            unResult = writeParsed(unDo, a_unParam, unIndex, value,
                                   errno == 0 && pEnd != a_strValue && (!bWhole || endsText(pEnd)), a_unAccess);
            break;
        }
        default:
            hostTrace(TRACE_MASK_PARAM_WRITE, 3, "format UNKNOWN");
            // Leaves at once: there is no C++ type to write an unlisted format with, and the
            // return text stays unchanged.
            return PM_UNKNOWN_FORMAT;
        }
    } else {
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "write one bit");
        // Single bits are written only to parameters shown in binary; BIT_WRITABLE_PARAM is let
        // through whatever its display type is.
        if (desc.unDisplayType != Fmt::DISPLAY_BIN && a_unParam != BIT_WRITABLE_PARAM) {
            hostTrace(TRACE_MASK_PARAM_WRITE, 3, "parameter display type is not binary, don't write bitwise");
            return PM_UNKNOWN_FORMAT;
        }
        hostTrace(TRACE_MASK_PARAM_WRITE, 3, "display type is DISPLAY_BIN");
        // Numbers above 63 all become 64, which is beyond each width used below, so writeBit
        // answers PM_BIT_TOO_HIGH. Bit 40 passes as 40 and is refused there for a 32-bit value.
        const uint32_t unBit = ulBit > 63 ? 64 : static_cast<uint32_t>(ulBit);
        // writeBit is used with the unsigned formats only; the type has to match the format, as it
        // sets both the bit limit and the width of the read and the write.
        switch (desc.unFormat) {
        case Fmt::FMT_UINT16:
            unResult = writeBit<uint16_t>(unDo, a_unParam, unIndex, unBit, a_strValue, a_unAccess);
            break;
        case Fmt::FMT_DRVUWORD:
            unResult = writeBit<uint32_t>(unDo, a_unParam, unIndex, unBit, a_strValue, a_unAccess);
            break;
        case Fmt::FMT_UINT8:
            unResult = writeBit<uint8_t>(unDo, a_unParam, unIndex, unBit, a_strValue, a_unAccess);
            break;
        default:
            hostTrace(TRACE_MASK_PARAM_WRITE, 3, "parameter is signed or float, don't write bitwise");
            return PM_UNKNOWN_FORMAT;
        }
    }
    hostTrace(TRACE_MASK_PARAM_WRITE, 3, "getAlarm() or setAlarm() gives result: %u", unResult);
    if (unResult == WEB_ACC_OK) {
        a_returnText = "OK";
    }
    hostTrace(TRACE_MASK_PARAM_WRITE, 3, "<< << CWebSrvPkg::setParamValue(), returnText: %s <<<<",
              a_returnText.c_str());
    return unResult;
}

// Reads a text stored as one character per index. The description comes from the runtime, so this
// works without a loaded description file.
uint32_t CWebServerParamManager::getValueSysDOString(uint16_t a_unDo, uint16_t a_unParam, webstl::string& a_text)
{
    HostParamDescription desc{};
    uint32_t unResult = getParamDescriptionHost(a_unDo, a_unParam, desc);
    if (unResult != WEB_ACC_OK) {
        hostTrace(TRACE_MASK_PARAM_READ, 3,
                  "error: CWebServerParamManager::getValueSysDOString - result of getParamDescriptionADO: %d",
                  static_cast<int>(unResult));
        return unResult;
    }
    // Indices are 16 bits wide, so at most 65536 elements can be addressed; the cap keeps unCount
    // - 1 within the cast below.
    const uint32_t unCount = std::min<uint32_t>(desc.unElementCount, 0x10000u);
    // With fewer than two elements nothing is read: a_text stays as the caller passed it, and the
    // description's success code is returned.
    if (unCount > 1) {
        webstl::vector<uint8_t> chars;
        webstl::vector<uint32_t> results;
        // Passing the result vector selects the array reader with one result per element; the
        // single results are not looked at here.
        unResult = getValueArray(a_unDo, a_unParam, 0, static_cast<uint16_t>(unCount - 1), chars, &results);
        // The text ends at the first zero byte, or with the last element if there is none. It is
        // assigned whatever unResult says, so callers have to go by the returned code.
        const auto itEnd = std::find(chars.begin(), chars.end(), uint8_t{0});
        a_text.assign(chars.begin(), itEnd);
    }
    return unResult;
}

void CWebServerParamManager::reloadDescriptions(uint32_t a_unAdoNumber)
{
    try {
        // The new file is complete before it replaces the old one, so a refused allocation leaves
        // the previous descriptions in use. allocate_shared takes the object and its reference
        // count from the module's allocator in one piece.
        m_pDescriptions =
            std::allocate_shared<ParamDescriptionFile>(ModuleAllocator<ParamDescriptionFile>(), a_unAdoNumber);
    } catch (const std::bad_alloc&) {
        hostTrace(TRACE_MASK_PARAM_DESC, 0, "no memory for the parameter descriptions");
        // Asserted only when there are no earlier descriptions to fall back on; the text calls
        // then keep answering PM_NO_DESCRIPTION.
        if (!m_pDescriptions) {
            hostAssert(__FILE__, __LINE__);
        }
    }
}
