#include "host/sim/SimParams.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

const char* const kTypeNames[HOST_PT_COUNT] = {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64"};

bool fits(uint32_t a_unType, double a_d)
{
    if (!std::isfinite(a_d)) {
        return false;
    }
    if (a_unType == HOST_PT_FLOAT || a_unType == HOST_PT_DOUBLE) {
        return true;
    }
    if (a_d != std::floor(a_d)) {
        return false;
    }
    switch (a_unType) {
    case HOST_PT_I8: return a_d >= -128 && a_d <= 127;
    case HOST_PT_I16: return a_d >= -32768 && a_d <= 32767;
    case HOST_PT_I32: return a_d >= -2147483648.0 && a_d <= 2147483647.0;
    case HOST_PT_I64: return a_d >= -9223372036854775808.0 && a_d < 9223372036854775808.0;
    case HOST_PT_U8: return a_d >= 0 && a_d <= 255;
    case HOST_PT_U16: return a_d >= 0 && a_d <= 65535;
    case HOST_PT_U32: return a_d >= 0 && a_d <= 4294967295.0;
    case HOST_PT_U64: return a_d >= 0 && a_d < 18446744073709551616.0;
    default: return false;
    }
}

// The range of a type (floats: the finite range of a float).
void typeRange(uint32_t a_unType, double& a_dMin, double& a_dMax)
{
    switch (a_unType) {
    case HOST_PT_I8: a_dMin = -128; a_dMax = 127; break;
    case HOST_PT_I16: a_dMin = -32768; a_dMax = 32767; break;
    case HOST_PT_I32: a_dMin = -2147483648.0; a_dMax = 2147483647.0; break;
    case HOST_PT_U8: a_dMin = 0; a_dMax = 255; break;
    case HOST_PT_U16: a_dMin = 0; a_dMax = 65535; break;
    case HOST_PT_U32: a_dMin = 0; a_dMax = 4294967295.0; break;
    case HOST_PT_FLOAT: a_dMin = -std::numeric_limits<float>::max(); a_dMax = std::numeric_limits<float>::max(); break;
    default: a_dMin = -9007199254740992.0; a_dMax = 9007199254740992.0; break;  // exact in a double
    }
}

bool parseNumber(const std::string& a_text, double& a_d)
{
    char* end = nullptr;
    a_d = std::strtod(a_text.c_str(), &end);
    return !a_text.empty() && end != a_text.c_str() && *end == '\0';
}

// One attribute of a table line; an error text, empty when it is good.
std::string parseAttribute(const std::string& a_token, uint32_t a_unType, SimParamInfo& a_info)
{
    const size_t eq = a_token.find('=');
    const std::string key = a_token.substr(0, eq);
    const std::string value = a_token.substr(eq + 1);
    double d = 0;
    if (key == "disp") {
        static const std::pair<const char*, uint32_t> kDisplays[] = {
            {"dec", SIM_DISPLAY_DEC}, {"hex", SIM_DISPLAY_HEX}, {"bin", SIM_DISPLAY_BIN},
            {"char", SIM_DISPLAY_CHAR}, {"hidden", SIM_DISPLAY_HIDDEN}};
        for (const auto& [name, display] : kDisplays) {
            if (value == name) {
                a_info.unDisplay = display;
                return "";
            }
        }
        return "unknown display type '" + value + "'";
    }
    if (key == "dec") {
        if (!parseNumber(value, d) || d < 0 || d > 7 || d != std::floor(d)) {
            return "decimals must be 0 to 7";
        }
        a_info.unDecimals = static_cast<uint32_t>(d);
        return "";
    }
    if (key == "min" || key == "max") {
        if (!parseNumber(value, d) || !fits(a_unType, d)) {
            return key + " does not fit the type";
        }
        (key == "min" ? a_info.dMin : a_info.dMax) = d;
        return "";
    }
    if (key == "count") {
        if (value.size() < 2 || value[0] != 'p' || !parseNumber(value.substr(1), d) || d < 1 || d > 65535) {
            return "count must name a parameter (p<number>)";
        }
        a_info.unIndexCountParam = static_cast<uint16_t>(d);
        return "";
    }
    if (key == "src") {
        std::istringstream entries(value);
        std::string entry;
        while (std::getline(entries, entry, ',')) {
            std::istringstream words(entry);
            std::string word;
            SimBicoDefault source;
            size_t n = 0;
            while (std::getline(words, word, ':')) {
                if (n > 4 || !parseNumber(word, d) || d < 0 || d > (n < 4 ? 65535.0 : 4294967295.0)) {
                    return "bad signal source '" + entry + "'";
                }
                if (n < 4) {
                    source.aunSource[n] = static_cast<uint16_t>(d);
                } else {
                    source.unSpare = static_cast<uint32_t>(d);
                }
                ++n;
            }
            if (n < 4) {
                return "bad signal source '" + entry + "'";
            }
            a_info.defaults.push_back(source);
        }
        return "";
    }
    return "unknown attribute '" + key + "'";
}

template <class T>
T convert(double a_d)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(a_d);
    } else {
        // Through a 64-bit integer of the right sign: in range for every stored value.
        return a_d < 0 ? static_cast<T>(static_cast<int64_t>(a_d)) : static_cast<T>(static_cast<uint64_t>(a_d));
    }
}

