// Every template of the pool and every load/store row reaches one row of the
// instruction table whatever its random bits, and the fixed words of the
// entry and exit code decode: checked at compile time against the model's
// decode tables.
#include <span>

#include "gen/generate.h"
#include "model/decode_tables.h"

namespace model::detail {

namespace {

// Every word a template of the generator makes reaches one row, whatever its
// random bits: all values of the mask bits that take part in the decode
// (those in the selector and those that tell grouped rows apart) are tried.
constexpr bool template_decodes(uint32_t opcode, uint32_t mask)
{
    uint32_t decoding = mask & (selector_mask(opcode >> 26) | all_group_bits());
    size_t first = row_of(opcode);
    if (first == NO_ROW)
        return false;
    uint32_t sub = 0;
    do {
        if (row_of(opcode | sub) != first)
            return false;
        sub = (sub - decoding) & decoding;
    } while (sub != 0);
    return true;
}

constexpr bool pool_decodes()
{
    for (const insn &i : insns_at_start)
        if (!template_decodes(i.opcode, i.mask))
            return false;
    for (const ldst_insn &l : ldst_insns)
        if (!template_decodes(l.opcode, l.mask))
            return false;
    return true;
}
static_assert(pool_decodes(), "a template of the pool does not decode to one row of the table");

// The fixed words of every test case decode too.
constexpr bool fixed_words_decode()
{
    for (auto words : {std::span<const uint32_t>(prolog1), std::span<const uint32_t>(prolog2),
                       std::span<const uint32_t>(epilog1), std::span<const uint32_t>(epilog2)})
        for (uint32_t w : words)
            if (row_of(w) == NO_ROW)
                return false;
    return row_of(NOP_INSN) != NO_ROW && row_of(TRAP_INSN) != NO_ROW;
}
static_assert(fixed_words_decode(), "a word of the entry or exit code does not decode");

} // namespace

} // namespace model::detail
