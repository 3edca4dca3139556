// The instruction table: one row per instruction the model executes and
// the disassembler prints, the rows being those of insn_list.h.  A row gives
// the mnemonic, the primary opcode, the extended opcode, the format
// (formats.h: where the extended opcode lies, the other fixed opcode bits,
// the reserved bits, the suffixes and the operands), the handler that
// executes the instruction, the inputs the instruction reads beyond its
// operands (implied_input) and what else it writes and is (insn_fact).
//
// The handler column names the functions of one instruction: ONE for a single
// handler (no record or OE bit, or those bits mean something else: the LK
// and AA bits of a branch), RC for a template on the record form, OE_RC for a
// template on the record and overflow forms (see RC_FORM, OE_FORM).  A row's
// format must have the suffixes that its handler column implies;
// decode_tables.h checks that and that no word matches two rows, and
// gen/pool_check.cpp that every template of the generator's pool reaches a
// row, at compile time.
//
// To add an instruction: a row in insn_list.h, and its handler in the family
// header under handlers/ (a new family header is included below); and, if
// the generator is to draw it, a line naming it in the pool (generate.h).
// Nothing else lists instructions: the decode tables, the mnemonic lookup,
// the disassembler, the generator's words and coverage's bins are built
// from the rows and their columns.
//
// Include this header only from decode_tables.h: the handlers are defined, not
// declared, by the headers it includes.
#pragma once

#include <array>

#include "model/formats.h"
#include "model/handlers/arith.h"
#include "model/handlers/bcd.h"
#include "model/handlers/cache.h"
#include "model/handlers/compare.h"
#include "model/handlers/loadstore.h"
#include "model/handlers/logical.h"
#include "model/handlers/muldiv.h"
#include "model/handlers/quad.h"
#include "model/handlers/rotate.h"
#include "model/handlers/system.h"

namespace model::detail {

// The handlers of one instruction, indexed by form: OE (bit 10) * 2 + Rc
// (bit 0), and the forms that have handlers of their own (RC_FORM, OE_FORM).
struct forms {
    std::array<exec_fn, 4> fn;
    unsigned own;
};

struct insn_row {
    const char *mnemonic;
    uint8_t primary;
    uint16_t xo; // the extended opcode, placed where the format says
    insn_format format;
    forms exec;
    uint8_t implied; // implied_input bits
    uint32_t facts;  // insn_fact bits
};

#define ONE(fn) forms{{fn, fn, fn, fn}, 0}
#define RC(fn) forms{{fn<0>, fn<RC_FORM>, fn<0>, fn<RC_FORM>}, RC_FORM}
#define OE_RC(fn) forms{{fn<0>, fn<RC_FORM>, fn<OE_FORM>, fn<OE_FORM | RC_FORM>}, OE_FORM | RC_FORM}

using F = insn_format;

#define INSN(mnemonic, primary, xo, format, handlers, implied, facts) \
    {mnemonic, primary, xo, F::format, handlers, implied, facts},
inline constexpr auto insn_table = std::to_array<insn_row>({
#include "model/insn_list.h"
});
#undef INSN

#undef ONE
#undef RC
#undef OE_RC

} // namespace model::detail
