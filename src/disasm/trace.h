// The text of one executed instruction, as tarnwheel-sim's trace and the
// divergence report print it:
//
//     ADDRESS WORD DISASSEMBLY [< INPUT...] [> OUTPUT...]
//
// Inputs are the registers the instruction reads with their values before
// it (rN=, cr=, xer=, lr=, ctr=), the bytes a load read (mem[ADDRESS]=,
// lowest address first) and, for a store-conditional, the reservation it
// finds (resv=ADDRESS+LENGTH or resv=none).  Outputs are the registers it
// changed with their new values, the bytes a store wrote, and a reservation
// made (resv=ADDRESS+LENGTH) or lost (resv=lost).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "disasm/disasm.h"
#include "model/model.h"
#include "base/text_writer.h"

// A line of text in a buffer of its own; what does not fit is cut off.
class text_line {
public:
    text_line() = default;
    text_line(const text_line &) = delete; // the writer points into this line's buffer
    text_line &operator=(const text_line &) = delete;

    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void add_hex_bytes(const model::cpu &c, uint64_t addr, unsigned len);
    const char *c_str() const { return buf_.data(); }
    size_t size() const { return out_.size(); }
    void clear() { out_.clear(); }

private:
    std::array<char, 1024> buf_{};
    text_writer out_{buf_};
};

// What one instruction, or a run of them, reads: registers, the bytes of
// up to eight loads, and whether a reservation is looked at.
struct input_set {
    insn_inputs regs;
    struct load {
        uint64_t addr;
        unsigned len;
    };
    std::array<load, 8> loads{};
    size_t nloads = 0;
    bool reservation = false;
};

// What the instruction of step r (with word `word`) reads.
input_set inputs_of(uint32_t word, const model::step_result &r);

// " rN=..." and so on: the inputs with their values in `before`.
void add_input_set(text_line &t, const model::cpu &before, const input_set &in);

// "ADDRESS WORD DISASSEMBLY".
void add_instruction(text_line &t, uint64_t addr, uint32_t word);
// The whole trace line of a completed step (no line end).
void trace_line(text_line &t, const model::cpu &before, const model::cpu &after,
                const model::step_result &r);
