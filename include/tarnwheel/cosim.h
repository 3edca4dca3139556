/*
 * libtarnwheel: the tarnwheel model of a POWER9 fixed-point core as a
 * library, for lockstep co-simulation.
 *
 * A testbench makes a model of the program its core runs (a batch image of
 * tarnwheel, or the seed and count that batch mode takes), then, at each
 * instruction the core retires, either steps the model and compares the
 * retire record itself (tw_step) or hands the core's record to tw_check,
 * which steps the model and says which field differs.
 *
 * Plain C89, no other header needed.  Every 64-bit quantity is an unsigned
 * long: the library is built for 64-bit hosts (LP64), where it is 64 bits;
 * a compile-time check below refuses anything else.  The library keeps no
 * global state: each model is its own object, several may live in one
 * process, and different models may be used from different threads at once
 * (one model from one thread at a time).
 *
 * SystemVerilog (DPI-C), Python ctypes and VHPIDIRECT reach everything
 * through the functions alone: the record setters and getters below take
 * and return scalars, so no structure has to be mirrored in the testbench.
 */
#ifndef TARNWHEEL_COSIM_H
#define TARNWHEEL_COSIM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TW_API __attribute__((visibility("default")))
#else
#define TW_API
#endif

/* The library's interface version: the major number is the shared
   object's (libtarnwheel.so.1). */
#define TW_VERSION_MAJOR 1
#define TW_VERSION_MINOR 0

/* unsigned long holds 64 bits (LP64). */
typedef char tw_unsigned_long_is_64_bits[sizeof(unsigned long) == 8 ? 1 : -1];

/* "MAJOR.MINOR revision", e.g. "1.0 1a2b3c4". */
TW_API const char *tw_version(void);

/* ---- Models ---- */

typedef struct tw_model tw_model;

/* A model of a memory image: exactly 131072 bytes as batch mode writes them
   (FILE.bin), run from address 0 as a bare processor does.  NULL on error,
   with a line of text in `error` (`error_size` bytes; error may be NULL). */
TW_API tw_model *tw_model_from_image(const unsigned char *bytes, unsigned long size, char *error,
                                     unsigned long error_size);
TW_API tw_model *tw_model_from_file(const char *path, char *error, unsigned long error_size);

/* The model of the test case that `tarnwheel --generator GENERATOR FILE SEED
   COUNT` writes: GENERATOR "classic" or "wide" (NULL: classic), and the pool
   changed from the pool at start by `pool_changes`, words separated by
   blanks, each "+PATTERN" (enable) or "-PATTERN" (disable), applied in order
   as the shell's enable and disable (NULL or "": the pool at start). */
TW_API tw_model *tw_model_from_seed(unsigned long seed, unsigned long count, const char *generator,
                                    const char *pool_changes, char *error, unsigned long error_size);

/* Back to the state at reset: the image as it was made, every register zero,
   no instruction retired. */
TW_API void tw_model_reset(tw_model *m);
TW_API void tw_model_free(tw_model *m);

/* ---- Retire records ---- */

/* Register numbers in retire records and tw_read_register. */
#define TW_REG_GPR0 0 /* 0-31: GPR0 to GPR31 */
#define TW_REG_CR 32  /* the whole CR, 32 bits (a core's tracer that lists it so) */
#define TW_REG_LR 33
#define TW_REG_CTR 34
#define TW_REG_XER 35
#define TW_REG_CR0 40 /* 40-47: CR field 0 to 7, 4 bits each (CR0 is bits 31-28 of the CR) */
#define TW_REG_PC 48  /* tw_read_register only: the address of the next instruction */

#define TW_MAX_REG_WRITES 16
#define TW_MAX_MEM_WRITES 2

/* The reservation of a load-and-reserve. */
#define TW_RESV_KEPT 0 /* unchanged */
#define TW_RESV_MADE 1 /* made (resv_addr, resv_len) */
#define TW_RESV_LOST 2 /* lost (a store-conditional, or another store) */

/* Why the model stopped at an instruction that did not retire. */
#define TW_FAULT_NONE 0
#define TW_FAULT_ILLEGAL 1   /* not an instruction of the model, or an invalid form */
#define TW_FAULT_TRAP 2      /* a trap whose condition holds (not the final trap) */
#define TW_FAULT_STORAGE 3   /* a fetch or data access outside memory */
#define TW_FAULT_ALIGNMENT 4 /* a load-and-reserve or store-conditional out of alignment */

struct tw_reg_write {
    unsigned reg;        /* TW_REG_... */
    unsigned long value; /* the value written */
};

struct tw_mem_write {
    unsigned long addr;
    unsigned size;            /* 1 to 8 bytes */
    unsigned char bytes[8];   /* lowest address first */
};

/* One retired instruction.  The model's records list every register the
   instruction changed, GPR targets written with their old value too, CR
   as fields (TW_REG_CR0 + n); a core's record lists what its tracer knows. */
