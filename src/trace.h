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
#include <cstdarg>
#include <span>
#include <cstddef>
#include <cstdint>

#include "disasm/disasm.h"
#include "model/model.h"

// Appends printf-style text at buf[len], cut off where it does not fit
// (the buffer always ends in a NUL); returns the new length.
size_t append_text(std::span<char> buf, size_t len, const char *fmt, va_list ap);

// A line of text in a fixed buffer; what does not fit is cut off.
class text_line {
public:
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void add_hex_bytes(const model::cpu &c, uint64_t addr, unsigned len);
    const char *c_str() const { return buf_.data(); }
    size_t size() const { return len_; }
    void clear();

private:
    std::array<char, 1024> buf_{};
    size_t len_ = 0;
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