uint64_t hookValue(double a_d)
{
    return a_d < 0 ? static_cast<uint64_t>(static_cast<int64_t>(a_d)) : static_cast<uint64_t>(a_d);
}

}  // namespace

bool SimParams::load(const std::string& a_strFile, std::string& a_strError)
{
    std::ifstream in(a_strFile);
    if (!in) {
        a_strError = "cannot read " + a_strFile;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return loadText(text.str(), a_strError);
}

bool SimParams::loadText(const std::string& a_strText, std::string& a_strError)
{
    std::istringstream lines(a_strText);
    std::string line;
    int nLine = 0;
    std::map<std::pair<uint16_t, uint16_t>, Param> table;
    while (std::getline(lines, line)) {
        ++nLine;
        std::string description;
        const size_t bar = line.find('|');
        if (bar != std::string::npos) {
            description = line.substr(bar + 1);
            line.resize(bar);
            const size_t first = description.find_first_not_of(" \t");
            description = first == std::string::npos ? "" : description.substr(first);
        }
        const size_t hash = line.find('#');
        if (hash != std::string::npos && line.find('"') > hash) {
            line.resize(hash);
        }
        std::istringstream words(line);
        unsigned long ulDo = 0;
        unsigned long ulNum = 0;
        std::string type;
        std::string access;
        if (!(words >> ulDo)) {
            continue;  // empty or comment line
        }
        auto bad = [&](const std::string& a_why) {
            a_strError = "line " + std::to_string(nLine) + ": " + a_why;
            return false;
        };
        if (!(words >> ulNum >> type >> access) || ulDo > 0xFFFF || ulNum > 0xFFFF) {
            return bad("expected <drive object> <number> <type> <ro|rw> <values>");
        }
        Param p{HOST_PT_COUNT, access == "rw", description, {}, {}};
        for (uint32_t t = 0; t < HOST_PT_COUNT; ++t) {
            if (type == kTypeNames[t]) {
                p.unType = t;
            }
        }
        if (p.unType == HOST_PT_COUNT || (access != "rw" && access != "ro")) {
            return bad("unknown type or access '" + type + " " + access + "'");
        }
        typeRange(p.unType, p.info.dMin, p.info.dMax);
        words >> std::ws;
        while (words.peek() != EOF && words.peek() != '"') {
            const std::streampos at = words.tellg();
            std::string token;
            words >> token;
            if (token.find('=') == std::string::npos) {
                words.seekg(at);
                break;
            }
            const std::string why = parseAttribute(token, p.unType, p.info);
            if (!why.empty()) {
                return bad(why);
            }
            words >> std::ws;
        }
        words >> std::ws;
        while (words.peek() != EOF) {
            if (words.peek() == '"') {
                std::string textValue;
                words.get();
                std::getline(words, textValue, '"');
                for (unsigned char ch : textValue) {
                    p.values.push_back(ch);
                }
                p.values.push_back(0);
            } else {
                std::string token;
                words >> token;
                char* end = nullptr;
                const double d = std::strtod(token.c_str(), &end);
                if (end == token.c_str() || *end != '\0') {
                    return bad("bad value '" + token + "'");
                }
                p.values.push_back(d);
            }
            words >> std::ws;
        }
        if (p.values.empty()) {
            return bad("no values");
        }
        for (double d : p.values) {
            if (!fits(p.unType, d)) {
                return bad("value does not fit " + type);
            }
            if (d < p.info.dMin || d > p.info.dMax) {
                return bad("value outside min and max");
            }
        }
        p.info.unDo = static_cast<uint16_t>(ulDo);
        p.info.unNumber = static_cast<uint16_t>(ulNum);
        p.info.unType = p.unType;
        p.info.bWritable = p.bWritable;
        p.info.strName = p.strName;
        p.info.unIndices = static_cast<uint32_t>(p.values.size());
        table[{static_cast<uint16_t>(ulDo), static_cast<uint16_t>(ulNum)}] = std::move(p);
    }
    std::lock_guard lock(m_mutex);
    for (auto& [key, p] : table) {
        m_params[key] = std::move(p);
    }
    return true;
}

bool SimParams::exists(uint16_t a_unDo, uint16_t a_unParam)
{
    std::lock_guard lock(m_mutex);
    return m_params.count({a_unDo, a_unParam}) != 0;
}

std::vector<SimParamInfo> SimParams::table()
{
    std::lock_guard lock(m_mutex);
    std::vector<SimParamInfo> out;
    out.reserve(m_params.size());
    for (const auto& [key, p] : m_params) {
        out.push_back(p.info);
    }
    return out;
}

std::vector<std::string> SimParams::describe(uint16_t a_unDo, uint16_t a_unParam)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [key, p] : m_params) {
        if ((a_unDo != 0 && key.first != a_unDo) || (a_unParam != 0 && key.second != a_unParam)) {
            continue;
        }
        std::ostringstream s;
        s << "do " << key.first << " p" << key.second << " (" << kTypeNames[p.unType] << ", "
          << (p.bWritable ? "rw" : "ro") << ") =";
        for (double v : p.values) {
            s << ' ' << v;
        }
        if (!p.strName.empty()) {
            s << " | " << p.strName;
        }
        out.push_back(s.str());
    }
    return out;
}

