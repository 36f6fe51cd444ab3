// Character classes of every decoder and parser of the library (HTTP heads,
// JSON, XML, templates, escapes), as constant tables built at compile time:
// one place for what a token character, a hexadecimal digit or a blank is.
// Independent of the C locale, and safe for any byte (char may be signed).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

enum : uint8_t {
    HRLN_CC_DIGIT = 0x01,  // 0-9
    HRLN_CC_HEX = 0x02,    // 0-9 A-F a-f
    HRLN_CC_ALPHA = 0x04,  // A-Z a-z
    HRLN_CC_BLANK = 0x08,  // space and horizontal tab: the blanks inside an HTTP head line
    HRLN_CC_SPACE = 0x10,  // blanks and CR, LF: white space of XML and JSON texts
    HRLN_CC_TOKEN = 0x20,  // HTTP token characters: letters, digits and !#$%&'*+-.^_`|~
};

namespace hrln_chars_detail {

constexpr std::array<uint8_t, 256> MakeClasses()
{
    std::array<uint8_t, 256> a{};
    for (int c = '0'; c <= '9'; ++c) {
        a[c] |= HRLN_CC_DIGIT | HRLN_CC_HEX | HRLN_CC_TOKEN;
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        a[c] |= HRLN_CC_ALPHA | HRLN_CC_TOKEN;
        a[c + 'a' - 'A'] |= HRLN_CC_ALPHA | HRLN_CC_TOKEN;
    }
    for (int c = 'A'; c <= 'F'; ++c) {
        a[c] |= HRLN_CC_HEX;
        a[c + 'a' - 'A'] |= HRLN_CC_HEX;
    }
    for (unsigned char c : {' ', '\t'}) {
        a[c] |= HRLN_CC_BLANK | HRLN_CC_SPACE;
    }
    for (unsigned char c : {'\r', '\n'}) {
        a[c] |= HRLN_CC_SPACE;
    }
    for (unsigned char c : {'!', '#', '$', '%', '&', '\'', '*', '+', '-', '.', '^', '_', '`', '|', '~'}) {
        a[c] |= HRLN_CC_TOKEN;
    }
    return a;
}

constexpr std::array<int8_t, 256> MakeHexValues()
{
    std::array<int8_t, 256> a{};
    for (int8_t& v : a) {
        v = -1;
    }
    for (int c = 0; c < 10; ++c) {
        a['0' + c] = static_cast<int8_t>(c);
    }
    for (int c = 0; c < 6; ++c) {
        a['A' + c] = static_cast<int8_t>(10 + c);
        a['a' + c] = static_cast<int8_t>(10 + c);
    }
    return a;
}

}  // namespace hrln_chars_detail

// The class bits of every byte value.
inline constexpr std::array<uint8_t, 256> HRLN_g_aCharClass = hrln_chars_detail::MakeClasses();
// The value of every hexadecimal digit; -1 for every other byte.
inline constexpr std::array<int8_t, 256> HRLN_g_aHexValue = hrln_chars_detail::MakeHexValues();

constexpr bool HRLN_IsCharClass(char a_ch, uint8_t a_unClasses)
{
    return (HRLN_g_aCharClass[static_cast<unsigned char>(a_ch)] & a_unClasses) != 0;
}
constexpr bool HRLN_IsDigit(char a_ch) { return HRLN_IsCharClass(a_ch, HRLN_CC_DIGIT); }
constexpr bool HRLN_IsHexDigit(char a_ch) { return HRLN_IsCharClass(a_ch, HRLN_CC_HEX); }
constexpr bool HRLN_IsAlpha(char a_ch) { return HRLN_IsCharClass(a_ch, HRLN_CC_ALPHA); }
constexpr bool HRLN_IsAlnum(char a_ch) { return HRLN_IsCharClass(a_ch, HRLN_CC_ALPHA | HRLN_CC_DIGIT); }
constexpr bool HRLN_IsBlank(char a_ch) { return HRLN_IsCharClass(a_ch, HRLN_CC_BLANK); }
constexpr bool HRLN_IsSpace(char a_ch) { return HRLN_IsCharClass(a_ch, HRLN_CC_SPACE); }
constexpr bool HRLN_IsTokenChar(char a_ch) { return HRLN_IsCharClass(a_ch, HRLN_CC_TOKEN); }
// The ASCII control characters (0x00 to 0x1F and DEL).
constexpr bool HRLN_IsControl(char a_ch)
{
    const auto by = static_cast<unsigned char>(a_ch);
    return by < 0x20 || by == 0x7F;
}

// A byte of an HTTP field value (RFC 9110 5.5: VCHAR, obs-text, SP, HTAB), the
// same on every protocol: no other control character, so no peer reads NUL,
// CR or LF as the value's end, nor another control as something else.
constexpr bool HRLN_IsFieldValueChar(char a_ch)
{
    return !HRLN_IsControl(a_ch) || a_ch == '\t';
}

// The most header fields a request head may hold, on every protocol; beyond
// them the head is answered 431 (its fields are too many, not wrong).
constexpr uint32_t HRLN_HTTP_MAX_FIELDS = 80;

// Whether a text holds an ASCII control character anywhere (NUL too).
constexpr bool HRLN_HasControl(std::string_view a_text)
{
    for (const char ch : a_text) {
        if (HRLN_IsControl(ch)) {
            return true;
        }
    }
    return false;
}

// ASCII letters only, whatever the C library's locale says.
constexpr char HRLN_AsciiLower(char a_ch)
{
    return a_ch >= 'A' && a_ch <= 'Z' ? static_cast<char>(a_ch - 'A' + 'a') : a_ch;
}
constexpr char HRLN_AsciiUpper(char a_ch)
{
    return a_ch >= 'a' && a_ch <= 'z' ? static_cast<char>(a_ch - 'a' + 'A') : a_ch;
}

// Two texts alike but for the letter case of ASCII letters.
constexpr bool HRLN_AsciiEqualNoCase(std::string_view a_left, std::string_view a_right)
{
    if (a_left.size() != a_right.size()) {
        return false;
    }
    for (size_t i = 0; i < a_left.size(); ++i) {
        if (HRLN_AsciiLower(a_left[i]) != HRLN_AsciiLower(a_right[i])) {
            return false;
        }
    }
    return true;
}

// The value of a hexadecimal digit (0 to 15), or -1 for any other byte.
constexpr int HRLN_HexDigitValue(char a_ch)
{
    return HRLN_g_aHexValue[static_cast<unsigned char>(a_ch)];
}

static_assert(HRLN_HexDigitValue('f') == 15 && HRLN_HexDigitValue('A') == 10 && HRLN_HexDigitValue('g') == -1);
static_assert(HRLN_IsTokenChar('~') && !HRLN_IsTokenChar('(') && !HRLN_IsTokenChar(' '));
static_assert(HRLN_IsControl('\0') && HRLN_IsControl('\x1F') && HRLN_IsControl('\x7F') && !HRLN_IsControl(' ') && !HRLN_IsControl('\x80'));
static_assert(HRLN_HasControl(std::string_view("a\0b", 3)) && !HRLN_HasControl("admin"));
static_assert(HRLN_IsFieldValueChar('\t') && HRLN_IsFieldValueChar('\x80') && !HRLN_IsFieldValueChar('\x01') && !HRLN_IsFieldValueChar('\x7F'));
static_assert(HRLN_IsBlank('\t') && !HRLN_IsBlank('\n') && HRLN_IsSpace('\n'));
