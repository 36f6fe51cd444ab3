/*
 * Keeps the simulated drive's parameters as doubles under a pair of drive object and number, next
 * to the signal links of their indices. Table texts pass through parseTable() into m_params, and
 * initBico() derives m_bico from the defaults named there. Typed reads end in get() and typed
 * writes in write(), which handle injected failures, the drive side, limits and the package hooks;
 * store(), loadValues() and restoreText() change values without those hooks. m_mutex guards the
 * maps and is released before the drive side or a hook is called.
 */
#include "host/sim/SimParams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

// Indexed by the HOST_PT_ type number, so the order must match those constants. parseTable()
// searches it to turn a name into a number, and describe() and describeJson() print from it.
const char* const kTypeNames[HOST_PT_COUNT] = {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64"};

// Tells whether a double can be stored as the type without loss of range: infinities and NaN never
// fit, float types take any finite value, integer types take whole numbers within their range. For
// u8, 255 fits while 256, -1 and 1.5 do not.
bool fits(uint32_t a_unType, double a_d)
{
    if (!std::isfinite(a_d)) {
        return false;
    }
    if (a_unType == HOST_PT_FLOAT || a_unType == HOST_PT_DOUBLE) {
        return true;
    }
    // Values are kept as doubles whatever their type, so a fraction has to be turned away here or
    // an integer parameter would hold one.
    if (a_d != std::floor(a_d)) {
        return false;
    }
    switch (a_unType) {
    case HOST_PT_I8: return a_d >= -128 && a_d <= 127;
    case HOST_PT_I16: return a_d >= -32768 && a_d <= 32767;
    case HOST_PT_I32: return a_d >= -2147483648.0 && a_d <= 2147483647.0;
    // The upper bound is exclusive because the largest 64-bit integer has no exact double:
    // 9223372036854775807 rounds up to 9223372036854775808, which is already out of range. U64
    // below follows the same rule.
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
    // These are the limits a parameter has until its line sets min or max. The default case covers
    // i64, u64 and f64 with plus and minus 2^53; a negative value for u64 is still refused by
    // fits().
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

// True only when the whole text is one number, so "12x" and an empty text fail. strtod also
// accepts forms such as "0x10", "1e3" and "inf"; callers apply their own range checks afterwards.
bool parseNumber(const std::string& a_text, double& a_d)
{
    char* end = nullptr;
    a_d = std::strtod(a_text.c_str(), &end);
    return !a_text.empty() && end != a_text.c_str() && *end == '\0';
}

// A file read once into a string of its size: the table and the saved values
// are read before the module can even be loaded.
bool readWhole(const std::string& a_strFile, std::string& a_text)
{
    const int nFd = ::open(a_strFile.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (nFd < 0) {
        return false;
    }
    // Only a regular file has a size that can be trusted for the buffer; a directory or a pipe
    // gives an empty text and false.
    bool bRead = ::fstat(nFd, &st) == 0 && S_ISREG(st.st_mode);
    a_text.assign(bRead ? static_cast<size_t>(st.st_size) : 0, '\0');
    // read() may deliver less than asked for, so the loop goes on from unAt until the buffer is
    // full. A call interrupted by a signal is repeated.
    for (size_t unAt = 0; bRead && unAt < a_text.size();) {
        const ssize_t n = ::read(nFd, a_text.data() + unAt, a_text.size() - unAt);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Shorter than its size said: what there is.
            bRead = n == 0;
            // Drops the zero bytes that were filled in but never read. An end of file reached
            // early still counts as success, a read error does not.
            a_text.resize(unAt);
            break;
        }
        unAt += static_cast<size_t>(n);
    }
    ::close(nFd);
    return bRead;
}

// The cast to unsigned char is needed because isspace() is undefined for negative char values,
// which bytes above 127 can be. The terminating zero is no space, so the cursor stops at the end
// of the text.
void skipSpace(const char*& a_p)
{
    while (std::isspace(static_cast<unsigned char>(*a_p)) != 0) {
        ++a_p;
    }
}

// The unsigned number at the cursor, after any space (as a stream reads one);
// false, the cursor unmoved, when none stands there.
bool nextUnsigned(const char*& a_p, unsigned long& a_ul)
{
    // strtoul skips leading space, newlines included, and sets pEnd back to the start when it
    // finds no digits. That one pointer therefore gives both the result and the new cursor. A
    // number too large comes back as the largest unsigned long.
    char* pEnd = nullptr;
    a_ul = std::strtoul(a_p, &pEnd, 10);
    const bool bRead = pEnd != a_p;
    a_p = pEnd;
    return bRead;
}

// The next word of a line (as a stream reads a string): empty at its end.
std::string nextWord(const char*& a_p)
{
    skipSpace(a_p);
    const char* pStart = a_p;
    while (*a_p != '\0' && std::isspace(static_cast<unsigned char>(*a_p)) == 0) {
        ++a_p;
    }
    return std::string(pStart, a_p);
}

// One attribute of a table line; an error text, empty when it is good.
std::string parseAttribute(const std::string& a_token, uint32_t a_unType, SimParamInfo& a_info)
{
    // The caller passes only tokens that contain '=', so eq is a real position and both halves are
    // well defined. Attributes take effect in the order they stand on the line; a repeated one
    // overwrites the earlier value, except src, which appends.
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
        // The limit must itself be a value of the type, so "min=-1" is refused for a u8 and
        // "max=2.5" for any integer type. A good one replaces the limit set by typeRange().
        if (!parseNumber(value, d) || !fits(a_unType, d)) {
            return key + " does not fit the type";
        }
        (key == "min" ? a_info.dMin : a_info.dMax) = d;
        return "";
    }
    if (key == "count") {
        // The value needs the letter p and at least one more character, such as "p105", which
        // stores 105. Zero is refused, as the number has to name a parameter.
        if (value.size() < 2 || value[0] != 'p' || !parseNumber(value.substr(1), d) || d < 1 || d > 65535) {
            return "count must name a parameter (p<number>)";
        }
        a_info.unIndexCountParam = static_cast<uint16_t>(d);
        return "";
    }
    if (key == "src") {
        // Entries are separated by commas, one for each index of the parameter, and their numbers
        // by colons. "src=1:722:2:0,0:0:0:0:1" gives index 0 the source 1, 722, 2, 0 and index 1
        // four zeros with the spare value 1.
        std::istringstream entries(value);
        std::string entry;
        while (std::getline(entries, entry, ',')) {
            std::istringstream words(entry);
            std::string word;
            SimBicoDefault source;
            size_t n = 0;
            while (std::getline(words, word, ':')) {
                // The first four numbers are 16 bits wide and required, the fifth is 32 bits wide
                // and optional. A sixth one fails on n > 4.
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

// Turns a stored double into the type the caller asked for, which need not be the parameter's own.
// Integers are cut to the width of T: 70000 read as uint16_t gives 4464, and -1 gives 65535.
template <class T>
T convert(double a_d)
{
    // Chosen at compile time, so that a floating point T keeps its fraction and does not take the
    // detour through an integer.
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(a_d);
    } else {
        // Through a 64-bit integer of the right sign: in range for every stored value.
        return a_d < 0 ? static_cast<T>(static_cast<int64_t>(a_d)) : static_cast<T>(static_cast<uint64_t>(a_d));
    }
}

// The hooks get old and new values as 64-bit integers. A negative value is passed in two's
// complement, so -1 arrives as 18446744073709551615, and a float value arrives without its
// fraction.
uint64_t hookValue(double a_d)
{
    return a_d < 0 ? static_cast<uint64_t>(static_cast<int64_t>(a_d)) : static_cast<uint64_t>(a_d);
}

}  // namespace

// Reads the file before any lock is taken and hands the text over by move, since loadText() keeps
// it for later resets.
bool SimParams::load(const std::string& a_strFile, std::string& a_strError)
{
    std::string text;
    if (!readWhole(a_strFile, text)) {
        a_strError = "cannot read " + a_strFile;
        return false;
    }
    return loadText(std::move(text), a_strError);
}

// Parses one line at a time into a_table and stops at the first bad one with its line number in
// a_strError. The table may be partly filled by then, so the caller must discard it on false. A
// good line is, for example, 2 105 u16 rw min=0 max=10 5*3 | name, which gives three indices with
// the value 5.
bool SimParams::parseTable(const std::string& a_strText, Table& a_table, std::string& a_strError)
{
    std::string line;
    int nLine = 0;
    for (size_t unAt = 0; unAt < a_strText.size();) {
        // The last line needs no newline: find() then returns npos, min() makes it the text's end,
        // and unAt moves past the size so the loop ends.
        const size_t unEnd = std::min(a_strText.find('\n', unAt), a_strText.size());
        line.assign(a_strText, unAt, unEnd - unAt);
        unAt = unEnd + 1;
        ++nLine;
        std::string description;
        // The description is split off before anything else, so a '#' or a quote in it has no
        // effect on the values. The first bar of the line counts, even one within quotes.
        const size_t bar = line.find('|');
        if (bar != std::string::npos) {
            const size_t first = line.find_first_not_of(" \t", bar + 1);
            if (first != std::string::npos) {
                description.assign(line, first);
            }
            line.resize(bar);
        }
        const size_t hash = line.find('#');
        // A '#' starts a comment only when no quote stands before it, so a text value such as
        // "A#1" stays whole. With no quote in the line find() returns npos, which is greater than
        // any position.
        if (hash != std::string::npos && line.find('"') > hash) {
            line.resize(hash);
        }
        // Read in place rather than through a string stream per line: the
        // table is read before the module can even be loaded.
        const char* pWord = line.c_str();
        // The cursor points into line's own buffer, so line must not be changed from here to the
        // end of the pass.
        skipSpace(pWord);
        // A sign is let through although no drive object is negative: such a line then fails the
        // range check below with an error and is not skipped like a comment.
        if (std::isdigit(static_cast<unsigned char>(*pWord)) == 0 && *pWord != '+' && *pWord != '-') {
            continue;  // empty or comment line
        }
        auto bad = [&](const std::string& a_why) {
            a_strError = "line " + std::to_string(nLine) + ": " + a_why;
            return false;
        };
        unsigned long ulDo = 0;
        unsigned long ulNum = 0;
        const bool bDo = nextUnsigned(pWord, ulDo);
        const bool bNum = nextUnsigned(pWord, ulNum);
        const std::string type = nextWord(pWord);
        const std::string access = nextWord(pWord);
        // An empty access word also covers a missing type, as the words are read in order. Numbers
        // too large for strtoul come back at its maximum and fail the 16-bit check too.
        if (!bDo || !bNum || access.empty() || ulDo > 0xFFFF || ulNum > 0xFFFF) {
            return bad("expected <drive object> <number> <type> <ro|rw> <values>");
        }
        // HOST_PT_COUNT is no type and stands for "not found"; it survives the search below only
        // when the type name is unknown.
        Param p{HOST_PT_COUNT, access == "rw", {}, {}};
        p.info.strName = std::move(description);
        for (uint32_t t = 0; t < HOST_PT_COUNT; ++t) {
            if (type == kTypeNames[t]) {
                p.unType = t;
            }
        }
        if (p.unType == HOST_PT_COUNT || (access != "rw" && access != "ro")) {
            return bad("unknown type or access '" + type + " " + access + "'");
        }
        // Has to come before the attributes, which narrow these limits or replace them.
        typeRange(p.unType, p.info.dMin, p.info.dMax);
        skipSpace(pWord);
        while (*pWord != '\0' && *pWord != '"') {
            const char* pAt = pWord;
            const std::string token = nextWord(pWord);
            if (token.find('=') == std::string::npos) {
                // A token without '=' is the first value. The cursor goes back to its start so
                // that the value loop below reads it again.
                pWord = pAt;
                break;
            }
            const std::string why = parseAttribute(token, p.unType, p.info);
            if (!why.empty()) {
                return bad(why);
            }
            skipSpace(pWord);
        }
        while (*pWord != '\0') {
            if (*pWord == '"') {
                // A quoted text runs to the next quote or, if there is none, to the end of the
                // line. There are no escapes, so a text cannot contain a quote.
                const char* pText = ++pWord;
                while (*pWord != '\0' && *pWord != '"') {
                    ++pWord;
                }
                std::string textValue(pText, pWord);
                if (*pWord == '"') {
                    ++pWord;
                }
                // The terminating zero is stored as part of the value, so an empty text still
                // yields one index. In a u16, "Hi" becomes 72 + 256 * 105 = 26952 followed by 0;
                // in other types it becomes 72, 105 and 0.
                textValue.push_back('\0');
                // Two characters per 16-bit index, the first in the low byte.
                const size_t unStep = p.unType == HOST_PT_U16 ? 2 : 1;
                for (size_t i = 0; i < textValue.size(); i += unStep) {
                    const auto lo = static_cast<unsigned char>(textValue[i]);
                    const auto hi = i + 1 < textValue.size() && unStep == 2 ? static_cast<unsigned char>(textValue[i + 1]) : 0;
                    p.values.push_back(lo + 256.0 * hi);
                }
            } else {
                const std::string token = nextWord(pWord);
                const size_t star = token.find('*');
                double dRepeat = 1;
                // "0*16" means sixteen zeros. The count must be whole and is capped at 65536, the
                // number of indices a 16-bit index can address.
                if (star != std::string::npos && (!parseNumber(token.substr(star + 1), dRepeat) || dRepeat < 1 ||
                                                  dRepeat > 65536 || dRepeat != std::floor(dRepeat))) {
                    return bad("bad repeat count '" + token + "'");
                }
                double d = 0;
                if (!parseNumber(token.substr(0, star), d)) {
                    return bad("bad value '" + token + "'");
                }
                p.values.insert(p.values.end(), static_cast<size_t>(dRepeat), d);
            }
            skipSpace(pWord);
        }
        if (p.values.empty()) {
            return bad("no values");
        }
        // Checked only now because the limits are final once the attributes are read. Texts pass
        // the same check, character by character or pair by pair.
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
        p.info.unIndices = static_cast<uint32_t>(p.values.size());
        // A later line for the same drive object and number replaces the earlier one completely,
        // values and attributes alike.
        a_table.insert_or_assign({static_cast<uint16_t>(ulDo), static_cast<uint16_t>(ulNum)}, std::move(p));
    }
    return true;
}

// Parses into a local table first, outside the lock, so a bad text leaves the present parameters
// untouched. A further table adds to the earlier ones and replaces the parameters both define.
bool SimParams::loadText(std::string a_strText, std::string& a_strError)
{
    Table table;
    if (!parseTable(a_strText, table, a_strError)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    // Kept because resetToDefaults() gets the default values by parsing these texts again, in the
    // order they were loaded.
    m_tables.push_back(std::move(a_strText));
    // The first table is taken whole rather than copied node by node.
    if (m_params.empty()) {
        m_params.swap(table);
    } else {
        for (auto& [key, p] : table) {
            m_params[key] = std::move(p);
        }
    }
    // Rebuilds the links of all tables from their defaults, so links set in the meantime through
    // setBicoSource() or restoreText() are lost with each load.
    initBico();
    return true;
}

// The caller must hold m_mutex. The position of an entry in defaults is the sink's index, and only
// indices with an entry get a link here.
void SimParams::initBico()
{
    m_bico.clear();
    for (const auto& [key, p] : m_params) {
        for (size_t i = 0; i < p.info.defaults.size() && i <= 0xFFFF; ++i) {
            const SimBicoDefault& d = p.info.defaults[i];
            SimBicoLink link{d.aunSource[0], d.aunSource[1], d.aunSource[2], d.unSpare};
            // Parameter 0 means the sink has no source but a fixed value, kept in unFixed. The
            // other fields are cleared, so "src=1:0:3:0:1" and "src=0:0:0:0:1" give the same link.
            if (link.unParam == 0) {
                link = SimBicoLink{0, 0, 0, d.unSpare};
            }
            m_bico[{key.first, key.second, static_cast<uint16_t>(i)}] = link;
        }
    }
}

// Puts values in place without hooks, write log, limits or a look at bWritable; only the index
// range and the type are checked. It takes m_mutex itself, so it must not be called with the lock
// held.
bool SimParams::store(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, const double* a_pValues,
                      uint32_t a_unCount)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_params.find({a_unDo, a_unParam});
    // The sum is formed in size_t, since a 32-bit sum could wrap for a large count and pass the
    // check.
    if (it == m_params.end() || a_unFirst + size_t{a_unCount} > it->second.values.size()) {
        return false;
    }
    // All values are checked before the first is copied, so a refused block changes nothing.
    for (uint32_t i = 0; i < a_unCount; ++i) {
        if (!fits(it->second.unType, a_pValues[i])) {
            return false;
        }
    }
    std::copy(a_pValues, a_pValues + a_unCount, it->second.values.begin() + a_unFirst);
    return true;
}

void SimParams::resetToDefaults()
{
    std::lock_guard lock(m_mutex);
    for (const std::string& text : m_tables) {
        Table table;
        std::string error;
        parseTable(text, table, error);  // read once already without an error
        for (auto& [key, p] : table) {
            // Only the values are taken over, as names, limits and types have not changed since
            // loading. The tables run in loading order, so for a parameter in two of them the
            // later one's values win, as they did in loadText().
            m_params[key].values = std::move(p.values);
        }
    }
    initBico();
}

// Writes the values of all parameters, read-only ones included, but no links. The text is built
// under the lock and written to the file after it is released, so a slow disk does not hold up
// parameter accesses.
bool SimParams::saveValues(const std::string& a_strFile)
{
    std::ostringstream out;
    {
        std::lock_guard lock(m_mutex);
        // 17 significant digits are enough to read the same double back.
        out.precision(17);
        for (const auto& [key, p] : m_params) {
            for (size_t i = 0; i < p.values.size(); ++i) {
                out << key.first << ' ' << key.second << ' ' << i << ' ' << p.values[i] << '\n';
            }
        }
    }
    // Written aside first: a save that breaks off leaves the last one whole.
    const std::string temp = a_strFile + SAVING_SUFFIX;
    {
        std::ofstream file(temp, std::ios::trunc);
        file << out.str();
        // The flush brings write errors such as a full disk to light before the rename. The block
        // also closes the file before it takes the old one's place.
        if (!file.flush()) {
            return false;
        }
    }
    // The temporary name differs only by its suffix, so both files lie in the same directory and
    // rename() replaces the old file in one step.
    return std::rename(temp.c_str(), a_strFile.c_str()) == 0;
}

// Restores what saveValues() wrote, on top of the values already loaded, so the tables must be
// loaded first. Neither hooks nor the write log see these changes. False means only that the file
// could not be read.
bool SimParams::loadValues(const std::string& a_strFile)
{
    std::string text;
    if (!readWhole(a_strFile, text)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    // Four numbers a line, up to the first that is none.
    const char* pAt = text.c_str();
    for (;;) {
        unsigned long ulDo = 0;
        unsigned long ulNum = 0;
        unsigned long unIndex = 0;
        if (!nextUnsigned(pAt, ulDo) || !nextUnsigned(pAt, ulNum) || !nextUnsigned(pAt, unIndex)) {
            break;
        }
        char* pEnd = nullptr;
        const double d = std::strtod(pAt, &pEnd);
        if (pEnd == pAt) {
            break;
        }
        pAt = pEnd;
        const auto it = m_params.find({static_cast<uint16_t>(ulDo), static_cast<uint16_t>(ulNum)});
        // Entries that no longer match the tables, through an unknown parameter, an index beyond
        // the end or a value unfit for the type, are passed over and the rest still applies.
        if (it != m_params.end() && unIndex < it->second.values.size() && fits(it->second.unType, d)) {
            it->second.values[unIndex] = d;
        }
    }
    return true;
}

// Produces the text restoreText() takes back: writable values as "object number index value", then
// each link as "bico" with the sink's three numbers, the source's three and the fixed value.
// Read-only values are left out because restoreText() refuses them.
std::string SimParams::backupText()
{
    std::lock_guard lock(m_mutex);
    std::ostringstream out;
    out.precision(17);
    for (const auto& [key, p] : m_params) {
        for (size_t i = 0; p.bWritable && i < p.values.size(); ++i) {
            out << key.first << ' ' << key.second << ' ' << i << ' ' << p.values[i] << '\n';
        }
    }
    for (const auto& [key, link] : m_bico) {
        out << "bico " << std::get<0>(key) << ' ' << std::get<1>(key) << ' ' << std::get<2>(key) << ' ' << link.unDo
            << ' ' << link.unParam << ' ' << link.unIndex << ' ' << link.unFixed << '\n';
    }
    return out.str();
}

// Works in two passes, checking and collecting every line first and changing the maps only when
// all are good. A text with one bad line therefore leaves the drive as it was.
bool SimParams::restoreText(const std::string& a_strText, std::string& a_strError)
{
    struct Value {
        std::pair<uint16_t, uint16_t> key;
        size_t unIndex;
        double d;
    };
    std::vector<Value> values;
    std::vector<std::pair<std::tuple<uint16_t, uint16_t, uint16_t>, SimBicoLink>> links;
    // Held over both passes, so the parameters and indices found while checking still exist when
    // the values are put in.
    std::lock_guard lock(m_mutex);
    std::istringstream lines(a_strText);
    std::string line;
    for (size_t unLine = 1; std::getline(lines, line); ++unLine) {
        std::istringstream words(line);
        std::string first;
        // Blank lines are skipped but still counted, so the line number in an error matches the
        // text.
        if (!(words >> first)) {
            continue;
        }
        unsigned long aul[7] = {};
        double d = 0;
        bool bOk = false;
        if (first == "bico") {
            bOk = static_cast<bool>(words >> aul[0] >> aul[1] >> aul[2] >> aul[3] >> aul[4] >> aul[5] >> aul[6]) &&
                  std::all_of(aul, aul + 6, [](unsigned long a_ul) { return a_ul <= 0xFFFF; }) && aul[6] <= 0xFFFFFFFFul;
            const auto sink = std::make_tuple(uint16_t(aul[0]), uint16_t(aul[1]), uint16_t(aul[2]));
            // The sink must already have a link, from its table or from setBicoSource(). A source
            // with parameter 0 stands for a fixed value and needs no entry; any other must be a
            // known parameter.
            bOk = bOk && m_bico.count(sink) != 0 && (aul[4] == 0 || m_params.count({uint16_t(aul[3]), uint16_t(aul[4])}) != 0);
            if (bOk) {
                links.push_back({sink, SimBicoLink{uint16_t(aul[3]), uint16_t(aul[4]), uint32_t(aul[5]), uint32_t(aul[6])}});
            }
        } else {
            // The first number was already consumed as the word that tells the two kinds of line
            // apart, so the line is read again from its start.
            std::istringstream numbers(line);
            bOk = static_cast<bool>(numbers >> aul[0] >> aul[1] >> aul[2] >> d) && aul[0] <= 0xFFFF && aul[1] <= 0xFFFF;
            const auto it = m_params.find({uint16_t(aul[0]), uint16_t(aul[1])});
            bOk = bOk && it != m_params.end() && it->second.bWritable && aul[2] < it->second.values.size() &&
                  fits(it->second.unType, d);
            if (bOk) {
                values.push_back({it->first, aul[2], d});
            }
        }
        if (!bOk) {
            a_strError = "line " + std::to_string(unLine) + " is no setting of this drive: " + line.substr(0, 80);
            return false;
        }
    }
    // Applied in the order of the text, so of two lines for the same index the later one wins.
    for (const Value& v : values) {
        m_params[v.key].values[v.unIndex] = v.d;
    }
    for (const auto& [sink, link] : links) {
        m_bico[sink] = link;
    }
    return true;
}

// False means the parameter is unknown, and a_link is then left alone. A known one without a link
// gives a default SimBicoLink and true; the index itself is not checked.
bool SimParams::bicoSource(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, SimBicoLink& a_link)
{
    std::lock_guard lock(m_mutex);
    if (m_params.count({a_unDo, a_unParam}) == 0) {
        return false;
    }
    const auto it = m_bico.find({a_unDo, a_unParam, a_unIndex});
    a_link = it != m_bico.end() ? it->second : SimBicoLink{};
    return true;
}

bool SimParams::setBicoSource(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, const SimBicoLink& a_link)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_params.find({a_unDo, a_unParam});
    // Only the sink has to exist, with that index. The source in a_link is taken as given, so a
    // caller that needs it to exist must check first.
    if (it == m_params.end() || a_unIndex >= it->second.values.size()) {
        return false;
    }
    m_bico[{a_unDo, a_unParam, a_unIndex}] = a_link;
    return true;
}

bool SimParams::exists(uint16_t a_unDo, uint16_t a_unParam)
{
    std::lock_guard lock(m_mutex);
    return m_params.count({a_unDo, a_unParam}) != 0;
}

// Returns copies, which stay valid after the lock is released but do not follow later loads.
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

// Asks the drive side to update the parameters it owns before they are listed. A 0 for object or
// number matches all, so 0, 0 refreshes the whole table.
void SimParams::refreshDriveSide(uint16_t a_unDo, uint16_t a_unParam)
{
    if (m_pDriveSide == nullptr) {
        return;
    }
    // The keys are copied under the lock because the map may change once it is released, and
    // beforeRead() may come back through store(), which takes the same lock.
    std::vector<std::pair<uint16_t, uint16_t>> keys;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_params) {
            const auto& key = entry.first;
            if ((a_unDo == 0 || key.first == a_unDo) && (a_unParam == 0 || key.second == a_unParam)) {
                keys.push_back(key);
            }
        }
    }
    // Outside the lock: the drive side stores what it brings up to date.
    for (const auto& [unDo, unParam] : keys) {
        if (m_pDriveSide->owns(unDo, unParam)) {
            m_pDriveSide->beforeRead(unDo, unParam);
        }
    }
}

// One line per matching parameter, with 0 as a wildcard for either argument. Values are printed
// with the stream's default six digits, so 1234567 shows as 1.23457e+06; backupText() has the
// exact ones.
std::vector<std::string> SimParams::describe(uint16_t a_unDo, uint16_t a_unParam)
{
    // The values the drive keeps itself (its clock among them) as it has them now.
    refreshDriveSide(a_unDo, a_unParam);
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
        if (!p.info.strName.empty()) {
            s << " | " << p.info.strName;
        }
        out.push_back(s.str());
    }
    return out;
}

std::string SimParams::describeJson(const uint16_t* a_punFilter, uint32_t a_unCount, uint32_t a_unLanguage,
                                   uint32_t a_unFileType)
{
    refreshDriveSide(0, 0);
    std::lock_guard lock(m_mutex);
    std::ostringstream s;
    s << "{\"fileType\":" << a_unFileType << ",\"language\":" << a_unLanguage << ",\"parameters\":[";
    bool bFirst = true;
    for (const auto& [key, p] : m_params) {
        // The filter holds parameter numbers only, so one number selects that parameter in every
        // drive object. With a count of 0 all are listed and a_punFilter is not read.
        if (a_unCount != 0 && std::find(a_punFilter, a_punFilter + a_unCount, key.second) == a_punFilter + a_unCount) {
            continue;
        }
        s << (bFirst ? "" : ",") << "{\"do\":" << key.first << ",\"number\":" << key.second << ",\"type\":\""
          << kTypeNames[p.unType] << "\",\"name\":\"";
        for (char ch : p.info.strName) {
            // Quotes and backslashes are escaped and control characters dropped, as JSON allows
            // neither bare in a string. Other bytes pass unchanged.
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

// Starts an empty log, so a second call also discards what was recorded before. write() fills it
// from then on.
void SimParams::startWriteLog()
{
    std::lock_guard lock(m_mutex);
    m_bLogWrites = true;
    m_writes.clear();
}

std::vector<SimParams::Write> SimParams::writeLog()
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

// Makes later accesses to a parameter return the given result, for reads and writes or for writes
// only. WEB_ACC_OK takes the entry away again. The parameter need not exist.
void SimParams::failAccess(uint16_t a_unDo, uint16_t a_unParam, uint32_t a_unResult, bool a_bWritesOnly)
{
    std::lock_guard lock(m_mutex);
    if (a_unResult == WEB_ACC_OK) {
        m_failures.erase({a_unDo, a_unParam});
    } else {
        m_failures[{a_unDo, a_unParam}] = {a_unResult, a_bWritesOnly};
    }
}

uint32_t SimParams::injectedFailure(uint16_t a_unDo, uint16_t a_unParam, bool a_bWrite)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_failures.find({a_unDo, a_unParam});
    // A failure set for writes only lets reads pass: with {result, true} a read gets WEB_ACC_OK
    // and a write gets the result.
    return it == m_failures.end() || (it->second.second && !a_bWrite) ? WEB_ACC_OK : it->second.first;
}

// The one path for single reads. An injected failure comes first and hides even an unknown
// parameter, unless the runtime itself reads. A null a_pValue only asks whether the index can be
// read, and on failure the target stays untouched.
template <class T>
uint32_t SimParams::get(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T* a_pValue, bool a_bAsRuntime)
{
    if (const uint32_t unFailure = a_bAsRuntime ? WEB_ACC_OK : injectedFailure(a_unDo, a_unParam, false);
        unFailure != WEB_ACC_OK) {
        return unFailure;
    }
    // Before the lock, as the drive side stores the current value through store(), which locks
    // m_mutex itself.
    if (m_pDriveSide != nullptr && m_pDriveSide->owns(a_unDo, a_unParam)) {
        m_pDriveSide->beforeRead(a_unDo, a_unParam);
    }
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

// The one path for single writes: check under m_mutex, ask the package's hook, store, then tell
// the hook. The runtime skips injected failures, the read-only check and the write log, but not
// the type, the limits or the hooks.
uint32_t SimParams::write(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, double a_dValue, bool a_bAsRuntime)
{
    if (const uint32_t unFailure = a_bAsRuntime ? WEB_ACC_OK : injectedFailure(a_unDo, a_unParam, true);
        unFailure != WEB_ACC_OK) {
        return unFailure;
    }
    // The drive side takes over the whole write to its own parameters, so the checks, hooks and
    // log below do not apply to them.
    if (m_pDriveSide != nullptr && m_pDriveSide->owns(a_unDo, a_unParam)) {
        return m_pDriveSide->write(a_unDo, a_unParam, a_unIndex, &a_dValue, 1);
    }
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
        // The description's limits hold for every writer, as on the drive.
        if (a_dValue < p.info.dMin || a_dValue > p.info.dMax) {
            return WEB_ACC_REFUSED;
        }
        // Rounded to what a float can hold, so the hooks and later reads see the value really
        // kept: 0.1 becomes about 0.100000001490116.
        if (p.unType == HOST_PT_FLOAT) {
            a_dValue = static_cast<float>(a_dValue);
        }
        dOld = p.values[a_unIndex];
    }
    // Keeps the hook pairs of different writers from interleaving: before, store and after belong
    // to one write. m_mutex is free while a hook runs, so the hook can read parameters.
    std::lock_guard hooks(m_hooks);
    CAppDefaultPkg* pPackage = m_lookup ? m_lookup(a_unDo, a_unParam) : nullptr;
    const EvParamAccessInStruct in{a_unParam, a_unIndex, hookValue(dOld), hookValue(a_dValue)};
    if (pPackage != nullptr) {
        EvParamAccessOutStruct out{WEB_ACC_OK};
        pPackage->beforeWriteParam(&in, &out);
        // The first hook can veto. Its result goes to the caller, and nothing is stored, logged or
        // reported to the second hook.
        if (out.unResult != WEB_ACC_OK) {
            return out.unResult;
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_params[{a_unDo, a_unParam}].values[a_unIndex] = a_dValue;
        if (m_bLogWrites && !a_bAsRuntime) {
            m_writes.push_back(Write{a_unDo, a_unParam, a_unIndex, a_dValue});
        }
    }
    // The value is already stored here, so the result the second hook leaves in out is not looked
    // at.
    if (pPackage != nullptr) {
        EvParamAccessOutStruct out{WEB_ACC_OK};
        pPackage->afterWriteParam(&in, &out);
    }
    return WEB_ACC_OK;
}

// The value travels as a double, so 64-bit integers are exact up to 2^53 and rounded beyond:
// 9007199254740993 would arrive as 9007199254740992.
template <class T>
uint32_t SimParams::set(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T a_value)
{
    return write(a_unDo, a_unParam, a_unIndex, static_cast<double>(a_value), false);
}

uint32_t SimParams::writeAsRuntime(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, double a_dValue)
{
    return write(a_unDo, a_unParam, a_unIndex, a_dValue, true);
}

// Folds each failure into false and leaves a_dValue unchanged then. Injected failures do not
// apply, but the drive side still refreshes its parameters first.
bool SimParams::readAsRuntime(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, double& a_dValue)
{
    return get<double>(a_unDo, a_unParam, a_unIndex, &a_dValue, true) == WEB_ACC_OK;
}

// Reads both ends inclusively: 2 to 4 fills a_pValues[0] to [2]. A failed index does not stop the
// rest; the first failure is returned, and each index's own result goes to a_punResults unless
// that is null.
template <class T>
uint32_t SimParams::readRange(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint16_t a_unLast,
                              T* a_pValues, uint32_t* a_punResults)
{
    if (a_pValues == nullptr || a_unLast < a_unFirst) {
        return SIM_PARAM_BAD_INDEX;
    }
    uint32_t unResult = WEB_ACC_OK;
    // The counter is 32 bits wide because a 16-bit one would wrap from 65535 to 0 and never pass
    // a_unLast = 65535.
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

// Outside the drive side each element is written on its own, with its own hooks. Elements before
// and after a failing one stay written, and the first failure is returned.
template <class T>
uint32_t SimParams::writeRange(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unFirst, uint32_t a_unCount,
                               const T* a_pValues, uint32_t* a_punResults)
{
    if (a_pValues == nullptr) {
        return SIM_PARAM_BAD_VALUE;
    }
    if (m_pDriveSide != nullptr && m_pDriveSide->owns(a_unDo, a_unParam)) {
        // The drive takes a block written at once as one block.
        std::vector<double> values(a_pValues, a_pValues + a_unCount);
        // This path does not go through write(), so an injected failure has to be looked up here.
        // The block has a single result, which is entered for each element.
        uint32_t r = injectedFailure(a_unDo, a_unParam, true);
        if (r == WEB_ACC_OK) {
            r = m_pDriveSide->write(a_unDo, a_unParam, a_unFirst, values.data(), a_unCount);
        }
        if (a_punResults != nullptr) {
            std::fill(a_punResults, a_punResults + a_unCount, r);
        }
        return r;
    }
    uint32_t unResult = WEB_ACC_OK;
    for (uint32_t i = 0; i < a_unCount; ++i) {
        const uint32_t unIndex = a_unFirst + i;
        // Without this check the cast would wrap: starting at 65535, the second element would land
        // on index 0 and overwrite it.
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

// Any value that is not 0 after reading as uint8_t is reported as 1. The target is written only on
// success and may be null.
uint32_t SimParams::getBinectorValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, uint8_t* a_pValue)
{
    uint8_t v = 0;
    const uint32_t r = get<uint8_t>(a_unDo, a_unParam, a_unIndex, &v);
    if (r == WEB_ACC_OK && a_pValue != nullptr) {
        *a_pValue = v != 0 ? 1 : 0;
    }
    return r;
}

// Defines one getConnectorValue() overload for a type T, as a plain read through get().
#define SIM_CONNECTOR(T)                                                                                     \
    uint32_t SimParams::getConnectorValue(uint16_t a_unDo, uint16_t a_unParam, uint16_t a_unIndex, T* a_pValue) \
    {                                                                                                        \
        return get<T>(a_unDo, a_unParam, a_unIndex, a_pValue);                                               \
    }
// HOST_PARAM_FAMILY applies the macro to its value types, so a type added there gets its overload
// without a change here.
HOST_PARAM_FAMILY(SIM_CONNECTOR)
#undef SIM_CONNECTOR

uint32_t SimParams::getBicoSource(uint32_t a_unDo, uint16_t a_unSinkParam, uint16_t* a_punDo, uint16_t* a_punParam)
{
    SimBicoLink link;
    // The object number arrives with 32 bits and is checked before the cast, which would otherwise
    // turn 65537 into 1. Only index 0 of the sink is looked up, and both targets are filled
    // whatever the result.
    const bool bKnown = a_unDo <= 0xFFFF && bicoSource(static_cast<uint16_t>(a_unDo), a_unSinkParam, 0, link);
    if (a_punDo != nullptr) {
        *a_punDo = link.unDo;
    }
    if (a_punParam != nullptr) {
        *a_punParam = link.unParam;
    }
    // A sink holding a fixed value has no source.
    return bKnown && link.unParam != 0 ? WEB_ACC_OK : SIM_PARAM_UNKNOWN;
}

// Defines the typed access methods for one T as thin wrappers. Array forms go to readRange() and
// writeRange(), with a null result list where only the overall result is wanted; single forms go
// to get() and set(). The unnamed last uint32_t of some methods is ignored. writeArrayResults()
// turns its inclusive range into a count, 3 to 5 giving 3, and refuses a reversed range first
// because the subtraction would turn into a huge unsigned count.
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
// These expansions also instantiate the member templates above for each type, which is why their
// definitions can stay in this source file.
HOST_PARAM_FAMILY(SIM_FAMILIES)
#undef SIM_FAMILIES

uint32_t SimParams::getDescription(uint16_t a_unDo, uint16_t a_unParam, HostParamDescription* a_pDesc)
{
    // Answers from the table alone: injected failures and the drive side play no part, so a
    // parameter set to fail can still be described.
    std::lock_guard lock(m_mutex);
    const auto it = m_params.find({a_unDo, a_unParam});
    if (it == m_params.end()) {
        return SIM_PARAM_UNKNOWN;
    }
    // A null a_pDesc only asks whether the parameter exists.
    if (a_pDesc != nullptr) {
        *a_pDesc = HostParamDescription{};
        a_pDesc->unElementCount = static_cast<uint32_t>(it->second.values.size());
        a_pDesc->unType = it->second.unType;
        a_pDesc->unWritable = it->second.bWritable ? 1 : 0;
        // snprintf cuts a long name to the buffer and still terminates it. The name goes in
        // through "%s", so a percent sign in a description is not read as a format.
        snprintf(a_pDesc->szName, sizeof(a_pDesc->szName), "%s", it->second.info.strName.c_str());
    }
    return WEB_ACC_OK;
}
