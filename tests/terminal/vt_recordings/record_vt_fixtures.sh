#!/bin/sh
# Records what real programs send to an 80 x 24 xterm-like terminal, as fixtures for
# vt_oracle_test. Needs script (util-linux) and the programs (apt-get install -y vim-tiny less
# procps htop dialog man-db); the tests only read the recordings. Run from anywhere:
#   tests/terminal/vt_recordings/record_vt_fixtures.sh
set -eu
out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seq 1 60 | sed 's/^/line of sample text number /' > "$work/sample.txt"

# record NAME KEYS-SCRIPT COMMAND: runs COMMAND on a pty while the keys script types into it,
# in the locale $lang.
lang=C.UTF-8
record() {
    name=$1
    keys=$2
    shift 2
    sh -c "$keys" | TERM=xterm-256color LANG=$lang script -q -e -c \
        "stty rows 24 cols 80; $*" "$work/$name.raw" > /dev/null 2>&1 || true
    # script frames the output with a start and an end line of its own: drop them.
    sed '1{/^Script started/d}; ${/^Script done/d}' "$work/$name.raw" > "$out/$name.typescript"
    # Keep fixtures small.
    head -c 60000 "$out/$name.typescript" > "$work/cut" && mv "$work/cut" "$out/$name.typescript"
}

record vi "sleep 1; printf 'jjjjx'; sleep 0.3; printf 'ohello \\303\\251t\\303\\251\\033'; sleep 0.3; printf 'G'; sleep 0.3; printf ':q!\\r'; sleep 0.5" \
    "vi $work/sample.txt"
record less "sleep 1; printf ' '; sleep 0.3; printf ' '; sleep 0.3; printf 'b'; sleep 0.3; printf '/text number 4\\r'; sleep 0.5; printf 'q'; sleep 0.3" \
    "less $work/sample.txt"
record top "sleep 2.5; printf 'q'; sleep 0.3" "top -d 1"
record htop "sleep 2.5; printf 'q'; sleep 0.3" "htop -d 10"
record dialog "sleep 1; printf '\\033[B'; sleep 0.3; printf '\\r'; sleep 0.5" \
    "dialog --menu 'Pick one' 12 40 4 a Apples b Bananas c Cherries; dialog --msgbox 'Done' 6 20 </dev/null & sleep 0.5; kill \$! 2>/dev/null; true"
record ls_color "sleep 0.1" "ls --color=always -la /usr/bin | head -60"
record man "sleep 1.5; printf ' '; sleep 0.3; printf 'q'; sleep 0.3" "MANWIDTH=80 man ls"
# In the C locale ncurses repeats characters with REP (CSI Ps b).
lang=C
record htop_c_locale "sleep 2.5; printf 'q'; sleep 0.3" "htop -d 10"
record dialog_c_locale "sleep 1; printf '\\033[B'; sleep 0.3; printf '\\r'; sleep 0.5" \
    "dialog --menu 'Pick one' 12 40 4 a Apples b Bananas c Cherries"
ls -l "$out"
