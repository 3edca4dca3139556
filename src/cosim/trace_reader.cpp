/*
 * Turns one line of a commit log into a tw_retire record, or says at which column and why it
 * can't. read_trace_line walks the line with one pointer: address, word, a skip to the ">" word,
 * then each output token through read_output, which appends to the record. The small scanners all
 * work on half-open ranges [p, end), so the text needs no terminating zero. There is no state
 * between calls, and the first fault ends the reading of a line.
 */
#include "cosim/trace_reader.h"

#include <cstdint>
#include <cstring>

namespace {

// The digit's value, or -1, which callers must test before they widen it to unsigned.
int hex_digit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// A hexadecimal number of 1 to max_digits digits filling [p, end).
bool hex_number(const char *p, const char *end, size_t max_digits, uint64_t &v)
{
    // A range with end before p would wrap to a huge count and fail the length test too. With
    // max_digits at most 16, the shifts below can't push a digit out of the 64 bits. Once this
    // test has passed, v is overwritten even if a later character is refused.
    size_t n = static_cast<size_t>(end - p);
    if (n == 0 || n > max_digits)
        return false;
    v = 0;
    for (; p < end; p++) {
        int d = hex_digit(*p);
        if (d < 0)
            return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    return true;
}

bool decimal_number(const char *p, const char *end, uint64_t max, uint64_t &v)
{
    // Nineteen digits reach at most 10^19 - 1, which is below 2^64, so the sum can't wrap before
    // it is compared with max. Leading zeros are accepted: "07" is 7.
    if (p == end || end - p > 19)
        return false;
    v = 0;
    for (; p < end; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    return v <= max;
}

bool blank(char ch) { return ch == ' ' || ch == '\t'; }

const char *skip_blanks(const char *p, const char *end)
{
    while (p < end && blank(*p))
        p++;
    return p;
}

const char *word_end(const char *p, const char *end)
{
    while (p < end && !blank(*p))
        p++;
    return p;
}

bool starts(const char *p, const char *end, const char *prefix)
{
    size_t n = strlen(prefix);
    return static_cast<size_t>(end - p) >= n && memcmp(p, prefix, n) == 0;
}

// One output token [p, end) into r: an empty text, or why it is refused.
const char *read_output(const char *p, const char *end, tw_retire &r)
{
    // Splits at the first "="; a later one stays in the value, where the number checks refuse it.
    const char *eq = static_cast<const char *>(memchr(p, '=', static_cast<size_t>(end - p)));
    if (!eq)
        return "an output without \"=\"";
    const char *value = eq + 1;
    uint64_t v = 0;
    // One or two characters between "r" and "=". The length test keeps "resv=" out of this branch,
    // as its name has four characters; "r32=" enters it and is refused by the limit of 31.
    if (p[0] == 'r' && eq - p >= 2 && eq - p <= 3) {
        uint64_t n = 0;
        if (!decimal_number(p + 1, eq, 31, n))
            return "a register other than r0 to r31";
        if (!hex_number(value, end, 16, v))
            return "a register value that is not 1 to 16 hexadecimal digits";
        if (tw_retire_add_reg(&r, static_cast<unsigned>(n), v) != 0)
            return "more registers than a record holds";
        return "";
    }
    struct spr {
        const char *name;
        unsigned reg;
        size_t digits;
    };
    // The last column is the most hexadecimal digits a value may have: 8 for the whole CR, 1 for a
    // four-bit field. Shorter values pass, so "cr=0" is valid.
    static const spr sprs[] = {{"cr", TW_REG_CR, 8},   {"xer", TW_REG_XER, 16}, {"lr", TW_REG_LR, 16},
                               {"ctr", TW_REG_CTR, 16}, {"cr0", TW_REG_CR0, 1}, {"cr1", TW_REG_CR0 + 1, 1},
                               {"cr2", TW_REG_CR0 + 2, 1}, {"cr3", TW_REG_CR0 + 3, 1},
                               {"cr4", TW_REG_CR0 + 4, 1}, {"cr5", TW_REG_CR0 + 5, 1},
                               {"cr6", TW_REG_CR0 + 6, 1}, {"cr7", TW_REG_CR0 + 7, 1}};
    for (const spr &s : sprs) {
        // Lengths are compared first, so "cr" doesn't match "cr0" and memcmp stays inside the
        // token.
        if (static_cast<size_t>(eq - p) != strlen(s.name) || memcmp(p, s.name, strlen(s.name)) != 0)
            continue;
        if (!hex_number(value, end, s.digits, v))
            return s.digits == 1 ? "a CR field that is not 1 hexadecimal digit"
                                 : "a register value that is not hexadecimal digits of its width";
        if (tw_retire_add_reg(&r, s.reg, v) != 0)
            return "more registers than a record holds";
        return "";
    }
    if (starts(p, eq, "mem[")) {
        uint64_t addr = 0;
        // The prefix guarantees four characters before "=", so eq[-1] is within the token. "mem[="
        // fails on the bracket, and "mem[]=" on the empty number.
        if (eq[-1] != ']' || !hex_number(p + 4, eq - 1, 16, addr))
            return "a memory address that is not mem[HEX]";
        size_t digits = static_cast<size_t>(end - value);
        if (digits < 2 || digits > 16 || digits % 2)
            return "memory bytes that are not 1 to 8 bytes of two hexadecimal digits";
        uint64_t le = 0;
        for (size_t i = 0; i < digits / 2; i++) {
            uint64_t b = 0;
            if (!hex_number(value + 2 * i, value + 2 * i + 2, 2, b))
                return "memory bytes that are not hexadecimal digits";
            // The text has the lowest address first, and that byte goes into the low bits whatever
            // the host's byte order: "0102" gives 0x0201, with a size of 2.
            le |= b << (8 * i);
        }
        if (tw_retire_add_mem(&r, addr, static_cast<unsigned>(digits / 2), le) != 0)
            return "more memory writes than a record holds";
        return "";
    }
    if (static_cast<size_t>(eq - p) == 4 && memcmp(p, "resv", 4) == 0) {
        if (end - value == 4 && memcmp(value, "lost", 4) == 0) {
            tw_retire_set_resv(&r, TW_RESV_LOST, 0, 0);
            return "";
        }
        // The address is hexadecimal but the length is decimal, at most 16: "1000+16" is sixteen
        // bytes at 0x1000.
        const char *plus = static_cast<const char *>(memchr(value, '+', static_cast<size_t>(end - value)));
        uint64_t addr = 0, len = 0;
        if (!plus || !hex_number(value, plus, 16, addr) || !decimal_number(plus + 1, end, 16, len))
            return "a reservation that is not ADDRESS+LENGTH or lost";
        tw_retire_set_resv(&r, TW_RESV_MADE, addr, len);
        return "";
    }
    return "an output that is not rN=, cr=, crN=, xer=, lr=, ctr=, mem[ADDRESS]= or resv=";
}

} // namespace

// The record is started only once address and word have both parsed, so r is untouched for the
// kinds none and other. After a bad output it still holds the outputs read before the fault; use r
// only when the kind is instruction.
trace_read read_trace_line(const char *line, size_t len, tw_retire &r)
{
    trace_read out;
    const char *const begin = line;
    const char *end = line + len;
    if (end > begin && end[-1] == '\r')
        end--;
    const char *p = skip_blanks(begin, end);
    if (p == end || *p == '#')
        return out;
    // Columns count from the start of the line, leading blanks included, with a tab as one column.
    auto fail = [&](const char *at, const char *why) {
        out.kind = trace_line_kind::bad;
        out.column = static_cast<size_t>(at - begin) + 1;
        out.why = why;
        return out;
    };
    const char *e = word_end(p, end);
    uint64_t addr = 0, word = 0;
    // The first word alone decides whether this is an instruction line. "0x100" is not, because of
    // the "x", but a lone "add" is all hexadecimal digits, so it passes as address 0xadd and the
    // line is then bad for want of a word.
    if (!hex_number(p, e, 16, addr)) {
        out.kind = trace_line_kind::other;
        return out;
    }
    const char *w = skip_blanks(e, end);
    if (w == e || w == end)
        return fail(w, "no instruction word after the address");
    e = word_end(w, end);
    if (!hex_number(w, e, 8, word))
        return fail(w, "an instruction word that is not 1 to 8 hexadecimal digits");
    tw_retire_start(&r, addr, word);
    // Up to the ">" word: the disassembly and the inputs, not read.
    p = e;
    // Only a ">" standing alone between blanks ends the skip; one inside a word, as in "a>b", is
    // passed over. A line without it is still an instruction, with no outputs recorded.
    for (;;) {
        p = skip_blanks(p, end);
        if (p == end) {
            out.kind = trace_line_kind::instruction;
            return out;
        }
        e = word_end(p, end);
        if (e - p == 1 && *p == '>')
            break;
        p = e;
    }
    // Outputs are added in the order of the line, and none after ">" is valid. A second ">" is
    // taken as an output and refused, as it has no "=".
    for (p = e;;) {
        p = skip_blanks(p, end);
        if (p == end)
            break;
        e = word_end(p, end);
        const char *why = read_output(p, e, r);
        if (*why)
            return fail(p, why);
        p = e;
    }
    out.kind = trace_line_kind::instruction;
    return out;
}
