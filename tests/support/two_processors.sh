#!/usr/bin/env bash
# Runs a command on the first two processors this process may use, as on a machine of two cores
# (on one allowed processor, on that one). The allowed set may not start at 0 in a container.
set -euo pipefail
allowed=$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)
chosen=()
IFS=, read -ra pieces <<<"$allowed"
for piece in "${pieces[@]}"; do
  first=${piece%-*} last=${piece#*-}
  for ((cpu = first; cpu <= last && ${#chosen[@]} < 2; cpu++)); do chosen+=("$cpu"); done
  [[ ${#chosen[@]} -ge 2 ]] && break
done
exec taskset -c "$(IFS=,; echo "${chosen[*]}")" "$@"
