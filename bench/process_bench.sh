#!/usr/bin/env bash
# What a user's process costs, next to the in-process benchmarks: wall time
# and peak resident memory (GNU time's "Maximum resident set size", file
# pages included) of `jet` against the sqlite3 shell on the native copy, on
# the 400 MB bench archive and, when made (OSTREL_BENCH_ARCHIVE=full with any
# benchmark), the 1.9 GB one. Output goes to /dev/null; one run each.
#   bench/process_bench.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
jet=$build/bin/jet
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {  # prints "<seconds> <peak MB>"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null
  read -r s kb < "$work/time"
  echo "$s $((kb / 1024))"
}
row() {  # name, archive size, ours, theirs
  read -r ts tm <<< "$3"
  if [ -n "$4" ]; then
    read -r ns nm <<< "$4"
    printf '%-34s %-5s jet %6.2f s %5d MB   sqlite3 %6.2f s %5d MB   %s\n' "$1" "$2" "$ts" "$tm" "$ns" "$nm" \
      "$(python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}x')" "$ts" "$ns")"
  else
    printf '%-34s %-5s jet %6.2f s %5d MB\n' "$1" "$2" "$ts" "$tm"
  fi
}

forum() {
  echo "select CAT_ID,FORUM_ID,TOPIC_ID,T_SUBJECT,T_MESSAGE,M_Name,T_AUTHOR,T_REPLIES,T_VIEW_COUNT,T_LAST_POST,T_DATE,\
T_LAST_POST_AUTHOR,T_GOOD from FORUM_TOPICS,FORUM_MEMBERS where FORUM_ID=$1 and FORUM_TOPICS.T_AUTHOR=FORUM_MEMBERS.MEMBER_ID \
order by TOPIC_ID desc"
}
search="select CAT_ID,FORUM_ID,TOPIC_ID,T_SUBJECT,T_MESSAGE,M_Name,T_AUTHOR,T_REPLIES,T_VIEW_COUNT,T_LAST_POST,\
T_DATE,T_LAST_POST_AUTHOR,T_GOOD from FORUM_TOPICS,FORUM_MEMBERS where (FORUM_TOPICS.T_AUTHOR=FORUM_MEMBERS.MEMBER_ID) \
And (T_SUBJECT LIKE '%分号%' OR T_MESSAGE LIKE '%分号%' OR TOPIC_ID IN (SELECT TOPIC_ID FROM FORUM_REPLY \
WHERE R_MESSAGE LIKE '%分号%')) order by TOPIC_ID desc"

for size in large full; do
  archive=$build/bench-data/forum-$size.mdb
  native=$build/bench-data/forum-$size.sqlite
  [ -f "$archive" ] && [ -f "$native" ] || { echo "($size: no archive or native copy)"; continue; }
  busiest=$(sqlite3 "$native" "select FORUM_ID from FORUM_TOPICS group by FORUM_ID order by count(*) desc, FORUM_ID limit 1")
  for id in $(echo 914 "$busiest" | tr ' ' '\n' | sort -u); do
    q=$(forum "$id")
    row "forum $id list" "$size" "$(measure "$jet" sql "$archive" "$q")" \
      "$(measure sqlite3 -separator $'\t' "$native" "$q")"
  done
  row "search (52,000 rows on 400 MB)" "$size" "$(measure "$jet" sql "$archive" "$search")" \
    "$(measure sqlite3 -separator $'\t' "$native" "$search")"
  row "export --format jsonl FORUM_REPLY" "$size" "$(measure "$jet" export --format jsonl "$archive" FORUM_REPLY)" ""
  row "open (jet count FORUM_FORUM)" "$size" "$(measure "$jet" count "$archive" FORUM_FORUM)" ""
done