std::string SimParams::describeJson(const uint16_t* a_punFilter, uint32_t a_unCount, uint32_t a_unLanguage,
                                   uint32_t a_unFileType)
{
    std::lock_guard lock(m_mutex);
    std::ostringstream s;
    s << "{\"fileType\":" << a_unFileType << ",\"language\":" << a_unLanguage << ",\"parameters\":[";
    bool bFirst = true;
    for (const auto& [key, p] : m_params) {
        if (a_unCount != 0 && std::find(a_punFilter, a_punFilter + a_unCount, key.second) == a_punFilter + a_unCount) {
            continue;
        }
        s << (bFirst ? "" : ",") << "{\"do\":" << key.first << ",\"number\":" << key.second << ",\"type\":\""
          << kTypeNames[p.unType] << "\",\"name\":\"";
        for (char ch : p.strName) {
            if (ch == '"' || ch == '\\') {
                s << '\\';
            }
            if (static_cast<unsigned char>(ch) >= 0x20) {
                s << ch;
            }
        }
        s << "\",\"values\":[";
        for (size_t i = 0; i < p.values.size(); ++i) {
            s << (i ? "," : "") << p.values[i];
        }
        s << "]}";
        bFirst = false;
    }
    s << "]}";
    return s.str();
}

template <class T>
uint32_t SimParams::get(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T* a_pValue)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_params.find({a_unDo, a_unParam});
    if (it == m_params.end()) {
        return SIM_PARAM_UNKNOWN;
    }
    if (a_unIndex >= it->second.values.size()) {
        return SIM_PARAM_BAD_INDEX;
    }
    if (a_pValue != nullptr) {
        *a_pValue = convert<T>(it->second.values[a_unIndex]);
    }
    return WEB_ACC_OK;
}

