#!/bin/bash
# Microwatt (VHDL, under GHDL) as a real processor under test, through
# tools/dut-microwatt: core_tb built from the snapshot, a short campaign on
# the pool a Microwatt user runs clean (every seed must agree), a known
# departure located by bisection, and the adapter's stops: the final trap,
# a trap elsewhere, an instruction Microwatt lacks, the cycle limit.
#
# Usage: tests/microwatt_test.sh MODEL_BUILD_DIR CORE_TB_BUILD_DIR
# The snapshot: $MICROWATT_SRC, else ../shared/microwatt beside the project.
# Exit status 77 (skipped) without GHDL, Python 3 or the snapshot.
set -u
model=$(cd "$1" && pwd)
build=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
adapter=$here/tools/dut-microwatt
src=${MICROWATT_SRC:-$here/../shared/microwatt}

command -v ghdl >/dev/null 2>&1 ||
    { echo "SKIPPED: GHDL is missing: run tools/install-deps as root (ghdl-llvm)"; exit 77; }
command -v python3 >/dev/null 2>&1 ||
    { echo "SKIPPED: Python 3 is missing: run tools/install-deps as root"; exit 77; }
[ -e "$src" ] || { echo "SKIPPED: no Microwatt snapshot at $src (set MICROWATT_SRC)"; exit 77; }

