#!/bin/sh
# Runs two builds of ravlin/arvik on the same inputs and reports every
# difference in archive bytes, exit statuses, standard output, standard
# error and extracted trees. Meant for changes that must leave what a user
# sees untouched: a refactor passes when this prints no difference.
#
# usage: tools/compare-builds.sh OLDBIN NEWBIN CORPUS [ARCHIVES...]
#   OLDBIN, NEWBIN  directories holding arvik, ravlin and ostrel
#   CORPUS          a directory of files to archive (bench corpus or any)
#   ARCHIVES        further zip files to list, test and extract
# Exit status 0 when both builds agree everywhere, 1 otherwise.
set -u
[ $# -ge 3 ] || { echo "usage: $0 OLDBIN NEWBIN CORPUS [ARCHIVES...]" >&2; exit 2; }
old=$(cd "$1" && pwd) new=$(cd "$2" && pwd) corpus=$(cd "$3" && pwd)
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/compare-builds.XXXXXX")
trap 'rm -rf "$work"' EXIT
differences=0 runs=0 copycorpus=yes
password=secret

# Times are set alike on both sides, as the archiver stores access times;
# an access time ahead of the modification time and of now stays as it is
# when the files are read (relatime).
settimes() {
  find "$1" -exec touch -h -m -d "2026-06-01 12:00:00" {} +
  find "$1" -exec touch -h -a -d "2036-06-01 12:00:00" {} +
}

# Both builds run in a directory of the same name, so that paths in
# messages agree: each run's directory is moved into place and back.
stage() { mkdir -p "$work/$1"; }

# One command under both builds; the command's words may use $BIN.
# Output, status and the files left behind in the run directory compare.
compare() {
  label=$1
  shift
  runs=$((runs + 1))
  for side in old new; do
    eval "BIN=\$$side"
    rm -rf "$work/run" && mkdir -p "$work/run"
    # Runs that write archives get a copy of the corpus; the given
    # archives are only read (copied first where a run changes one).
    if [ "$copycorpus" = yes ]; then
      cp -a "$work/inputs/corpus" "$work/run/"
      settimes "$work/run/corpus"
    fi
    ln -s "$work/inputs/given" "$work/run/given"
    (cd "$work/run" && PATH="$BIN:$PATH" && eval "$*" >"$work/$side.out" 2>"$work/$side.err" </dev/null; echo $? >"$work/$side.rc")
    rm -rf "$work/$side.tree" && mv "$work/run" "$work/$side.tree"
  done
  for stream in rc out err; do
    if ! cmp -s "$work/old.$stream" "$work/new.$stream"; then
      echo "DIFFER ($stream): $label"
      diff "$work/old.$stream" "$work/new.$stream" | head -n 10
      differences=$((differences + 1))
    fi
  done
  if ! diff -r --no-dereference "$work/old.tree" "$work/new.tree" >/dev/null 2>&1; then
    echo "DIFFER (files): $label"
    diff -r --no-dereference "$work/old.tree" "$work/new.tree" 2>&1 | head -n 10
    differences=$((differences + 1))
  fi
}

# The inputs every run starts from: the corpus, and the given archives.
mkdir -p "$work/inputs/corpus" "$work/inputs/given"
cp -a "$corpus/." "$work/inputs/corpus/"
n=0
for a in "$@"; do
  n=$((n + 1))
  cp "$a" "$work/inputs/given/$n-$(basename "$a")"
done

# Archives written by each build: these levels, with and without
# encryption, and a data-descriptor stream; the bytes must agree.
for level in 0 1 6 9; do
  compare "arvik -$level" '"$BIN/arvik" -q -'"$level"' -r out.zip corpus'
  # The encryption header is random: its archive compares by size, by its
  # verbose listing and by its decrypted contents.
  compare "arvik -$level -e" '"$BIN/arvik" -q -'"$level"' -P '"$password"' -e -r out.zip corpus &&
    stat -c %s out.zip && "$BIN/ravlin" -v out.zip && "$BIN/ravlin" -p -P '"$password"' out.zip | cksum &&
    rm out.zip'
done
compare "arvik from stdin to a pipe" 'cat corpus/*.bin | "$BIN/arvik" -q - | cat > out.zip'
compare "arvik -y -D" '"$BIN/arvik" -q -y -D -r out.zip corpus'
compare "arvik -v" '"$BIN/arvik" -v -r out.zip corpus'

# Archives of the old build join the given ones for the reading runs.
settimes "$work/inputs/corpus"
for level in 0 9; do
  (cd "$work/inputs" && "$old/arvik" -q -$level -r "given/ours-$level.zip" corpus >/dev/null)
  (cd "$work/inputs" && "$old/arvik" -q -$level -P $password -e -r "given/ours-$level-e.zip" corpus >/dev/null)
done
# A second run updates an archive in place, and -F/-FF repair copies.
compare "arvik update" 'cp given/ours-9.zip u.zip && touch -m -d "2030-01-01 12:00" corpus/* && "$BIN/arvik" -u u.zip corpus/*'
compare "arvik -F" 'cp given/ours-9.zip r.zip && "$BIN/arvik" -F r.zip'
compare "arvik -FF cut" 'head -c 100000 given/ours-9.zip > c.zip && "$BIN/arvik" -FF c.zip'
compare "arvik -T" 'cp given/ours-0.zip t.zip && "$BIN/arvik" -T t.zip corpus/*'
compare "arvik -d" 'cp given/ours-0.zip d.zip && "$BIN/arvik" -d d.zip "corpus/*a*"'

copycorpus=no
for a in "$work"/inputs/given/*; do
  name=given/$(basename "$a")
  compare "ravlin -t $name" '"$BIN/ravlin" -t -P '"$password"' '"$name"
  compare "ravlin -l $name" '"$BIN/ravlin" -l '"$name"
  compare "ravlin -v $name" '"$BIN/ravlin" -v '"$name"
  compare "ravlin -Z $name" '"$BIN/ravlin" -Z '"$name"
  compare "ostrel -v $name" '"$BIN/ostrel" -v '"$name"
  compare "ostrel -h -t $name" '"$BIN/ostrel" -h -t -T '"$name"
  compare "ravlin -o -d x $name" '"$BIN/ravlin" -q -o -P '"$password"' -d x '"$name"
  compare "ravlin -p $name" '"$BIN/ravlin" -p -P '"$password"' '"$name"
  compare "arvik -F $name" 'cp '"$name"' f.zip && "$BIN/arvik" -F f.zip'
done

echo "$runs runs, $differences differences"
[ "$differences" -eq 0 ]
