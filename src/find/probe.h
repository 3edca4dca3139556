// Probe images: images that are no test case of a count, run on the
// processor under test after the search, for what the final registers of
// the test cases cannot show.
//
// A store that writes wrong bytes shows in no register until a later load
// reads them, so the search names that load.  The model knows which
// instructions last stored the bytes the load reads (find_store_behind);
// a probe image, the test case cut after such a store's template followed
// by loads of its bytes into registers, shows on the processor under test
// whether the store left them as the model does.
//
// A template of the wide draw is a group of words, named by its first.
// Probe images of count k with the group's words after word i made nops
// (the final checkpoint still after them, so that memory and every field
// are compared) name the first word after which the two differ.
#pragma once

#include <cstddef>
#include <cstdint>

#include "find/diverge.h"
#include "gen/generate.h"

class text_writer;

// Runs an image on the processor under test: `name` tells it apart from
// the images of the counts (a file name's part).  False when it cannot be
// run at all; out.note then says why.
using run_image_fn = bool (*)(void *ctx, const char *name, const image_t &img, outcome &out);

// Sets d.behind for a divergence that find_divergence found: when the
// instruction (of the wide draw: the group, bytes it has not stored
// itself) loads bytes, the stores before it that stored them last, each
// with the bytes it stored last, the latest first, those of a template's
// word only.
void find_store_behind(divergence &d);

// The probe's loads of the bytes of s (bytes_addr, bytes_len): each
// aligned doubleword that holds one of them, into r3, r4, r5 in turn
// (the address loaded into the register itself).
inline constexpr unsigned PROBE_FIRST_REG = 3;
inline constexpr size_t MAX_PROBE_WORDS = 3 * (LOAD_IMM_WORDS + 1);
uint32_t *put_probe_loads(uint32_t *p, const store_behind &s);

// Runs the probes of a divergence that the search found and confirmed:
// the store behind a load first (when its probe differs, the record
// becomes the store's template, d.probe says what the search had named),
// then in the wide draw the words of the group.  The answers a result
// rests on run once more, as confirm_divergence runs the counts': a store
// probe that differed must differ the same way, the probe of the word
// named must differ the same way and the one before it agree.  d.runs
// stays the search's; d.probe.runs counts the probes.  Returns diverged;
// unsteady when an answer did not hold (d.why is doubt::probe_changed);
// error when the processor under test cannot be run (d.tested.note says why).
find_status run_probes(divergence &d, run_image_fn run, void *ctx);

// The line of a probe that did not hold (doubt::probe_changed), for
// format_divergence.
void add_probe_doubt(text_writer &t, const divergence &d);

// The report's lines of what find_store_behind and the probes found, after
// the "differs:" lines (format_divergence): "stored:", "probe:", "word:".
void add_probe_lines(text_writer &t, const divergence &d, const char *tested);
// The "differs: mem[...]" line of a store a probe found: its bytes that
// the probe loaded, where the two differ.
void add_probed_bytes(text_writer &t, const divergence &d, const char *tested);