tmp=$(mktemp -d /tmp/tarnwheel-microwatt-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# The adapter's own scratch directories go here too.
export TMPDIR=$tmp
fail() { echo "FAILED: $*"; exit 1; }

"$adapter" --build "$src" "$build" > "$tmp/built" || fail "core_tb did not build"
export MICROWATT_DIR=$build/microwatt

# The pool without the instructions Microwatt departs on (README, "Testing
# your core"): every seed agrees.
clean=(--disable mfocrf --disable mtocrf --disable mtxer)
"$model/tarnwheel-campaign" --seeds 1:8 --insns 100 --jobs 2 "${clean[@]}" --out "$tmp/clean.txt" \
    --dut "$adapter" > "$tmp/clean.log" 2>&1 ||
    fail "the campaign on the clean pool: $(cat "$tmp/clean.log"; grep differs "$tmp/clean.txt")"
[ "$(grep -vc '^#' "$tmp/clean.txt")" = 8 ] || fail "the campaign did not run every seed"

# The portable profile is clean on Microwatt with nothing disabled, in both
# draws (README): it leaves out mfocrf, mtocrf, mtxer and ls_resv, and puts
# the classic draw's store-conditionals at the reservation. Classic seed 148
# holds one that stores; wide seeds 1 to 3 differ at ls_resv in the default
# profile.
for draw in "classic 145:6" "wide 1:4"; do
    set -- $draw
    "$model/tarnwheel-campaign" --seeds "$2" --insns 100 --generator "$1" --profile portable --jobs 2 \
        --out "$tmp/portable-$1.txt" --dut "$adapter" > "$tmp/portable.log" 2>&1 ||
        fail "the $1 campaign of the portable profile: $(cat "$tmp/portable.log"; grep differs "$tmp/portable-$1.txt")"
    [ "$(grep -vc '^#' "$tmp/portable-$1.txt")" = "${2#*:}" ] || fail "the $1 campaign did not run every seed"
done

# A known departure: mfocrf with more than one bit of FXM, which Microwatt
# answers with one field of the CR (POWER9 with all of it).
(cd "$tmp" && "$model/tarnwheel-bisect" 42 100 -- "$adapter") > "$tmp/bisect" 2>&1
[ $? = 1 ] || fail "bisect did not find the departure: $(cat "$tmp/bisect")"
grep -q '^divergence: seed 42, count 100, template 4 ' "$tmp/bisect" &&
    grep -q '^template: 0000000000010330 7e3dc026 mfocrf ' "$tmp/bisect" &&
    grep -q '^differs: r17 dut=0000000000000000 model=0000000004000000 ' "$tmp/bisect" ||
    fail "bisect named another point: $(cat "$tmp/bisect")"

# The same departure in one run, from the simulator's log: the commit log
# follows the model's path instruction for instruction (the final trap,
# which does not complete, left out) and shows mfocrf's wrong r17.
(cd "$tmp" && "$model/tarnwheel" d42 42 100 > /dev/null) || fail "batch mode did not write seed 42"
"$adapter" --commit-log "$tmp/d42.log" "$tmp/d42.bin" > /dev/null || fail "seed 42 did not run to its end"
"$model/tarnwheel-sim" --trace "$tmp/d42.bin" | sed -n 's/^\([0-9a-f]\{16\}\) .*/\1/p' | sed '$d' > "$tmp/d42.path"
cut -d' ' -f1 "$tmp/d42.log" | cmp - "$tmp/d42.path" > /dev/null ||
    fail "the commit log's addresses are not the model's path"
grep -qx '0000000000010330 7e3dc026 > r17=0000000000000000' "$tmp/d42.log" ||
    fail "the commit log does not show mfocrf's r17: $(grep -m1 '^0000000000010330 ' "$tmp/d42.log")"
if [ -x "$model/tarnwheel-tracecheck" ]; then
    "$model/tarnwheel-tracecheck" --ignore mem --ignore resv 42 100 "$tmp/d42.log" > "$tmp/check"
    [ $? = 1 ] && grep -q '^divergence: seed 42, count 100, template 4 ' "$tmp/check" ||
        fail "tarnwheel-tracecheck did not name template 4: $(cat "$tmp/check")"
fi

# The stops, on copies of one image: its final trap (the registers, as
# tarnwheel-sim prints them for the same image where the two agree), a
# trap elsewhere, an instruction Microwatt lacks, a loop past the cycles.
# Seed 1 of 100 templates agrees, in the pool at start.
(cd "$tmp" && "$model/tarnwheel" img 1 100 > /dev/null) || fail "batch mode did not write the image"
"$adapter" "$tmp/img.bin" > "$tmp/img.dut" || fail "the image did not run to its end"
cmp "$tmp/img.dut" "$tmp/img.out" || fail "the registers differ from FILE.out"
patch_word() { # IMAGE ADDRESS WORD (hexadecimal) -> IMAGE.ADDRESS
    cp "$1" "$1.$2"
    printf "$(printf '\\x%s\\x%s\\x%s\\x%s' "${3:6:2}" "${3:4:2}" "${3:2:2}" "${3:0:2}")" |
        dd of="$1.$2" bs=1 seek=$((0x$2)) conv=notrunc status=none
}
check_stop() { # WHAT STATUS MESSAGE ARGS...
    local what=$1 want=$2 message=$3; shift 3
    "$adapter" "$@" > "$tmp/out" 2> "$tmp/err"
    local got=$?
    [ "$got" = "$want" ] || fail "$what: status $got, not $want: $(cat "$tmp/err")"
    grep -qF "$message" "$tmp/err" || fail "$what: $(cat "$tmp/err")"
    [ ! -s "$tmp/out" ] || fail "$what: registers printed"
}
patch_word "$tmp/img.bin" 10004 7fe00008
check_stop "a trap before the end" 3 \
    "program interrupt (trap) (vector 700) at 0000000000010004 (word 7fe00008)" "$tmp/img.bin.10004"
patch_word "$tmp/img.bin" 10008 04000000
check_stop "a word Microwatt lacks" 3 \
    "hypervisor emulation assistance interrupt (vector e40) at 0000000000010008 (word 04000000)" \
    "$tmp/img.bin.10008"
patch_word "$tmp/img.bin" 1000c 48000000
check_stop "a branch to itself" 4 "no end after 3000 cycles" --max-cycles 3000 "$tmp/img.bin.1000c"
check_stop "not an image" 2 "not a memory image: shorter than 131072 bytes" "$tmp/img.out"
"$adapter" "$tmp/img.bin" > /dev/full 2> "$tmp/err"
[ $? = 5 ] && grep -q "cannot write standard output" "$tmp/err" ||
    fail "a full standard output: $(cat "$tmp/err")"
[ -z "$(ls "$tmp" | grep '^dut-microwatt')" ] || fail "the adapter left its scratch directories"
echo "PASSED: $(cat "$tmp/built")"
