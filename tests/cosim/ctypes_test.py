#!/usr/bin/env python3
"""libtarnwheel from Python through ctypes, as a cocotb test would use it:
the model of a test case stepped in lockstep with the instructions a core
retires.  The "core" is a commit log (tarnwheel-sim --trace) with one planted
wrong value.

    ctypes_test.py LIBRARY IMAGE TRACE SEED COUNT

Exits 0 when every check holds, 1 with the failed check on standard error.
"""
import ctypes
import sys

TW_REG_CR, TW_REG_LR, TW_REG_CTR, TW_REG_XER, TW_REG_PC = 32, 33, 34, 35, 48
TW_RETIRED, TW_END, TW_MISMATCH = 0, 1, 3
TW_CMP_ALL, TW_CMP_RESV = 127, 64


def check(cond, what):
    if not cond:
        sys.stderr.write("ctypes_test: failed: %s\n" % what)
        sys.exit(1)


def load(path):
    lib = ctypes.CDLL(path)
    u64, c = ctypes.c_ulong, ctypes.c_char_p
    vp = ctypes.c_void_p
    sigs = {
        "tw_version": (c, []),
        "tw_model_from_file": (vp, [c, c, u64]),
        "tw_model_from_image": (vp, [c, u64, c, u64]),
        "tw_model_from_seed": (vp, [u64, u64, c, c, c, u64]),
        "tw_model_reset": (None, [vp]),
        "tw_model_free": (None, [vp]),
        "tw_set_compare": (None, [vp, ctypes.c_uint]),
        "tw_step": (ctypes.c_int, [vp, vp]),
        "tw_check": (ctypes.c_int, [vp, vp, vp]),
        "tw_mismatch_text": (c, [vp]),
        "tw_read_register": (u64, [vp, ctypes.c_uint]),
        "tw_read_memory": (ctypes.c_int, [vp, u64, c, u64]),
        "tw_retired": (u64, [vp]),
        "tw_retire_new": (vp, []),
        "tw_retire_free": (None, [vp]),
        "tw_retire_start": (None, [vp, u64, u64]),
        "tw_retire_add_reg": (ctypes.c_int, [vp, ctypes.c_uint, u64]),
        "tw_retire_add_mem": (ctypes.c_int, [vp, u64, ctypes.c_uint, u64]),
    }
    for name, (res, args) in sigs.items():
        f = getattr(lib, name)
        f.restype = res
        f.argtypes = args
    return lib


def records(trace):
    """(addr, word, [(reg, value)], [(addr, size, value)]) per retired line."""
    names = {"cr": TW_REG_CR, "lr": TW_REG_LR, "ctr": TW_REG_CTR, "xer": TW_REG_XER}
    out = []
    for line in open(trace):
        words = line.split()
        if len(words) < 2 or len(words[0]) != 16 or not all(ch in "0123456789abcdef" for ch in words[0]):
            continue
        regs, mem = [], []
        if ">" in words:
            for tok in words[words.index(">") + 1:]:
                key, value = tok.split("=")
                if key.startswith("mem["):
                    data = bytes.fromhex(value)
                    mem.append((int(key[4:-1], 16), len(data), int.from_bytes(data, "little")))
                elif key[0] == "r" and key[1:].isdigit():
                    regs.append((int(key[1:]), int(value, 16)))
                elif key in names:
                    regs.append((names[key], int(value, 16)))
        out.append((int(words[0], 16), int(words[1], 16), regs, mem))
    return out[:-1]  # the last line is the final trap, which does not retire


def main():
    lib_path, image, trace, seed, count = sys.argv[1:6]
    lib = load(lib_path)
    check(lib.tw_version().decode().startswith("1."), "tw_version is 1.x")
    err = ctypes.create_string_buffer(256)

    # The image and the seed give the same model: step both to the end.
    a = lib.tw_model_from_file(image.encode(), err, 256)
    check(a, "tw_model_from_file: " + err.value.decode())
    b = lib.tw_model_from_seed(int(seed), int(count), b"classic", None, err, 256)
    check(b, "tw_model_from_seed: " + err.value.decode())
    while True:
        sa, sb = lib.tw_step(a, None), lib.tw_step(b, None)
        check(sa == sb, "the two models step alike")
        if sa != TW_RETIRED:
            break
    check(sa == TW_END, "the model ends at the final trap")
    for reg in list(range(32)) + [TW_REG_CR, TW_REG_LR, TW_REG_CTR, TW_REG_XER, TW_REG_PC]:
        check(lib.tw_read_register(a, reg) == lib.tw_read_register(b, reg), "register %d alike" % reg)
    wa, wb = ctypes.create_string_buffer(64), ctypes.create_string_buffer(64)
    check(lib.tw_read_memory(a, 0x1c000, wa, 64) == 0 and lib.tw_read_memory(b, 0x1c000, wb, 64) == 0,
          "tw_read_memory of the window")
    check(wa.raw == wb.raw, "the windows alike")
    check(lib.tw_read_memory(a, 0x1fff0, wa, 64) == -1, "tw_read_memory refuses bytes outside memory")
    data = open(image, "rb").read()
    c = lib.tw_model_from_image(data, len(data), err, 256)
    check(c, "tw_model_from_image: " + err.value.decode())
    while lib.tw_step(c, None) == TW_RETIRED:
        pass
    check(lib.tw_retired(c) == lib.tw_retired(a) and lib.tw_read_register(c, 3) == lib.tw_read_register(a, 3),
          "the model of the image's bytes is the model of its file")
    lib.tw_model_free(c)
    check(lib.tw_model_from_image(data[:-1], len(data) - 1, err, 256) is None and b"not a memory image" in err.value,
          "a short image is refused")
    check(lib.tw_model_from_seed(1, 10, b"wide", b"+nosuchtemplate", err, 256) is None
          and b"names no template" in err.value, "a pattern that names nothing is refused")

    # The core's records, one of them wrong.
    recs = records(trace)
    check(len(recs) == lib.tw_retired(a), "the trace has a line per retired instruction")
    lib.tw_model_reset(a)
    check(lib.tw_retired(a) == 0 and lib.tw_read_register(a, TW_REG_PC) == 0, "tw_model_reset")
    lib.tw_set_compare(a, TW_CMP_ALL & ~TW_CMP_RESV)
    plant = next(i for i, r in enumerate(recs) if i >= len(recs) // 2 and r[2])
    rec = lib.tw_retire_new()
    for i, (addr, word, regs, mem) in enumerate(recs):
        lib.tw_retire_start(rec, addr, word)
        for n, (reg, value) in enumerate(regs):
            check(lib.tw_retire_add_reg(rec, reg, value ^ (1 << 7) if i == plant and n == 0 else value) == 0,
                  "tw_retire_add_reg")
        for maddr, size, value in mem:
            lib.tw_retire_add_mem(rec, maddr, size, value)
        status = lib.tw_check(a, rec, None)
        if i < plant:
            check(status == TW_RETIRED, "record %d agrees: %s" % (i, lib.tw_mismatch_text(a).decode()))
        else:
            break
    check(status == TW_MISMATCH, "the planted value is found")
    text = lib.tw_mismatch_text(a).decode()
    check(text.startswith("retired %d: %016x %08x " % (plant, recs[plant][0], recs[plant][1])),
          "the text names the index and the instruction: " + text)
    print(text)
    lib.tw_retire_free(rec)
    for m in (a, b):
        lib.tw_model_free(m)
    return 0


if __name__ == "__main__":
    sys.exit(main())
