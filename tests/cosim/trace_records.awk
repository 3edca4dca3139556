# The core's side of the Verilator testbench: a commit log (tarnwheel-sim
# --trace) as one record a line for core_replay.sv to read,
#
#     ADDRESS WORD NREGS (REG VALUE) x 6 MEMSIZE MEMADDR MEMVALUE
#
# REG as the library numbers registers (0-31 GPRs, 32 CR, 33 LR, 34 CTR,
# 35 XER), the stored bytes as a little-endian number.  The last instruction
# line, the final trap, does not retire and gets no record; the register
# dump after it is not an instruction line.
/^[0-9a-f]+ [0-9a-f]+( |$)/ {
    if (have)
        print rec
    n = 0; ids = ""; msize = 0; maddr = "0"; mval = "0"
    out = ""
    at = index($0, " > ")
    if (at)
        out = substr($0, at + 3)
    k = split(out, t, " ")
    for (j = 1; j <= k; j++) {
        eq = index(t[j], "=")
        key = substr(t[j], 1, eq - 1); val = substr(t[j], eq + 1)
        if (key ~ /^r[0-9]+$/) id = substr(key, 2) + 0
        else if (key == "cr") id = 32
        else if (key == "lr") id = 33
        else if (key == "ctr") id = 34
        else if (key == "xer") id = 35
        else if (key ~ /^mem\[/) {
            maddr = substr(key, 5, length(key) - 5)
            msize = length(val) / 2
            mval = ""
            for (b = msize; b >= 1; b--)
                mval = mval substr(val, 2 * b - 1, 2)
            continue
        } else
            continue
        ids = ids " " id " " val
        n++
    }
    for (j = n; j < 6; j++)
        ids = ids " 0 0"
    rec = $1 " " $2 " " n ids " " msize " " maddr " " mval
    have = 1
}
