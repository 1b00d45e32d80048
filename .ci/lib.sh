# What .ci/run and its checks share: a line for each check that passes, the first that fails
# ending the run, and the background jobs, each with a log. $scratch is the run's folder.
# shellcheck shell=bash disable=SC2154 # set by the driver, .ci/run

passed=0
pass() { echo "ok: $*" && passed=$((passed + 1)); }
fail() { echo "FAILED: $*" >&2 && exit 1; }
# quiet NAME COMMAND...: runs COMMAND with its output in a log, shown if it fails.
quiet() {
  local name=$1 && shift
  "$@" >"$scratch/$name.log" 2>&1 || { cat "$scratch/$name.log" >&2 && fail "$name"; }
}
# start NAME COMMAND...: the same in the background, in a process group of its own that the
# cleanup ends whole; finish NAME waits for it.
start() {
  local name=$1 && shift
  setsid "$@" >"$scratch/$name.log" 2>&1 </dev/null &
  echo $! >"$scratch/$name.pid" && jobs="$jobs $!"
}
# grouped NAME COMMAND...: start, in a cgroup of the run's own where the machine's cgroups allow
# one, which the cleanup removes. favoured AFTER: once job AFTER has ended, that cgroup has 16
# times the CPU share of each other job. The run's longest chain ends in it, once nothing beside
# it, but in_group, runs a test whose bound of time a small share could reach. The check's two
# builds share the cgroup, and so its arm64 build under qemu keeps most of a core while the amd64
# one runs.
grouped() {
  local name=$1 cgroup=/sys/fs/cgroup/cpu/addizione-ci-$$ && shift
  ! mkdir "$cgroup" 2>/dev/null || group=$cgroup
  # shellcheck disable=SC2016 # expanded by the job's shell
  start "$name" sh -c '[ -z "$0" ] || echo "$$" >"$0/cgroup.procs"; exec "$@"' "$group" "$@"
}
favoured() {
  # shellcheck disable=SC2016 # expanded by the job's shell
  [ -z "$group" ] || start favoured sh -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done
    echo 16384 >"$0/cpu.shares"' "$group" "$(cat "$scratch/$1.pid")"
}
# in_group COMMAND...: COMMAND in that cgroup, for tests whose bound of time must not meet the
# small share of what runs beside it.
in_group() (
  [ -z "$group" ] || echo "$BASHPID" >"$group/cgroup.procs"
  "$@"
)
# ended NAME waits for it too and sets status to its exit status, which it keeps in
# $scratch/NAME.status for a later ended NAME.
ended() {
  if [ ! -e "$scratch/$1.status" ]; then
    status=0 && wait "$(cat "$scratch/$1.pid")" || status=$?
    echo "$status" >"$scratch/$1.status"
  fi
  status=$(cat "$scratch/$1.status")
}
finish() {
  ended "$1"
  [ "$status" -eq 0 ] || { cat "$scratch/$1.log" >&2 && fail "$1"; }
}

# run STEP: the check STEP. run +STEP runs it with its lines held back, so that it can work beside
# a slow one whose lines read before its own; run =STEP shows them there.
run() {
  case $1 in
    +*) "${1#+}" >"$scratch/${1#+}.lines" ;;
    =*) cat "$scratch/${1#=}.lines" ;;
    *) "$1" ;;
  esac
}
