#!/bin/bash
# The GNU parallel recipe on this machine: K shards spread over the cores
# and merged must equal one run of the same campaign byte for byte, and a
# second run redoes only the shards that are not complete.
#
# A campaign with --dut (which takes the rest of the line as its COMMAND)
# must shard the same way: the recipe's options are not COMMAND's.  With
# --coverage, the merged coverage files equal the single run's.
#
# Usage: tests/parallel_test.sh CAMPAIGN_PROGRAM WRONG_SIM
# Exit status 77 (skipped) when GNU parallel is missing.
set -u
program=$1
wrong_sim=$2
tools=$(cd "$(dirname "$0")/../tools" && pwd)
command -v parallel >/dev/null 2>&1 ||
    { echo "SKIPPED: GNU parallel is missing: run tools/install-deps as root"; exit 77; }

tmp=$(mktemp -d /tmp/tarnwheel-parallel-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

campaign=(--seeds 7:700 --insns 300 --enable 'tw*')
"$program" "${campaign[@]}" --jobs 3 > "$tmp/whole" || fail "the single run failed"

"$tools/campaign-parallel" -p "$program" -k 5 -o "$tmp/out" -- "${campaign[@]}" ||
    fail "campaign-parallel failed"
cmp "$tmp/whole" "$tmp/out" || fail "the merged file differs from the single run"
for i in 0 1 2 3 4; do
    grep -q "^# shard $i/5\$" "$tmp/out.shards/shard-$i" || fail "shard $i was not run as shard $i/5"
done

# A lost shard and a torn one: the merge refuses, a second run redoes
# those two and keeps the others.
rm "$tmp/out.shards/shard-3"
truncate -s -30 "$tmp/out.shards/shard-1"
touch -d '2000-01-01' "$tmp/out.shards/shard-0"
"$program" --merge "$tmp"/out.shards/shard-{0,1,2,4} > /dev/null 2> "$tmp/err" && fail "a merge with a lost shard"
grep -q "incomplete" "$tmp/err" || fail "the merge did not name the torn shard: $(cat "$tmp/err")"
"$tools/campaign-parallel" -p "$program" -k 5 -o "$tmp/out" -- "${campaign[@]}" ||
    fail "the second campaign-parallel failed"
cmp "$tmp/whole" "$tmp/out" || fail "the merged file differs after the second run"
[ "$(stat -c %Y "$tmp/out.shards/shard-0")" = "$(date -d 2000-01-01 +%s)" ] ||
    fail "a complete shard was run again"

# A processor under test that differs at every subf: the shards' lines
# carry its marks, and the merge exits 1 as the single run does.
dut=(--seeds 3:40 --insns 100 --dut "$wrong_sim" wrong)
"$program" --jobs 2 "${dut[@]}" > "$tmp/dut-whole"
[ $? -eq 1 ] || fail "the single --dut run did not find differences"
grep -q '# differs: dut ' "$tmp/dut-whole" || fail "the single --dut run marked no seed"
"$tools/campaign-parallel" -p "$program" -k 3 -o "$tmp/dut-out" -- --junit "$tmp/dut.xml" "${dut[@]}"
status=$?
[ $status -eq 1 ] || fail "campaign-parallel with --dut exited $status, not 1"
cmp "$tmp/dut-whole" "$tmp/dut-out" || fail "the merged --dut file differs from the single run"
# The JUnit report is the merge's: of the merged file, not of a shard.
python3 - "$tmp/dut.xml" "$(grep -c ' # differs: ' "$tmp/dut-out")" <<'PY' || fail "the JUnit report is not the merge's"
import sys, xml.etree.ElementTree as ET
suite = ET.parse(sys.argv[1]).getroot().find("testsuite")
props = {p.get("name"): p.get("value") for p in suite.find("properties")}
sys.exit(not (props["shard"] == "0/1" and props["tests"] == "40"
              and suite.get("failures") == sys.argv[2] != "0"))
PY

# With --coverage F among the campaign options, each shard records its own
# and the merge writes F, F.html and F.counts as the single run does; a
# shard whose coverage is lost is run again.
cov=(--seeds 7:60 --insns 300 --generator wide)
"$program" "${cov[@]}" --jobs 2 --coverage "$tmp/cov-whole" > "$tmp/cov-whole.res" 2> /dev/null ||
    fail "the single --coverage run failed"
"$tools/campaign-parallel" -p "$program" -k 3 -o "$tmp/cov-out" -- "${cov[@]}" --coverage "$tmp/cov" 2> /dev/null ||
    fail "campaign-parallel with --coverage failed"
cmp "$tmp/cov-whole.res" "$tmp/cov-out" || fail "the merged --coverage results differ from the single run"
for s in "" .html .counts; do
    cmp "$tmp/cov-whole$s" "$tmp/cov$s" || fail "the merged coverage file$s differs from the single run's"
done
rm "$tmp/cov-out.shards/shard-1.coverage.counts" "$tmp/cov" "$tmp/cov.html" "$tmp/cov.counts"
"$tools/campaign-parallel" -p "$program" -k 3 -o "$tmp/cov-out" -- "${cov[@]}" --coverage="$tmp/cov" 2> /dev/null ||
    fail "the second campaign-parallel with --coverage failed"
cmp "$tmp/cov-whole.counts" "$tmp/cov.counts" || fail "the merged coverage differs after the second run"
"$tools/campaign-parallel" -p "$program" -k 3 -o "$tmp/cov-out" --sshlogin : -- "${cov[@]}" --coverage "$tmp/cov" \
    2> "$tmp/err" && fail "--coverage with --sshlogin was taken"
grep -q "needs every shard on this machine" "$tmp/err" || fail "--coverage with --sshlogin: $(cat "$tmp/err")"
echo "PASSED: 5 shards under GNU parallel gave the single run's $(wc -l < "$tmp/out") lines, 3 with --dut its $(wc -l < "$tmp/dut-out"), 3 with --coverage its coverage files"
