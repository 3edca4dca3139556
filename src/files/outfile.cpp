/*
 * Writes the saved registers in a fixed text layout and reads that layout back. format_outfile
 * fills a buffer of the exact length, which write_out_text sends to a stream in one call.
 * parse_outfile is the strict counterpart: it finds the last block in a text and checks names,
 * blanks and digits line by line.
 */
#include "files/outfile.h"

#include <array>
#include <cstdio>

#include "base/text_writer.h"

namespace {

// The length of the text: lines GPR0-GPR9, GPR10-GPR30, GPR31, CR, LR, CTR,
// XER and the empty line.
static_assert(10 * 22 + 21 * 23 + 7 + 2 * 20 + 2 * 21 + 1 == OUTFILE_TEXT_SIZE);

} // namespace

// Fixed-width values make the length constant: "GPR5", a blank, 16 digits and a line feed are 22
// characters, with one more from GPR10 on.
size_t format_outfile(std::span<const uint64_t, NR_SAVE_SLOTS> regs,
                      std::span<char, OUTFILE_TEXT_SIZE> out)
{
    // The buffer is as long as the whole text.
    text_writer t(out, text_writer::unterminated);
    for (unsigned n = 0; n <= 30; n++) {
        t.put("GPR");
        t.dec(n);
        t.put(' ');
        t.hex(regs[n], 16, true);
        t.put('\n');
    }
    // GPR31 gets its name and a blank but no value; parse_outfile demands exactly that for
    // SLOT_FRAME.
    t.put("GPR31 \n");
    for (size_t n = SLOT_CR; n <= SLOT_XER; n++) {
        t.put(extra_names[n - SLOT_CR]);
        t.put(' ');
        t.hex(regs[n], 16, true);
        t.put('\n');
    }
    t.put('\n');
    return t.size();
}

// gprs must point to NR_SAVE_SLOTS values, the extra registers included, not just the GPRs.
bool write_out_text(FILE *f, const uint64_t *gprs)
{
    std::array<char, OUTFILE_TEXT_SIZE> text;
    size_t len = format_outfile(std::span<const uint64_t, NR_SAVE_SLOTS>(gprs, NR_SAVE_SLOTS), text);
    return fwrite(text.data(), 1, len, f) == len && !ferror(f);
}

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The next line of text at pos, without its line end; false at the end.
bool next_line(std::string_view text, size_t &pos, std::string_view &line)
{
    // A final line feed does not yield one more empty line.
    if (pos >= text.size())
        return false;
    size_t eol = text.find('\n', pos);
    size_t end = eol == std::string_view::npos ? text.size() : eol;
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    pos = eol == std::string_view::npos ? text.size() : eol + 1;
    return true;
}

} // namespace

bool parse_outfile(std::string_view text, save_area_t &slots)
{
    size_t start = std::string_view::npos;
    // A later match overrides an earlier one, so whatever precedes the last line starting with
    // "GPR0 " is ignored.
    for (size_t pos = 0; pos < text.size();) {
        if (text.substr(pos).starts_with("GPR0 "))
            start = pos;
        size_t eol = text.find('\n', pos);
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
    }
    if (start == std::string_view::npos)
        return false;
    // Values gather here so that a failure leaves the caller's slots untouched.
    save_area_t got{};
    size_t pos = start;
    std::string_view line;
    for (size_t n = 0; n < NR_SAVE_SLOTS; n++) {
        char name[8];
        if (n <= 31)
            snprintf(name, sizeof name, "GPR%zu", n);
        else
            snprintf(name, sizeof name, "%s", extra_names[n - SLOT_CR]);
        std::string_view want(name);
        if (!next_line(text, pos, line) || !line.starts_with(want) || line.size() <= want.size() ||
            line[want.size()] != ' ')
            return false;
        std::string_view value = line.substr(want.size() + 1);
        if (n == SLOT_FRAME) {
            if (!value.empty())
                return false;
            continue;
        }
        // Exactly 16 digits fill 64 bits, so the shift below never pushes a digit out. A value
        // ending in "1f" after zeros goes to 1, then to 1 << 4 | 15 = 0x1f.
        if (value.size() != 16)
            return false;
        uint64_t v = 0;
        for (char c : value) {
            int d = hex_digit(c);
            if (d < 0)
                return false;
            v = v << 4 | static_cast<uint64_t>(d);
        }
        got[n] = v;
    }
    // The empty line that ends the block must be there; blank lines may follow.
    if (!next_line(text, pos, line) || !line.empty())
        return false;
    while (next_line(text, pos, line))
        if (!line.empty())
            return false;
    slots = got;
    return true;
}
