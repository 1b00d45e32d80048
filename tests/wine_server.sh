#!/bin/sh
# The one Wine server of a test run, for the prefix $WINEPREFIX.
#     sh tests/wine_server.sh start WINESERVER COMMAND...
# ends a server that an earlier run left, starts a new one with no pipe attached (the server and the
# services that its first client starts inherit the streams of whoever started them, and CTest, or
# a test reading the program's output, would wait for them to end), waits until it listens, and
# runs COMMAND. A watcher ends the server once the process that runs the tests is gone, however
# that ends: a run stopped by Ctrl-C leaves no Wine behind.
#     sh tests/wine_server.sh stop WINESERVER
# ends the server with all its clients, whose services outlive a server that is merely killed,
# waits until every process of the prefix is gone, and removes the folder that Debian's Wine makes
# for the server in /tmp and leaves there.
action=$1 wineserver=$2
shift 2
# Wine's folder for the server: /tmp/.wine-UID/server-DEVICE-INODE of the prefix, or in Debian's
# Wine /tmp/wine-XXXXXX/server-DEVICE-INODE.
folders() {
  server=$(printf 'server-%x-%x' "0x$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  for folder in /tmp/wine-*/"$server" "/tmp/.wine-$(id -u)/$server"; do
    if [ -d "$folder" ]; then echo "$folder"; fi
  done
}

stop() {
  [ -d "$WINEPREFIX" ] || return 0
  pids=$(grep -l -s -z -x -F "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ | cut -d/ -f3)
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w
  # Killed services stay until whoever inherited them reaps them, a few seconds.
  for _ in $(seq 300); do
    alive=""
    for pid in $pids; do
      if [ "$pid" != $$ ] && [ "$pid" != "$PPID" ] && [ -e "/proc/$pid" ]; then alive=$pid; fi
    done
    if [ -z "$alive" ]; then break; fi
    sleep 0.1
  done
  for folder in $(folders); do rm -rf "$folder" && rmdir "${folder%/*}" 2>/dev/null; done
  return 0
}

if [ "$action" = stop ]; then
  stop
  exit 0
fi
exec </dev/null >/dev/null 2>&1
mkdir -p "$WINEPREFIX"
stop
setsid sh -c '"$0" -f -p & server=$!
  while kill -0 "$1" && kill -0 "$server"; do sleep 1; done 2>/dev/null
  if kill -0 "$server" 2>/dev/null; then sh "$2" stop "$0"; fi' "$wineserver" "$PPID" "$0" &
# The program may start only once the server listens: else it starts a server of its own, which
# ends when the program does and leaves the suite's next runs to start others.
for _ in $(seq 300); do
  for folder in $(folders); do
    if [ -S "$folder/socket" ]; then exec "$@"; fi
  done
  sleep 0.1
done
exec "$@"
