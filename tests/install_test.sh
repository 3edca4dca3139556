#!/bin/bash
# The install: `cmake --install` of a build into a temporary DESTDIR puts
# the programs, the recipes and the manual pages in place, and the
# installed programs run from there with nothing of the source tree or the
# build on PATH; the recipes find the campaign program installed beside
# them.  Each manual page made from --help lists every option the program's
# --help lists, and names its --version.
#
# Usage: tests/install_test.sh BUILD_DIR
set -u
build=$1
tmp=$(mktemp -d /tmp/tarnwheel-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

DESTDIR=$tmp/root cmake --install "$build" --prefix /usr/local > "$tmp/log" 2>&1 ||
    fail "cmake --install failed: $(cat "$tmp/log")"
prefix=$tmp/root/usr/local
for f in bin/tarnwheel bin/tarnwheel-sim bin/tarnwheel-bisect bin/tarnwheel-campaign \
         bin/tarnwheel-campaign-parallel bin/tarnwheel-campaign-slurm \
         libexec/tarnwheel/campaign-shard.sbatch; do
    [ -x "$prefix/$f" ] || fail "$f is not installed"
done
for p in tarnwheel tarnwheel-sim tarnwheel-bisect tarnwheel-campaign; do
    page=$prefix/share/man/man1/$p.1
    [ -f "$page" ] || fail "no manual page $p.1"
    # groff reads it without a warning.
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "$p.1: $warnings"
done

# Only the installed programs and the system's own are on PATH.
export PATH=$prefix/bin:/usr/bin:/bin
mkdir "$tmp/work" && cd "$tmp/work" || fail "no work directory"
tarnwheel out 42 100 > /dev/null || fail "the installed tarnwheel failed in batch mode"
tarnwheel-sim out.bin | cmp - out.out || fail "the installed tarnwheel-sim does not reproduce out.out"
"$build/tarnwheel-campaign" --seeds 0:30 --insns 20 > built 2> /dev/null
tarnwheel-campaign --seeds 0:30 --insns 20 > installed 2> /dev/null || fail "the installed campaign failed"
cmp built installed || fail "the installed campaign writes other lines than the build's"
tarnwheel-bisect 5 100 -- tarnwheel-sim > bisect.out || fail "the installed bisect failed"
grep -q "agrees with the model" bisect.out || fail "the installed bisect: $(cat bisect.out)"

# The recipes answer --help, and find the campaign beside them (PATH has
# none without the installed bin).
for r in tarnwheel-campaign-parallel tarnwheel-campaign-slurm; do
    "$prefix/bin/$r" --help > help 2> err || fail "$r --help failed"
    [ -s help ] && [ ! -s err ] || fail "$r --help does not go to standard output"
done
if command -v parallel > /dev/null; then
    PATH=/usr/bin:/bin "$prefix/bin/tarnwheel-campaign-parallel" -k 2 -o merged -- --seeds 0:30 --insns 20 \
        2> err || fail "the installed parallel recipe failed: $(cat err)"
    cmp built merged || fail "the installed parallel recipe gave other lines"
fi

# Each generated page against its program's --help: every option of the
# help is in the page, and the page names the program's version.
for p in tarnwheel-sim tarnwheel-bisect tarnwheel-campaign; do
    page=$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$prefix/share/man/man1/$p.1")
    for o in $("$p" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -q -- "$o" <<< "$page" || fail "$p.1 lacks $o, which --help lists"
    done
    grep -qF -- "$("$p" --version)" <<< "$page" || fail "$p.1 names another version than $("$p" --version)"
done
# tarnwheel's page says how its arguments decide the mode.
grep -q "three arguments" "$prefix/share/man/man1/tarnwheel.1" || fail "tarnwheel.1 lacks the argument rule"
echo "PASSED: installed into a DESTDIR; the programs, the parallel recipe and the manual pages work from there"
