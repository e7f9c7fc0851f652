#!/usr/bin/env bash
# The farm path on a real Slurm: a cluster of one node on the loopback
# address (farm/slurm/slurm.conf.in), started here with a munged of its own,
# runs the README's Slurm array job (farm/slurm/key.sh) over a sequence made
# from the sample, and the union of the tasks' outputs must be byte-identical
# to one local run. Then an array in which one task fails on purpose (a
# damaged plate): Slurm must report that task failed with the exit status
# dozkey gave, and that task alone, submitted again once the plate is
# mended, must complete the set.
#
# Installs Slurm and munge from Debian if missing, without starting their
# services (nothing here needs systemd); builds dozkey if needed. Every
# daemon it starts is stopped by its process id and every folder it makes
# removed, however it ends. Needs root (slurmd starts jobs as their user);
# re-runs itself with sudo otherwise. Prints the time of each step.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
if [ "$(id -u)" -ne 0 ]; then exec sudo bash "$repo/scripts/farm-check.sh" "$@"; fi

started_ns=$(date +%s%N)
step_ns=$started_ns
step_name=""
# Ends the step under way (printing its time) and starts the next.
step() {
  local now
  now=$(date +%s%N)
  if [ -n "$step_name" ]; then
    printf '== farm: %-58s %6.1f s\n' "$step_name" "$(((now - step_ns) / 1000000))e-3"
  fi
  step_name="$1"
  step_ns=$now
}
fail() {
  echo "farm-check: FAILED: $*" >&2
  exit 1
}

