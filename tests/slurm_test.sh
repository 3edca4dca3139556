#!/bin/bash
# The Slurm recipe on a real single-node cluster that this test starts:
# munged, slurmctld and slurmd on a generated slurm.conf, with every state,
# spool, pid and log file in a temporary directory.  The merged file must
# equal one run of the same campaign byte for byte; so must a campaign with
# --dut (which takes the rest of the line as its COMMAND) and --locate, and
# its reports.  The daemons are stopped by their pids at the end.
#
# Usage: tests/slurm_test.sh CAMPAIGN_PROGRAM WRONG_SIM
# Exit status 77 (skipped) when not root or the packages are missing.
set -u
program=$1
wrong_sim=$2
tools=$(cd "$(dirname "$0")/../tools" && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "the Slurm test needs root (tools/install-deps installs slurm-wlm and munge)"
for c in munged slurmctld slurmd sbatch squeue sinfo; do
    command -v "$c" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin
    command -v "$c" >/dev/null 2>&1 || skip "$c is missing: run tools/install-deps as root"
done

tmp=$(mktemp -d /tmp/tarnwheel-slurm-XXXXXX)
chmod 755 "$tmp"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    for f in "$tmp"/*.log "$tmp"/out.shards/*.log; do
        [ -f "$f" ] && { echo "--- $f"; tail -n 20 "$f"; }
    done
    exit 1
}

# munge: its own key, socket and files.
dd if=/dev/urandom of="$tmp/munge.key" bs=1024 count=1 status=none
chmod 400 "$tmp/munge.key"
mkdir -m 755 "$tmp/munge"
munged --force --foreground --key-file="$tmp/munge.key" --socket="$tmp/munge/sock" \
    --pid-file="$tmp/munge/pid" --seed-file="$tmp/munge/seed" > "$tmp/munged.log" 2>&1 &
pids+=($!)

# Two free ports.
ports=$(python3 -c 'import socket
s=[socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1",0))
print(*[x.getsockname()[1] for x in s])')
read -r ctld_port slurmd_port <<<"$ports"

node=$(hostname)
mkdir -p "$tmp/state" "$tmp/spool"
export SLURM_CONF=$tmp/slurm.conf
cat > "$SLURM_CONF" <<CONF
ClusterName=tarnwheel-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$tmp/munge/sock
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF

for _ in $(seq 50); do [ -S "$tmp/munge/sock" ] && break; sleep 0.1; done
[ -S "$tmp/munge/sock" ] || fail "munged did not start"
slurmctld -D -i -f "$SLURM_CONF" > "$tmp/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$node" > "$tmp/slurmd.out" 2>&1 &
pids+=($!)
state=""
for _ in $(seq 300); do
    state=$(sinfo -h -N -o %T 2>/dev/null | head -n 1)
    [ "$state" = idle ] && break
    sleep 0.1
done
[ "$state" = idle ] || fail "the node did not come up (state '$state')"

campaign=(--seeds 50:400 --insns 500 --enable 'tw*')
"$program" "${campaign[@]}" --jobs 4 > "$tmp/whole" || fail "the single run failed"

# Submits the campaign "$@" as 3 tasks into OUT and waits for its jobs.
run_recipe() {
    local out=$1 ids array merge
    shift
    ids=$("$tools/campaign-slurm" -p "$program" -k 3 -c 2 -o "$out" -- "$@") ||
        fail "campaign-slurm did not submit"
    read -r array merge <<<"$ids"
    [ -n "$array" ] && [ -n "$merge" ] || fail "no job ids: '$ids'"
    for _ in $(seq 1200); do
        [ -z "$(squeue -h -j "$array,$merge" 2>/dev/null)" ] && break
        sleep 0.1
    done
    [ -z "$(squeue -h -j "$array,$merge" 2>/dev/null)" ] || fail "the jobs did not end"
    [ -f "$out" ] || fail "no merged file $out"
    for i in 0 1 2; do
        grep -q "^# shard $i/3\$" "$out.shards/shard-$i" || fail "shard $i was not run as shard $i/3"
    done
}

run_recipe "$tmp/out" "${campaign[@]}"
cmp "$tmp/whole" "$tmp/out" || fail "the merged file differs from the single run"

# A processor under test that differs at every subf, located: the lines and
# the reports of the single run.
# Its JSON report (given before the campaign's other options) comes from
# the merge job: it describes the merged file, not a shard.
dut=(--seeds 20:30 --insns 100 --json "$tmp/dut.json" --locate --dut "$wrong_sim" wrong)
"$program" --jobs 4 --out "$tmp/dut-whole" "${dut[@]}"
[ $? -eq 1 ] || fail "the single --dut run did not find differences"
[ -s "$tmp/dut-whole.diverged" ] || fail "the single --dut run located nothing"
run_recipe "$tmp/dut-out" "${dut[@]}"
cmp "$tmp/dut-whole" "$tmp/dut-out" || fail "the merged --dut file differs from the single run"
cmp "$tmp/dut-whole.diverged" "$tmp/dut-out.diverged" ||
    fail "the merged reports differ from the single run's"
python3 - "$tmp/dut.json" "$(grep -c ' # differs: ' "$tmp/dut-out")" <<'PY' || fail "the JSON report is not the merge's"
import json, sys
j = json.load(open(sys.argv[1]))
sys.exit(not (j["shard"] == {"index": 0, "count": 1} and j["totals"]["tests"] == 30
              and len(j["differing"]) == int(sys.argv[2]) > 0 and all(d["report"] for d in j["differing"])))
PY

# With --coverage F, the merge job writes the single run's coverage files.
cov=(--seeds 9:40 --insns 300 --generator wide)
"$program" --jobs 4 --out "$tmp/cov-whole.res" --coverage "$tmp/cov-whole" "${cov[@]}" 2> /dev/null ||
    fail "the single --coverage run failed"
run_recipe "$tmp/cov-out" "${cov[@]}" --coverage "$tmp/cov"
cmp "$tmp/cov-whole.res" "$tmp/cov-out" || fail "the merged --coverage file differs from the single run"
for s in "" .html .counts; do
    cmp "$tmp/cov-whole$s" "$tmp/cov$s" || fail "the merged coverage file$s differs from the single run's"
done
echo "PASSED: 3 array tasks and a merge job gave the single run's $(wc -l < "$tmp/out") lines, with --dut --locate its $(wc -l < "$tmp/dut-out") lines and reports, with --coverage its coverage files"
