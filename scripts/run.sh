#!/usr/bin/env bash
# Runs the services on one data folder, each under its own service host, in
# the terminal's process group: Ctrl-C (SIGINT) stops every host, and each
# host stops its program. Tarsks runs as the service QivSMS, Pavo as QivPAVO.
# When a host gives up (exit 1: its program cannot run, or another instance
# of it is active), the others are stopped and the script exits 1. `make run`
# starts it.
#
# usage: scripts/run.sh <folder of the programs>
#   TARSK_SERVICES  the programs to run, one host each (default "Tarsks")
#   TARSK_DATA      the data folder (default ./data)
set -u

bin=${1:?usage: scripts/run.sh <folder of the programs>}
services=${TARSK_SERVICES:-Tarsks}
export TARSK_DATA=${TARSK_DATA:-$PWD/data}
mkdir -p "$TARSK_DATA"

for program in $services; do
  if [[ ! -x "$bin/$program" ]]; then
    echo "run.sh: $bin/$program is not there (build it first)" >&2
    exit 2
  fi
done

hosts=()
gaveUp=0

stop_hosts() {
  for pid in "${hosts[@]}"; do kill "-$1" "$pid" 2>/dev/null; done
}
# The terminal sends SIGINT to the whole group, hosts included; passing it
# on as well covers a signal sent to this script alone.
trap 'stop_hosts INT' INT
trap 'stop_hosts TERM' TERM
trap 'stop_hosts HUP' HUP

# Each program the system installs as a service runs as that service, so
# the configuration program sees it running and installed.
service_of() {
  case "$1" in
    Tarsks) echo QivSMS ;;
    Pavo) echo QivPAVO ;;
  esac
}

for program in $services; do
  name=$(service_of "$program")
  "$bin/Tarsknt" ${name:+--service "$name"} "$bin/$program" &
  hosts+=($!)
done

# Until every host has ended. A host ends with 0 only once it was asked to
# stop; any other end means it gave up, and the others are stopped too.
while :; do
  unset ended
  wait -n -p ended
  code=$?
  if [[ -z "${ended:-}" ]]; then  # unset when no host ended
    ((code == 127)) && break  # no host left
    continue                  # the wait was cut short by a signal
  fi
  ((code == 0)) && continue
  if ((!gaveUp)); then
    echo "run.sh: a service host ended with $code; stopping the others" >&2
    gaveUp=1
    stop_hosts TERM
  fi
done
exit "$gaveUp"