typedef struct tw_retire {
    unsigned long index; /* retired instructions before this one (0 for the first) */
    unsigned long addr;  /* the instruction's address */
    unsigned long word;  /* the instruction word */
    unsigned nregs;
    struct tw_reg_write regs[TW_MAX_REG_WRITES];
    unsigned nmem;
    struct tw_mem_write mem[TW_MAX_MEM_WRITES];
    int resv;            /* TW_RESV_... */
    unsigned long resv_addr, resv_len;
    int fault;           /* TW_FAULT_...: the instruction did not retire */
    unsigned long fault_addr; /* the data address of a storage or alignment fault */
    int end;             /* 1: the final trap of the test case (it does not retire) */
} tw_retire;

/* Results of tw_step and tw_check. */
#define TW_RETIRED 0  /* the instruction retired: record filled */
#define TW_END 1      /* the model is at the final trap (record: its address and word, end = 1) */
#define TW_FAULT 2    /* the model faults here (record: fault, fault_addr) */
#define TW_MISMATCH 3 /* tw_check: the core's record differs from the model's */
#define TW_ERROR -1   /* a NULL model or record */

/* Executes the next instruction of the model and fills *r (r may be NULL).
   At the final trap or a fault the model stays where it is. */
TW_API int tw_step(tw_model *m, tw_retire *r);

/* ---- Checking a core's records ---- */

/* What tw_check compares; by default everything.  A core whose tracer lists
   fewer fields leaves the others out (TW_CMP_ALL & ~TW_CMP_XER, say). */
#define TW_CMP_GPR 1
#define TW_CMP_CR 2
#define TW_CMP_XER 4
#define TW_CMP_LR 8
#define TW_CMP_CTR 16
#define TW_CMP_MEM 32
#define TW_CMP_RESV 64
#define TW_CMP_ALL 127
TW_API void tw_set_compare(tw_model *m, unsigned fields);

/* The field that differs. */
#define TW_DIFF_NONE 0
#define TW_DIFF_ADDR 1    /* another instruction address */
#define TW_DIFF_WORD 2    /* another instruction word */
#define TW_DIFF_REG 3     /* a register value (reg) */
#define TW_DIFF_MISSING 4 /* a register the model wrote that the core's record lacks (reg) */
#define TW_DIFF_MEM 5     /* memory bytes (addr, size) written differently or by one side only */
#define TW_DIFF_RESV 6    /* the reservation */
#define TW_DIFF_END 7     /* the core retired an instruction where the model is at its final trap */
#define TW_DIFF_FAULT 8   /* the core retired an instruction where the model faults */

typedef struct tw_mismatch {
    int field;                 /* TW_DIFF_... */
    unsigned reg;              /* TW_DIFF_REG, TW_DIFF_MISSING: TW_REG_... */
    unsigned long addr;        /* TW_DIFF_MEM: the first byte */
    unsigned size;             /* TW_DIFF_MEM: bytes */
    unsigned long core_value;  /* the core's value (memory: the bytes as a little-endian number) */
    unsigned long model_value; /* the model's */
    unsigned long index;       /* the retired-instruction index (0 for the first) */
    unsigned long insn_addr;   /* the model's instruction */
    unsigned long insn_word;
} tw_mismatch;

/* Steps the model one instruction and compares `core`, the record of the
   instruction the core retired, with the model's.  Returns TW_RETIRED when
   they agree, TW_MISMATCH when not (the first difference in *mm, mm may be
   NULL), TW_ERROR for a NULL model or record.  A register in the core's
   record must hold the model's value after the instruction; a register the
   model changed must be in the core's record (unless its field is not
   compared); memory writes must be the same bytes at the same addresses.
   The model steps past the instruction either way.  The one-line text of
   the last mismatch is tw_mismatch_text's. */
TW_API int tw_check(tw_model *m, const tw_retire *core, tw_mismatch *mm);

/* The text of the model's last mismatch: one line without its line end,
   naming the retired index, the instruction (address, word, disassembly),
   its inputs, the field, the core's value and the model's; "" when there
   was none.  Valid until the next call on the model. */
TW_API const char *tw_mismatch_text(const tw_model *m);

/* ---- The model's state ---- */

TW_API unsigned long tw_read_register(const tw_model *m, unsigned reg); /* TW_REG_... */
/* Copies `size` bytes of memory from `addr` into `out`: 0, or -1 when a
   byte lies outside the model's memory (then nothing is copied). */
TW_API int tw_read_memory(const tw_model *m, unsigned long addr, unsigned char *out, unsigned long size);
/* Instructions retired so far. */
TW_API unsigned long tw_retired(const tw_model *m);

/* ---- Records without structures (DPI-C, ctypes) ---- */

TW_API tw_retire *tw_retire_new(void);
TW_API void tw_retire_free(tw_retire *r);
/* Empties r and sets the instruction's address and word. */
TW_API void tw_retire_start(tw_retire *r, unsigned long addr, unsigned long word);
/* 0, or -1 when the record is full or the value out of range. */
TW_API int tw_retire_add_reg(tw_retire *r, unsigned reg, unsigned long value);
/* `value`'s low `size` bytes, lowest address first (little-endian). */
TW_API int tw_retire_add_mem(tw_retire *r, unsigned long addr, unsigned size, unsigned long value);
TW_API void tw_retire_set_resv(tw_retire *r, int resv, unsigned long addr, unsigned long len);

#ifdef __cplusplus
}
#endif

#endif /* TARNWHEEL_COSIM_H */