uint32_t SimParams::write(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, double a_dValue, bool a_bAsRuntime)
{
    double dOld = 0;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_params.find({a_unDo, a_unParam});
        if (it == m_params.end()) {
            return SIM_PARAM_UNKNOWN;
        }
        Param& p = it->second;
        if (a_unIndex >= p.values.size()) {
            return SIM_PARAM_BAD_INDEX;
        }
        if (!a_bAsRuntime && !p.bWritable) {
            return SIM_PARAM_READ_ONLY;
        }
        if (!fits(p.unType, a_dValue)) {
            return SIM_PARAM_BAD_VALUE;
        }
        if (p.unType == HOST_PT_FLOAT) {
            a_dValue = static_cast<float>(a_dValue);
        }
        dOld = p.values[a_unIndex];
    }
    std::lock_guard hooks(m_hooks);
    CAppDefaultPkg* pPackage = m_lookup ? m_lookup(a_unDo, a_unParam) : nullptr;
    const EvParamAccessInStruct in{a_unParam, a_unIndex, hookValue(dOld), hookValue(a_dValue)};
    if (pPackage != nullptr) {
        EvParamAccessOutStruct out{WEB_ACC_OK};
        pPackage->beforeWriteParam(&in, &out);
        if (out.unResult != WEB_ACC_OK) {
            return out.unResult;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_params[{a_unDo, a_unParam}].values[a_unIndex] = a_dValue;
    }
    if (pPackage != nullptr) {
        EvParamAccessOutStruct out{WEB_ACC_OK};
        pPackage->afterWriteParam(&in, &out);
    }
    return WEB_ACC_OK;
}

template <class T>
uint32_t SimParams::set(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value)
{
    return write(a_unDo, a_unParam, a_unIndex, static_cast<double>(a_value), false);
}

uint32_t SimParams::writeAsRuntime(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, double a_dValue)
{
    return write(a_unDo, a_unParam, a_unIndex, a_dValue, true);
}

bool SimParams::readAsRuntime(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, double& a_dValue)
{
    return get<double>(a_unDo, a_unParam, a_unIndex, &a_dValue) == WEB_ACC_OK;
}

template <class T>
uint32_t SimParams::readRange(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast,
                              T* a_pValues, uint32_t* a_punResults)
{
    if (a_pValues == nullptr || a_unLast < a_unFirst) {
        return SIM_PARAM_BAD_INDEX;
    }
    uint32_t unResult = WEB_ACC_OK;
    for (uint32_t i = a_unFirst; i <= a_unLast; ++i) {
        const uint32_t r = get<T>(a_unDo, a_unParam, static_cast<uint16_t>(i), &a_pValues[i - a_unFirst]);
        if (a_punResults != nullptr) {
            a_punResults[i - a_unFirst] = r;
        }
        if (r != WEB_ACC_OK && unResult == WEB_ACC_OK) {
            unResult = r;
        }
    }
    return unResult;
}

template <class T>
uint32_t SimParams::writeRange(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint32_t a_unCount,
                               const T* a_pValues, uint32_t* a_punResults)
{
    if (a_pValues == nullptr) {
        return SIM_PARAM_BAD_VALUE;
    }
    uint32_t unResult = WEB_ACC_OK;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        const uint32_t unIndex = a_unFirst + i;
        const uint32_t r = unIndex > 0xFFFF ? SIM_PARAM_BAD_INDEX
                                            : set<T>(a_unDo, a_unParam, static_cast<uint16_t>(unIndex), a_pValues[i]);
        if (a_punResults != nullptr) {
            a_punResults[i] = r;
        }
        if (r != WEB_ACC_OK && unResult == WEB_ACC_OK) {
            unResult = r;
        }
    }
    return unResult;
}

uint32_t SimParams::getBinectorValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, uint8_t* a_pValue)
{
    uint8_t v = 0;
    const uint32_t r = get<uint8_t>(a_unDo, a_unParam, a_unIndex, &v);
    if (r == WEB_ACC_OK && a_pValue != nullptr) {
        *a_pValue = v != 0 ? 1 : 0;
    }
    return r;
}

