// Text helpers the save's files share: a case-blind compare and trimming.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace mendora::savetext {

// Strings of different lengths never match; otherwise bytes are compared after toupper in the
// current C locale.
inline bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

inline std::string Trim(std::string_view s)
{
    // The cast to unsigned char keeps bytes above 0x7F valid arguments for isspace.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    // Returns a copy; empty or all-space input gives an empty string.
    return std::string(s);
}

} // namespace mendora::savetext
