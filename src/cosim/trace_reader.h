// The reader of commit-log lines, the format tarnwheel-sim --trace writes
// (trace.h) and a core's tracer can write too: one retired instruction a
// line,
//
//     ADDRESS WORD [ANYTHING] [> OUTPUT...]
//
// ADDRESS 1 to 16 hexadecimal digits, WORD 1 to 8, then anything without a
// ">" word (the disassembly, the inputs after "<"), then after a ">" word
// what the instruction wrote, blank-separated: rN=V, cr=V (the whole CR) or
// crN=V (a field), xer=V, lr=V, ctr=V, mem[ADDRESS]=BYTES (lowest address
// first, 1 to 8 bytes), resv=ADDRESS+LENGTH or resv=lost.  Hexadecimal
// digits of either case.  Empty lines and lines that begin with "#" hold no
// instruction.
#pragma once

#include <cstddef>
#include <string>

#include "tarnwheel/cosim.h"

enum class trace_line_kind {
    instruction, // r holds the record
    none,        // an empty line or a comment
    other,       // not an instruction line: no ADDRESS WORD at its start
    bad,         // an instruction line with a fault: column (from 1) and why
};

struct trace_read {
    trace_line_kind kind = trace_line_kind::none;
    size_t column = 0;
    std::string why;
};

// Reads one line (without its line end; a carriage return at the end is
// ignored) into r.
trace_read read_trace_line(const char *line, size_t len, tw_retire &r);
