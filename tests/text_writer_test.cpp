// The bounded text writer: what it writes, and where it cuts the text short.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "base/text_writer.h"

namespace {

// Each case writes into buffers of every size from 0 to 24 bytes, both
// endings: the text is the full text cut to what fits, a terminated buffer
// always ends in a NUL, and nothing past the buffer is touched.
TEST(TextWriter, CutsShortAtTheEndOfTheBuffer)
{
    struct write_case {
        const char *what;
        std::function<void(text_writer &)> write;
        std::string full;
    };
    const std::vector<write_case> cases = {
        {"put", [](text_writer &t) { t.put("GPR"); t.put('7'); }, "GPR7"},
        {"dec", [](text_writer &t) { t.dec(0); t.put(' '); t.dec(~0ull); }, "0 18446744073709551615"},
        {"sdec", [](text_writer &t) { t.sdec(-32768); t.put(','); t.sdec(INT64_MIN); },
         "-32768,-9223372036854775808"},
        {"hex as needed", [](text_writer &t) { t.hex(0); t.put(' '); t.hex(0x1c020); }, "0 1c020"},
        {"hex fixed", [](text_writer &t) { t.hex(0xab, 16, true); t.hex(0x5, 2); },
         "00000000000000AB05"},
        {"printf", [](text_writer &t) { t.add("r%u=%016llx", 3u, 0x1234ull); t.add("!"); },
         "r3=0000000000001234!"},
    };
    for (const write_case &c : cases)
        for (text_writer::ending e : {text_writer::terminated, text_writer::unterminated})
            for (size_t size = 0; size <= 24; size++) {
                std::array<char, 32> buf;
                buf.fill('#');
                text_writer t(std::span<char>(buf.data(), size), e);
                c.write(t);
                size_t room = e == text_writer::terminated && size > 0 ? size - 1 : size;
                std::string want = c.full.substr(0, std::min(room, c.full.size()));
                std::string at = std::string(c.what) + " size " + std::to_string(size) +
                                 (e == text_writer::terminated ? " terminated" : "");
                EXPECT_EQ(t.size(), want.size()) << at;
                EXPECT_EQ(std::string(buf.data(), t.size()), want) << at;
                size_t used = t.size();
                if (e == text_writer::terminated && size > 0) {
                    EXPECT_EQ(buf[used++], '\0') << at;
                }
                for (size_t i = std::max(used, size); i < buf.size(); i++)
                    EXPECT_EQ(buf[i], '#') << at << " byte " << i;
            }
}

TEST(TextWriter, ClearStartsAgain)
{
    std::array<char, 8> buf{};
    text_writer t(buf);
    t.put("abcdefghij");
    EXPECT_STREQ(buf.data(), "abcdefg");
    t.clear();
    EXPECT_EQ(t.size(), 0u);
    EXPECT_STREQ(buf.data(), "");
    t.add("%d", 42);
    EXPECT_STREQ(buf.data(), "42");
}

} // namespace
