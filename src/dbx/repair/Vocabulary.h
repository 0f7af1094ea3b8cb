// The words text repair knows, and the tests it makes of single characters and whole values: the
// field names it puts back (each with the shape its values have, for a name whose letters are all
// lost), the MIME parameter names, the values a few fields nearly always have, the charsets mail
// declares; and the stand-ins for bytes nobody knows.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace mendora::repair {

inline constexpr std::size_t kNpos = std::string::npos;
inline constexpr std::size_t kMaxLine = 998; // the longest line a mail line may be
inline constexpr std::string_view kLostFieldName = "X-Mendora-Lost: ";

inline bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// A character of a header field name: printable ASCII but the colon.
inline bool IsFieldNameChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != ':';
}

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline bool IsAlpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A letter or digit of a word of a name or an address.
inline bool IsWordChar(char c)
{
    return IsAlpha(c) || IsDigit(c);
}

inline char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(std::string_view a, std::string_view b);
std::string LowerAscii(std::string_view s);

// The stand-in for n unknown bytes: short, bracketed where there is room, and never text.
std::string Placeholder(std::size_t n);
// The notice that stands in n bytes of a block later mail took over.
std::string LostNotice(std::size_t n);
// The same where the long one does not fit.
std::string ShortLostNotice(std::size_t n);

// What a field's value looks like, for names whose letters are all lost.
enum class EShape { Free, Address, Date, NewsPath, NewsXref };

struct HeaderName {
    std::string_view name;
    EShape shape;
};

// Field names the repair puts back, the most common first: of two names that fit equally well
// the earlier one wins.
extern const std::span<const HeaderName> kHeaderNames;
// MIME parameter names, for the fields that carry them.
extern const std::span<const std::string_view> kParamNames;

// The values a few fields nearly always have: where a pointer word took some letters of such a
// value and one of them alone fits what is left, it is the value.
struct FieldValues {
    std::string_view field; // lower case
    std::initializer_list<std::string_view> values;
};
extern const std::span<const FieldValues> kFieldValues;
// The charsets mail declares.
extern const std::span<const std::string_view> kCharsets;

bool IsKnownFieldName(std::string_view name);
// True when some known field name ends with tail.
bool IsKnownFieldNameTail(std::string_view tail);
// The name of a header line ("Name: value"), or empty when the line is not one.
std::string_view FieldNameOf(std::string_view line);
// A line that can stand in a header block: a field or the folded continuation of one.
bool IsHeaderLikeLine(std::string_view line);
// Fields whose values carry MIME parameters.
bool IsParamField(std::string_view name);

// "Display Name" <local@domain>, Display Name <local@domain>, <local@domain> or local@domain.
bool LooksLikeAddress(std::string_view v);
// An RFC 822 date: [Tue,] 3 Jun 2003 10:00[:00] ...
bool LooksLikeDate(std::string_view v);
// A news Path: host!host!... in one word.
bool LooksLikeNewsPath(std::string_view v);
// A news Xref: host group:number ...
bool LooksLikeNewsXref(std::string_view v);

} // namespace mendora::repair
