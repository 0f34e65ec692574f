#!/usr/bin/env bash
# The jet command against the tools people use for the same jobs, on the
# bench archive, in one run: wall time and peak resident memory of each
# (GNU time's "Maximum resident set size", file pages included).
#   bench/cli_bench.sh [BUILD_DIR]   (default build; run a benchmark of
#   build/bin/sql_bench once first: it makes build/bench-data/)
set -euo pipefail
build=${1:-build}
jet=$build/bin/jet
archive=$build/bench-data/forum-large.mdb
native=$build/bench-data/forum-large.sqlite
[ -f "$archive" ] && [ -f "$native" ] || { echo "no bench archive: run $build/bin/sql_bench once"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "<seconds> <peak KB>" for the command.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null
  cat "$work/time"
}
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }
report() {  # name, ours "<s> <KB>", theirs "<s> <KB>"
  read -r ts tm <<< "$2"
  read -r ns nm <<< "$3"
  printf '%-44s jet %7.2f s %7d MB   them %7.2f s %7d MB   time ratio %s\n' "$1" "$ts" $((tm / 1024)) "$ns" \
    $((nm / 1024)) "$(ratio "$ts" "$ns")"
}

# The whole archive into a new SQLite file.
ours=$(measure "$jet" to-sqlite "$archive" "$work/jet.sqlite")
theirs_convert() {
  mdb-schema "$archive" sqlite | sqlite3 "$work/mdb.sqlite"
  for table in $(mdb-tables -1 "$archive"); do
    mdb-export -H "$archive" "$table" > "$work/t.csv"
    sqlite3 "$work/mdb.sqlite" ".import --csv $work/t.csv $table"
  done
}
export -f theirs_convert
export archive work
theirs=$(measure bash -c theirs_convert)
report "to-sqlite vs mdb-schema+mdb-export+.import" "$ours" "$theirs"

# One large table as JSON lines.
report "export --format jsonl FORUM_REPLY vs mdb-json" \
  "$(measure "$jet" export --format jsonl "$archive" FORUM_REPLY)" "$(measure mdb-json "$archive" FORUM_REPLY)"

# The search's 52,000 rows printed, against sqlite3's shell on the copy.
search="select CAT_ID,FORUM_ID,TOPIC_ID,T_SUBJECT,T_MESSAGE,M_Name,T_AUTHOR,T_REPLIES,T_VIEW_COUNT,T_LAST_POST,\
T_DATE,T_LAST_POST_AUTHOR,T_GOOD from FORUM_TOPICS,FORUM_MEMBERS where (FORUM_TOPICS.T_AUTHOR=FORUM_MEMBERS.MEMBER_ID) \
And (T_SUBJECT LIKE '%分号%' OR T_MESSAGE LIKE '%分号%' OR TOPIC_ID IN (SELECT TOPIC_ID FROM FORUM_REPLY \
WHERE R_MESSAGE LIKE '%分号%')) order by TOPIC_ID desc"
report "sql: the search's rows printed vs sqlite3" \
  "$(measure "$jet" sql "$archive" "$search")" "$(measure sqlite3 -separator $'\t' "$native" "$search")"