work=""
pids=()       # daemons started here, in the order started
jobs_made=()  # Slurm jobs submitted here
policy_made=""
cleanup() {
  local status=$?
  set +e
  if [ -n "$policy_made" ]; then rm -f /usr/sbin/policy-rc.d; fi
  if [ ${#jobs_made[@]} -gt 0 ] && [ -n "${SLURM_CONF:-}" ]; then
    scancel "${jobs_made[@]}" 2>/dev/null
  fi
  if [ "$status" -ne 0 ] && [ -n "$work" ]; then
    for log in "$work"/slurmctld.log "$work"/slurmd.log "$work"/munge/munged.log "$work"/logs/*; do
      [ -f "$log" ] && { echo "--- $log"; tail -n 15 "$log"; }
    done >&2
  fi
  # Stop the daemons, the last started first, each by its process id.
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if [ -n "$work" ]; then rm -rf "$work"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step "install slurmctld, slurmd, slurm-client, munge if missing"
packages=(slurmctld slurmd slurm-client munge)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  # Their package scripts would start the system's services; a policy-rc.d
  # that refuses keeps them stopped (invoke-rc.d and deb-systemd-invoke ask it).
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    policy_made=1
  fi
  bash scripts/setup.sh "${missing[@]}"
  if [ -n "$policy_made" ]; then rm -f /usr/sbin/policy-rc.d; policy_made=""; fi
fi

step "build dozkey (release)"
bash scripts/setup.sh
bash scripts/build.sh release dozkey >/dev/null
export PATH="$repo/$(bash scripts/build.sh release --dir)/bin:$PATH"

step "start munged and a one-node Slurm on 127.0.0.1"
work=$(mktemp -d /tmp/dozkey-farm.XXXXXX)
chmod 755 "$work"  # munged wants the folders above its socket open to all
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/logs"
head -c 1024 /dev/urandom >"$work/munge/munge.key"
chmod 600 "$work/munge/munge.key"
munged --foreground --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
  --seed-file="$work/munge/munged.seed" 2>>"$work/munge/munged.log" &
pids+=($!)

# Two free ports: nothing answers on them.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    (: <"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done
host=$(hostname -s)
sed -e "s|@HOST@|$host|g; s|@DIR@|$work|g; s|@CPUS@|$(nproc)|g" \
  -e "s|@CTLD_PORT@|$ctld_port|g; s|@SLURMD_PORT@|$slurmd_port|g; s|@MUNGE_SOCKET@|$work/munge/munge.socket|g" \
  farm/slurm/slurm.conf.in >"$work/slurm.conf"
export SLURM_CONF="$work/slurm.conf"
for _ in $(seq 50); do [ -S "$work/munge/munge.socket" ] && break; sleep 0.1; done
[ -S "$work/munge/munge.socket" ] || fail "munged did not start"
slurmctld -D -f "$SLURM_CONF" >>"$work/slurmctld.log" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" >>"$work/slurmd.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  [ "$(sinfo -h -o %T 2>/dev/null)" = "idle" ] && break
  sleep 0.1
done
[ "$(sinfo -h -o %T 2>/dev/null)" = "idle" ] || fail "the Slurm node did not come up"

step "make the shot: 12 plates from the sample, the README's preset"
frames=1001-1012
parts=4
shot="$work/shot"
mkdir -p "$shot"
sample=examples/lemur_greenscreen_composite_8bit.png
# Float EXR plates of the sample's own pixels: no colour keyed.
dozkey render "$sample" -o "$shot/plate.1001.exr" --param "Number of Colors=0" -q
for f in $(seq 1002 1012); do cp "$shot/plate.1001.exr" "$shot/plate.$f.exr"; done
dozkey render "$sample" --param "Color 1=@10,10,2" --param "Color Space=YUV" --param "Threshold=0.25" \
  --param "Edge Blur/Amount=5" --param "Edge Blur/Distance Type=Euclidean" --save-preset "$shot/green.json"

step "one local run, the reference"
dozkey render "$shot/plate.####.exr" -o "$work/local/plate.####.exr" --frames "$frames" \
  --preset "$shot/green.json" -q

# The same files, byte for byte, in the folder $1 as in the local run.
same_as_local() {
  [ "$(ls -A "$1")" = "$(ls -A "$work/local")" ] || fail "$1 holds $(ls -A "$1" | tr '\n' ' ')"
  for f in "$work"/local/*; do
    cmp -s "$f" "$1/$(basename "$f")" || fail "$1/$(basename "$f") differs from one local run"
  done
}
cpus=2
if [ "$(nproc)" -lt 2 ]; then cpus=1; fi
# Submits farm/slurm/key.sh for the shot $1 with the array $2 and waits for
# it; sets job (its id) and job_status (sbatch's status: the highest of the
# tasks').
submit() {
  set +e
  job=$(SHOT="$1" FRAMES="$frames" PARTS="$parts" sbatch --parsable --wait --array="$2" \
    --cpus-per-task="$cpus" --chdir="$work" --output="$work/logs/%A_%a.out" "$repo/farm/slurm/key.sh")
  job_status=$?
  set -e
  job=${job%%;*}
  [ -n "$job" ] || fail "sbatch submitted nothing"
  jobs_made+=("$job")
}
# "STATE EXITCODE" of task $2 of job $1, as the controller holds it.
task_state() {
  scontrol -o show job "$1_$2" | tr ' ' '\n' | grep -E '^(JobState|ExitCode)=' | cut -d= -f2 | tr '\n' ' ' |
    sed 's/ $//'
}

step "sbatch --array=1-$parts --wait farm/slurm/key.sh"
submit "$shot" "1-$parts"
[ "$job_status" -eq 0 ] || fail "the array job ended with status $job_status"
for t in $(seq "$parts"); do
  [ "$(task_state "$job" "$t")" = "COMPLETED 0:0" ] || fail "task $t: $(task_state "$job" "$t")"
done
same_as_local "$shot/keyed"
echo "farm-check: $parts tasks rendered $frames; the union is byte-identical to one local run"

step "an array with a damaged plate: one task fails"
broken="$work/shot-broken"
mkdir -p "$broken"
cp "$shot"/plate.*.exr "$shot/green.json" "$broken/"
# Frame 1008 lies in part 3 of 4 (frames 1007-1009).
bad_frame=1008
bad_task=3
head -c 2000 "$shot/plate.$bad_frame.exr" >"$broken/plate.$bad_frame.exr"
submit "$broken" "1-$parts"
[ "$job_status" -eq 3 ] || fail "sbatch --wait gave $job_status, not dozkey's 3 (unreadable input)"
for t in $(seq "$parts"); do
  want="COMPLETED 0:0"
  if [ "$t" = "$bad_task" ]; then want="FAILED 3:0"; fi
  [ "$(task_state "$job" "$t")" = "$want" ] || fail "task $t: $(task_state "$job" "$t"), not $want"
done
grep -q "frame $bad_frame: cannot read" "$work/logs/${job}_$bad_task.out" ||
  fail "task $bad_task's output does not name frame $bad_frame"
[ ! -e "$broken/keyed/plate.$bad_frame.exr" ] || fail "frame $bad_frame was written"
echo "farm-check: task $bad_task failed with dozkey's exit status 3, as Slurm reports it"

step "mend the plate, sbatch --array=$bad_task: the set completes"
cp "$shot/plate.$bad_frame.exr" "$broken/plate.$bad_frame.exr"
submit "$broken" "$bad_task"
[ "$job_status" -eq 0 ] || fail "the resubmitted task ended with status $job_status"
[ "$(task_state "$job" "$bad_task")" = "COMPLETED 0:0" ] || fail "task $bad_task: $(task_state "$job" "$bad_task")"
grep -q "2 skipped" "$work/logs/${job}_$bad_task.out" || fail "the resubmitted task rendered more than the missing frame"
same_as_local "$broken/keyed"
echo "farm-check: task $bad_task alone rendered frame $bad_frame; the set is byte-identical to one local run"

step ""
printf '== farm: all passed in %.1f s\n' "$((($(date +%s%N) - started_ns) / 1000000))e-3"