#define SIM_CONNECTOR(T)                                                                                     \
    uint32_t SimParams::getConnectorValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T* a_pValue) \
    {                                                                                                        \
        return get<T>(a_unDo, a_unParam, a_unIndex, a_pValue);                                               \
    }
HOST_PARAM_FAMILY(SIM_CONNECTOR)
#undef SIM_CONNECTOR

uint32_t SimParams::getBicoSource(uint32_t, uint16_t, uint16_t* a_punDo, uint16_t* a_punParam)
{
    // The simulated drive has no interconnections.
    if (a_punDo != nullptr) {
        *a_punDo = 0;
    }
    if (a_punParam != nullptr) {
        *a_punParam = 0;
    }
    return SIM_PARAM_UNKNOWN;
}

#define SIM_FAMILIES(T)                                                                                          \
    uint32_t SimParams::readArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast,     \
                                  T* a_pValues, uint32_t)                                                        \
    {                                                                                                            \
        return readRange<T>(a_unDo, a_unParam, a_unFirst, a_unLast, a_pValues, nullptr);                         \
    }                                                                                                            \
    uint32_t SimParams::writeArray(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, const T* a_pValues,  \
                                   uint32_t a_unCount, uint32_t)                                                 \
    {                                                                                                            \
        return writeRange<T>(a_unDo, a_unParam, a_unFirst, a_unCount, a_pValues, nullptr);                       \
    }                                                                                                            \
    uint32_t SimParams::readArrayResults(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,                \
                                         uint16_t a_unLast, T* a_pValues, uint32_t* a_punResults)                \
    {                                                                                                            \
        return readRange<T>(a_unDo, a_unParam, a_unFirst, a_unLast, a_pValues, a_punResults);                    \
    }                                                                                                            \
    uint32_t SimParams::writeArrayResults(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst,               \
                                          uint16_t a_unLast, const T* a_pValues, uint32_t* a_punResults)         \
    {                                                                                                            \
        if (a_unLast < a_unFirst) {                                                                              \
            return SIM_PARAM_BAD_INDEX;                                                                          \
        }                                                                                                        \
        return writeRange<T>(a_unDo, a_unParam, a_unFirst, uint32_t(a_unLast - a_unFirst) + 1, a_pValues,        \
                             a_punResults);                                                                      \
    }                                                                                                            \
    uint32_t SimParams::getValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T* a_pValue, uint32_t) \
    {                                                                                                            \
        return get<T>(a_unDo, a_unParam, a_unIndex, a_pValue);                                                   \
    }                                                                                                            \
    uint32_t SimParams::setValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value, uint32_t)   \
    {                                                                                                            \
        return set<T>(a_unDo, a_unParam, a_unIndex, a_value);                                                    \
    }                                                                                                            \
    uint32_t SimParams::readValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T* a_pValue)          \
    {                                                                                                            \
        return get<T>(a_unDo, a_unParam, a_unIndex, a_pValue);                                                   \
    }                                                                                                            \
    uint32_t SimParams::writeValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value)           \
    {                                                                                                            \
        return set<T>(a_unDo, a_unParam, a_unIndex, a_value);                                                    \
    }
HOST_PARAM_FAMILY(SIM_FAMILIES)
#undef SIM_FAMILIES

uint32_t SimParams::getDescription(uint16_t a_unDo, uint16_t a_unParam, HostParamDescription* a_pDesc)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_params.find({a_unDo, a_unParam});
    if (it == m_params.end()) {
        return SIM_PARAM_UNKNOWN;
    }
    if (a_pDesc != nullptr) {
        *a_pDesc = HostParamDescription{};
        a_pDesc->unElementCount = static_cast<uint32_t>(it->second.values.size());
        a_pDesc->unType = it->second.unType;
        a_pDesc->unWritable = it->second.bWritable ? 1 : 0;
        snprintf(a_pDesc->szName, sizeof(a_pDesc->szName), "%s", it->second.strName.c_str());
    }
    return WEB_ACC_OK;
}
