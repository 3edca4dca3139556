// Decimal numbers as the tools and their files take them.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

// A plain decimal number, strictly: digits only (no blank, no sign), no
// overflow.  False for anything else.
inline bool parse_u64(std::string_view text, uint64_t &value)
{
    if (text.empty() || text.size() > 20)
        return false;
    for (char ch : text)
        if (ch < '0' || ch > '9')
            return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}
