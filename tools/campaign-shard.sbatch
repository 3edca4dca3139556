#!/bin/bash
# One shard of a campaign per task of a Slurm job array; submitted by
# tools/campaign-slurm, which also submits the merge job that waits for it.
#
#   sbatch --array=0-(K-1) tools/campaign-shard.sbatch PROGRAM DIR K CAMPAIGN_OPTIONS...
#
# Task I runs shard I/K with as many workers as the task has processors and
# writes DIR/shard-I; a task run again continues its file.  A --coverage F
# among the campaign options becomes --coverage DIR/shard-I.coverage (the
# merge job writes F).
#SBATCH --job-name=tarnwheel-shard
#SBATCH --cpus-per-task=1
set -eu
program=$1 dir=$2 shards=$3
shift 3
i=${SLURM_ARRAY_TASK_ID:?this script runs as a task of a job array}
args=() coverage=()
while [ $# -gt 0 ]; do
    case "$1" in
    --dut|--dut=*) args+=("$@"); break ;;
    --coverage) coverage=(--coverage "$dir/shard-$i.coverage"); shift 2; continue ;;
    --coverage=*) coverage=(--coverage "$dir/shard-$i.coverage"); shift; continue ;;
    esac
    args+=("$1")
    shift
done
status=0
# The task's options before the campaign's: a --dut among those takes every
# word after it as its COMMAND.
"$program" --shard "$i/$shards" --jobs "${SLURM_CPUS_PER_TASK:-1}" --out "$dir/shard-$i" \
    "${coverage[@]+"${coverage[@]}"}" "${args[@]+"${args[@]}"}" || status=$?
# Status 1 means the shard is complete and found differences.
[ "$status" -le 1 ] || exit "$status"
