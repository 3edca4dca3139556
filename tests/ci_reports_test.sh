#!/bin/bash
# The CI reports of tarnwheel-campaign (--junit, --json) and
# tarnwheel-bisect (--junit), read back with real parsers: xmllint against
# the JUnit schema (tests/junit.xsd) and Python's XML and JSON parsers,
# checked against the results file and its reports.
#
# Usage: tests/ci_reports_test.sh CAMPAIGN BISECT SIM WRONG_SIM
set -u
campaign=$1
bisect=$2
sim=$3
wrong_sim=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v python3 >/dev/null 2>&1 || { echo "SKIPPED: python3 is missing"; exit 77; }
command -v xmllint >/dev/null 2>&1 || { echo "SKIPPED: xmllint is missing (libxml2-utils)"; exit 77; }

tmp=$(mktemp -d /tmp/tarnwheel-ci-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
valid() { xmllint --noout --schema "$here/junit.xsd" "$1" 2> "$tmp/xmllint" ||
          fail "$1 is not valid JUnit XML: $(cat "$tmp/xmllint")"; }

# Checks a campaign's JUnit and JSON reports against its results file
# (and its reports file, when there is one).
check() { # RESULTS JUNIT JSON [DIVERGED]
    python3 - "$@" <<'PY' || fail "the reports of $1 do not match it"
import json, sys, xml.etree.ElementTree as ET
results, junit, js = sys.argv[1:4]
diverged = sys.argv[4] if len(sys.argv) > 4 else None
lines = open(results).read().split("\n")
header = {l[2:].split(" ", 1)[0]: l[2:].split(" ", 1)[1] for l in lines if l.startswith("# ") and " " in l[2:]}
totals = header["totals"].split()
tests, faults, differences = int(totals[1]), int(totals[5]), int(totals[7])
marked = [l for l in lines if " # differs: " in l]
reports = {}
if diverged:
    text = open(diverged).read()
    while text:
        head, text = text.split("\n", 1)
        seed, size = head.split()[2], int(head.split("(")[1].split()[0])
        reports[int(seed)], text = text[:size], text[size:]
def expect(what, got, want):
    if got != want:
        sys.exit(f"{what}: {got!r}, not {want!r}")
root = ET.parse(junit).getroot()
expect("root", root.tag, "testsuites")
suite = root.find("testsuite")
props = {p.get("name"): p.get("value") for p in suite.find("properties")}
expect("tests property", props["tests"], str(tests))
expect("faults property", props["faults"], str(faults))
expect("differences property", props["differences"], str(differences))
expect("insns property", props["insns"], header["insns"])
expect("seeds property", props["seeds"], header["seeds"])
expect("version property", props["version"], header["version"])
if "--junit" not in props["command"]:
    sys.exit("no command property: " + props["command"])
cases = suite.findall("testcase")
expect("test cases", len(cases), len(marked) + 1)
expect("tests", suite.get("tests"), str(len(marked) + 1))
expect("failures", suite.get("failures"), str(len(marked)))
for case, line in zip(cases, marked):
    seed = int(line.split()[0])
    expect("case name", case.get("name"), f"seed {seed}")
    failure = case.find("failure")
    expect("failure message", failure.get("message"), line)
    expect("failure text", failure.text, reports.get(seed, line + "\n"))
expect("the passing case", cases[-1].find("failure"), None)
expect("the passing case's name", cases[-1].get("name"), f"{tests - len(marked)} seeds that agree")
j = json.load(open(js))
expect("json totals", j["totals"], {"tests": tests, "templates": tests * int(header["insns"]),
                                    "faults": faults, "differences": differences})
expect("json insns", j["insns"], int(header["insns"]))
first, count = header["seeds"].split(":")
expect("json seeds", j["seeds"], {"first": int(first), "count": int(count)})
expect("json version", j["version"], header["version"])
expect("json compare", j["compare"], header.get("compare"))
pool = header["pool"].split()
expect("json pool", (j["pool"]["count"], j["pool"]["hash"], j["pool"]["names"]),
       (int(pool[0]), pool[1], pool[2:]))
expect("json differing", [(d["seed"], d["line"], d["report"]) for d in j["differing"]],
       [(int(l.split()[0]), l, reports.get(int(l.split()[0]))) for l in marked])
PY
}

# A processor under test that differs at every subf, with --locate.
dut=(--seeds 3:20 --insns 100 --jobs 2 --dut "$wrong_sim" wrong)
"$campaign" --out "$tmp/r" --locate --junit "$tmp/r.xml" --json "$tmp/r.json" "${dut[@]}" 2> "$tmp/err"
[ $? -eq 1 ] || fail "the --dut campaign did not find differences: $(cat "$tmp/err")"
grep -q ' # differs: ' "$tmp/r" || fail "no seed differed"
valid "$tmp/r.xml"
check "$tmp/r" "$tmp/r.xml" "$tmp/r.json" "$tmp/r.diverged"

# The same file, complete, run again: the reports come from the file.
"$campaign" --out "$tmp/r" --locate --junit "$tmp/again.xml" --json "$tmp/again.json" "${dut[@]}" 2> /dev/null
[ $? -eq 1 ] || fail "the complete file's run did not exit 1"
valid "$tmp/again.xml"
check "$tmp/r" "$tmp/again.xml" "$tmp/again.json" "$tmp/r.diverged"

# Into the standard output, without --locate: the lines are the reports.
"$campaign" --junit "$tmp/s.xml" --json "$tmp/s.json" "${dut[@]}" > "$tmp/s" 2> /dev/null
[ $? -eq 1 ] || fail "the campaign into the standard output did not exit 1"
valid "$tmp/s.xml"
check "$tmp/s" "$tmp/s.xml" "$tmp/s.json"

# The merge of shards: the reports describe the merged file, and its
# merged reports.
for i in 0 1; do
    "$campaign" --shard $i/2 --out "$tmp/shard-$i" --locate "${dut[@]}" 2> /dev/null
    [ $? -eq 1 ] || fail "shard $i did not find differences"
done
"$campaign" --merge "$tmp/shard-0" "$tmp/shard-1" --out "$tmp/m" --junit "$tmp/m.xml" --json "$tmp/m.json"
[ $? -eq 1 ] || fail "the merge did not exit 1"
cmp "$tmp/m" "$tmp/r" || fail "the merged file is not the single run's"
valid "$tmp/m.xml"
check "$tmp/m" "$tmp/m.xml" "$tmp/m.json" "$tmp/m.diverged"
"$campaign" --merge "$tmp/shard-0" "$tmp/shard-1" --junit "$tmp/n.xml" > /dev/null 2> "$tmp/err"
[ $? -eq 2 ] || fail "a merge into the standard output took --junit"

# Nothing differs; the coverage summary is in both.
"$campaign" --seeds 0:20 --insns 50 --coverage "$tmp/cov" --junit "$tmp/c.xml" --json "$tmp/c.json" \
    --out "$tmp/c" 2> "$tmp/err" || fail "the coverage campaign failed: $(cat "$tmp/err")"
valid "$tmp/c.xml"
check "$tmp/c" "$tmp/c.xml" "$tmp/c.json"
summary=$(head -n 1 "$tmp/cov")
python3 - "$tmp/c.json" "$summary" <<'PY' || fail "the JSON has not the coverage summary"
import json, sys
sys.exit(json.load(open(sys.argv[1]))["coverage"] != sys.argv[2])
PY

# A report file that cannot be written stops the run before any seed.
"$campaign" --seeds 0:5 --insns 5 --junit "$tmp/no/such/dir/j.xml" > /dev/null 2> "$tmp/err"
[ $? -eq 3 ] || fail "an unwritable --junit FILE was not refused with status 3"

# tarnwheel-bisect: a divergence is a failure whose text is the report, an
# agreeing processor a passing case.
"$bisect" --junit "$tmp/b.xml" 1 100 -- "$wrong_sim" wrong > "$tmp/b.out" 2> "$tmp/err"
[ $? -eq 1 ] || fail "bisect found nothing: $(cat "$tmp/err")"
valid "$tmp/b.xml"
"$bisect" --junit "$tmp/ok.xml" 3 100 -- "$sim" > /dev/null 2> "$tmp/err" || fail "bisect of the model failed"
valid "$tmp/ok.xml"
python3 - "$tmp/b.xml" "$tmp/b.out" "$tmp/ok.xml" <<'PY' || fail "bisect's JUnit does not match its report"
import sys, xml.etree.ElementTree as ET
found, report, ok = sys.argv[1:4]
suite = ET.parse(found).getroot().find("testsuite")
cases = suite.findall("testcase")
assert len(cases) == 1 and cases[0].get("name") == "seed 1 count 100", cases
failure = cases[0].find("failure")
assert failure is not None and failure.get("type") == "divergence"
assert failure.text == open(report).read(), failure.text
props = {p.get("name"): p.get("value") for p in suite.find("properties")}
assert props["seed"] == "1" and props["insns"] == "100", props
cases = ET.parse(ok).getroot().find("testsuite").findall("testcase")
assert len(cases) == 1 and len(list(cases[0])) == 0, "the agreeing run is not one passing case"
PY
echo "PASSED: the campaign's JUnit and JSON and bisect's JUnit parse and match the results"
