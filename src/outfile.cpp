#include "outfile.h"

#include <array>

namespace {

// The length of the text: lines GPR0-GPR9, GPR10-GPR30, GPR31, CR, LR, CTR,
// XER and the empty line.
static_assert(10 * 22 + 21 * 23 + 7 + 2 * 20 + 2 * 21 + 1 == OUTFILE_TEXT_SIZE);

// Appends text and values to the caller's buffer, which is as long as the
// whole text (what would go beyond it is dropped).
class text {
public:
    explicit text(std::span<char, OUTFILE_TEXT_SIZE> out) : out_(out) {}

    void put(const char *s)
    {
        while (*s)
            put(*s++);
    }
    void put(char c)
    {
        if (len_ < out_.size())
            out_[len_++] = c;
    }
    void dec(unsigned n)
    {
        if (n >= 10)
            put(static_cast<char>('0' + n / 10));
        put(static_cast<char>('0' + n % 10));
    }
    void hex16(uint64_t v)
    {
        for (int shift = 60; shift >= 0; shift -= 4)
            put("0123456789ABCDEF"[(v >> shift) & 0xf]);
    }
    size_t length() const { return len_; }

private:
    std::span<char, OUTFILE_TEXT_SIZE> out_;
    size_t len_ = 0;
};

} // namespace

size_t format_outfile(std::span<const uint64_t, NR_SAVE_SLOTS> regs,
                      std::span<char, OUTFILE_TEXT_SIZE> out)
{
    text t(out);
    for (unsigned n = 0; n <= 30; n++) {
        t.put("GPR");
        t.dec(n);
        t.put(' ');
        t.hex16(regs[n]);
        t.put('\n');
    }
    t.put("GPR31 \n");
    for (size_t n = SLOT_CR; n <= SLOT_XER; n++) {
        t.put(extra_names[n - SLOT_CR]);
        t.put(' ');
        t.hex16(regs[n]);
        t.put('\n');
    }
    t.put('\n');
    return t.length();
}

bool write_out_text(FILE *f, const uint64_t *gprs)
{
    std::array<char, OUTFILE_TEXT_SIZE> text;
    size_t len = format_outfile(std::span<const uint64_t, NR_SAVE_SLOTS>(gprs, NR_SAVE_SLOTS), text);
    return fwrite(text.data(), 1, len, f) == len && !ferror(f);
}
