#!/bin/sh
# Whole-process comparison, side by side in one hyperfine run: duet-texts dumping the
# shipped workbook against python3-xlrd dumping the same file.
#   tests/language/bench_duet_texts.sh [BUILD_DIR]      (default: build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
folder="$build/bin/Form/Texts"
[ -x "$build/bin/duet-texts" ] || { echo "build duet-texts first" >&2; exit 1; }
# Both must print the same table, or the comparison means nothing.
"$build/bin/duet-texts" --lang English "$folder" > /tmp/duet-texts-ours.txt
/usr/bin/python3 "$here/dump_with_xlrd.py" "$folder/Duet.xls" > /tmp/duet-texts-xlrd.txt
cmp /tmp/duet-texts-ours.txt /tmp/duet-texts-xlrd.txt
exec hyperfine --warmup 5 --runs 50 -N \
  --command-name duet-texts "$build/bin/duet-texts --lang English $folder" \
  --command-name python3-xlrd "/usr/bin/python3 $here/dump_with_xlrd.py $folder/Duet.xls"
