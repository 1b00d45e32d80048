#!/bin/sh
# Ends the Wine server of $WINEPREFIX with all its clients, whose services outlive a server that is
# merely killed, and removes the folder that Debian's Wine makes for it in /tmp
# (wine-XXXXXX/server-DEVICE-INODE of the prefix) and leaves there.
#     sh tests/wine_stop.sh WINESERVER
"$1" -k 2>/dev/null
"$1" -w
[ -d "$WINEPREFIX" ] || exit 0
server=$(printf 'server-%x-%x' "0x$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
for dir in /tmp/wine-*/"$server"; do
  if [ -d "$dir" ]; then rm -rf "$dir" && rmdir "${dir%/*}" 2>/dev/null; fi
done
exit 0
