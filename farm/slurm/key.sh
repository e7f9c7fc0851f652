#!/bin/bash
#SBATCH --job-name=key-shot42
#SBATCH --array=1-10
#SBATCH --cpus-per-task=2
# Task I of the array keys the I-th tenth of the shot's frames. Submitted
# again, alone (sbatch --array=7 key.sh), a task renders only what is missing.
shot="${SHOT:-/shots/42}"
dozkey render "$shot/plate.####.exr" -o "$shot/keyed/plate.####.exr" \
  --frames "${FRAMES:-1001-1240}" --chunk "${SLURM_ARRAY_TASK_ID}/${PARTS:-10}" \
  --preset "$shot/green.json" --threads "${SLURM_CPUS_PER_TASK}" --skip-existing
