#!/usr/bin/env bash
# The jet command's contract: output on stdout, errors on stderr with a
# non-zero status, `check` exiting 0 when clean and 1 with findings.
set -u
jet=$1
shared=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

small=$shared/fixtures/small/ostrel.mdb
if [ ! -f "$small" ]; then
  echo "skipped: no shared test data at $shared (the team's ../shared checkout)"
  exit 77
fi
[ "$("$jet" tables "$small" | sort | tr '\n' ' ')" = "FORUM_CATEGORY FORUM_FORUM FORUM_MEMBERS FORUM_REPLY FORUM_TOPICS " ] ||
  fail "tables"
"$jet" export "$small" forum_category | head -1 | grep -qx "CAT_ID,CAT_STATUS,CAT_NAME,CAT_ORDER,cat_pid,CAT_MODERATION" ||
  fail "export header (table names match without regard to case)"
"$jet" dump "$small" | cmp -s - "$shared/fixtures/small/ostrel.dump" || fail "dump"
"$jet" check "$small" > "$tmp/out" || fail "check of a clean file"
grep -q "clean" "$tmp/out" || fail "check prints clean"

out=$("$jet" sql "$small" "select FORUM_ID, F_LAST_POST from forum_forum where FORUM_ID in (912, 914) order by 1")
[ "$out" = "$(printf 'FORUM_ID\tF_LAST_POST\n912\t\\N\n914\t20030417214356')" ] || fail "sql rows: $out"
# Text with every character a mode treats specially, amid plain runs.
odd="'a\\b' || char(9) || 'c' || char(10) || 'd' || char(13) || 'e\\'"
out=$("$jet" sql "$small" "select $odd as t")
[ "$out" = "$(printf 't\na\\\\b\\tc\\nd\\re\\\\')" ] || fail "tsv escapes: $out"
"$jet" sql -m table "$small" "select $odd as t" | grep -qF '| a\b c d e\ |' || fail "table mode blanks tabs and line ends"
out=$("$jet" sql -m csv "$small" "select $odd as t, 'x,\"y' as u, 'plain' as v")
[ "$out" = "$(printf 't,u,v\n"a\\b\tc\nd\re\\","x,""y",plain')" ] || fail "csv quotes: $out"
cp "$small" "$tmp/w.mdb" && chmod u+w "$tmp/w.mdb"
[ "$("$jet" sql "$tmp/w.mdb" "delete from FORUM_REPLY where REPLY_ID = 5001")" = "1" ] ||
  fail "sql without rows prints the rows changed"
"$jet" sql "$tmp/w.mdb" "create table t(x)" 2> "$tmp/err" && fail "a table SQLite would keep only in memory reported made"
grep -q "is not supported" "$tmp/err" || fail "create table message: $(cat "$tmp/err")"
"$jet" sql "$small" "select * from nowhere" 2> "$tmp/err" && fail "a failing statement exits 0"
grep -q "no such table: nowhere" "$tmp/err" || fail "sql error message: $(cat "$tmp/err")"

"$jet" export "$small" NO_SUCH_TABLE > "$tmp/out" 2> "$tmp/err" && fail "missing table exits 0"
[ -s "$tmp/out" ] && fail "missing table printed to stdout"
grep -q "table 'NO_SUCH_TABLE' does not exist" "$tmp/err" || fail "missing table message: $(cat "$tmp/err")"
"$jet" tables "$tmp/none.mdb" 2> "$tmp/err" && fail "missing file exits 0"
grep -q "none.mdb: cannot open" "$tmp/err" || fail "missing file message: $(cat "$tmp/err")"

# A wrong row count: FORUM_MEMBERS is the table definition counting 30 rows.
cp "$small" "$tmp/bad.mdb"
python3 - "$tmp/bad.mdb" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
for page in range(len(data) // 4096):
    base = page * 4096
    if data[base] == 2 and struct.unpack_from('<I', data, base + 16)[0] == 30:
        struct.pack_into('<I', data, base + 16, 29)
open(path, 'wb').write(data)
PY
"$jet" check "$tmp/bad.mdb" > "$tmp/out"
[ $? -eq 1 ] || fail "check of a damaged file does not exit 1"
grep -q "row count in the definition is 29 but 30 live rows" "$tmp/out" || fail "check finding: $(cat "$tmp/out")"
# The builder makes the small archive again from its content.
"$jet" build "$shared/fixtures/small/content.json" "$tmp/built.mdb" || fail "build"
"$jet" dump "$tmp/built.mdb" | cmp -s - "$shared/fixtures/small/ostrel.dump" || fail "the built archive's dump differs"
"$jet" check "$tmp/built.mdb" > /dev/null || fail "the built archive is not clean"
"$jet" build "$shared/fixtures/small/content.json" "$tmp/built.mdb" 2> "$tmp/err" && fail "build over an existing file"
grep -q "cannot create" "$tmp/err" || fail "build message: $(cat "$tmp/err")"
echo '{"tables": {"FORUM_CATEGORY": [{"CAT_ID": 1}, {"CAT_ID": 1}]}}' > "$tmp/dup.json"
"$jet" build "$tmp/dup.json" "$tmp/dup.mdb" 2> "$tmp/err" && fail "build with a duplicate key"
grep -q "table FORUM_CATEGORY row 2: table 'FORUM_CATEGORY' already has a row" "$tmp/err" || fail "build message: $(cat "$tmp/err")"
[ -e "$tmp/dup.mdb" ] && fail "a failed build leaves a file"

# Conventions: help and version on stdout with 0, usage errors 2 with a
# hint, failures to run (output included) 3 with a message.
while IFS='|' read -r expect args; do
  eval "set -- $args"
  "$jet" "$@" > "$tmp/out" 2> "$tmp/err" < /dev/null
  got=$?
  [ "$got" = "$expect" ] || fail "jet $args: exit $got, not $expect"
  case $expect in
    0) [ -s "$tmp/out" ] && [ ! -s "$tmp/err" ] || fail "jet $args: output on the wrong stream" ;;
    2) grep -q "Try 'jet --help'" "$tmp/err" || fail "jet $args: no hint: $(cat "$tmp/err")" ;;
    3) [ -s "$tmp/err" ] || fail "jet $args: no message" ;;
  esac
done <<CASES
0|--help
0|-h
0|--version
0|export --help
0|check --help
0|compact --help
2|
2|bogus "$small"
2|export "$small"
2|tables "$small" extra
2|export --bogus "$small" FORUM_FORUM
2|export -I bogus "$small" FORUM_FORUM
2|export -I sqlite --format json "$small" FORUM_FORUM
2|tables --help=x "$small"
2|count -x "$small" FORUM_FORUM
2|compact --keep-backup "$small" "$tmp/kept.mdb"
2|compact --sort-order=binary "$small"
3|check "$tmp/none.mdb"
3|compact "$small" "$small"
CASES
"$jet" --version | grep -qx "jet [0-9.]*" || fail "version: $("$jet" --version)"
for command in "export FORUM_REPLY" "tables" "check" "dump" "sql select * from FORUM_REPLY"; do
  name=${command%% *}
  rest=${command#"$name"}
  "$jet" "$name" "$small" ${rest:+"${rest# }"} > /dev/full 2> "$tmp/err"
  [ $? -eq 3 ] || fail "jet $command to a full disk does not exit 3"
  grep -q "No space left on device" "$tmp/err" || fail "jet $command to a full disk: $(cat "$tmp/err")"
done
"$jet" export "$small" FORUM_REPLY 2> "$tmp/err" | head -c 1 > /dev/null
[ "${PIPESTATUS[0]}" -eq 3 ] && grep -q "Broken pipe" "$tmp/err" || fail "a closed pipe: $(cat "$tmp/err")"

# Export options mean what mdb-export's mean: compared on every table of the
# Access-made samples whose default output mdb-export gets right.
for file in "$shared"/jet4/samples/*.mdb; do
  mdb-tables -1 "$file" | while IFS= read -r table; do
    cmp -s <(mdb-export "$file" "$table") <("$jet" export "$file" "$table") || continue
    for options in "-H" "-d |" "-R ;" "-Q" "-q '" "-e" "-0 NULL" "-B" "-T %Y-%m-%dT%H:%M:%S" "-b strip" \
                   "-b octal" "-b hex" "-e -Q -d X -H" "-T %a|%j|%u|%U|%V|%G|%y"; do
      # shellcheck disable=SC2086
      cmp -s <(mdb-export $options "$file" "$table") <("$jet" export $options "$file" "$table") ||
        fail "export $options differs from mdb-export on $(basename "$file") $table"
    done
  done || exit 1
done

# Scripts: several statements from standard input or -f, a transaction
# across them, the first failure ends the run and undoes what is open.
cp "$small" "$tmp/s.mdb"
out=$(printf 'BEGIN; delete from FORUM_REPLY where REPLY_ID < 5010;\nselect count(*) from FORUM_REPLY;\nROLLBACK;\nselect count(*) from FORUM_REPLY;' |
      "$jet" sql --no-header "$tmp/s.mdb")
[ "$out" = "$(printf '9\n141\n150')" ] || fail "script on standard input: $out"
cp "$tmp/s.mdb" "$tmp/before.mdb"
printf 'BEGIN;\ndelete from FORUM_REPLY;\nselect * from nowhere;\n' > "$tmp/script.sql"
"$jet" sql -f "$tmp/script.sql" "$tmp/s.mdb" > "$tmp/out" 2> "$tmp/err"
[ $? -eq 3 ] && grep -q "no such table: nowhere" "$tmp/err" || fail "a failing script: $(cat "$tmp/err")"
"$jet" check "$tmp/s.mdb" > /dev/null && cmp -s <("$jet" dump "$tmp/s.mdb") <("$jet" dump "$tmp/before.mdb") ||
  fail "a failing script left its transaction's changes"
q="select CAT_ID, CAT_NAME from FORUM_CATEGORY where CAT_ID in (1, 4) order by CAT_ID"
while IFS='|' read -r mode expect; do
  got=$("$jet" sql --mode "$mode" "$small" "$q" | tr '\n' '~')
  [ "$got" = "$expect" ] || fail "sql --mode $mode: $got"
done <<'CASES'
tsv|CAT_ID	CAT_NAME~1	技术讨论~4	嵌入式开发~
csv|CAT_ID,CAT_NAME~1,技术讨论~4,嵌入式开发~
json|[~{"CAT_ID":1,"CAT_NAME":"技术讨论"},~{"CAT_ID":4,"CAT_NAME":"嵌入式开发"}~]~
table|+--------+------------+~| CAT_ID | CAT_NAME   |~+--------+------------+~| 1      | 技术讨论   |~| 4      | 嵌入式开发 |~+--------+------------+~
CASES
"$jet" sql -f "$tmp/script.sql" "$small" "select 1" 2> /dev/null; [ $? -eq 2 ] || fail "a statement and -f"
printf 'select 1;\0select 2;' | timeout 10 "$jet" sql "$small" > /dev/null 2> "$tmp/err"
[ $? -eq 3 ] && grep -q "NUL byte" "$tmp/err" || fail "a NUL byte in a script: $(cat "$tmp/err")"
cp "$small" "$tmp/c.mdb"
[ "$("$jet" sql -m csv --no-header "$tmp/c.mdb" "delete from FORUM_CATEGORY where CAT_ID=2; select count(*) from FORUM_CATEGORY" 2> "$tmp/err")" = 4 ] &&
  grep -qx "rows changed: 1" "$tmp/err" || fail "csv mode mixed the count into the rows"
mkfifo "$tmp/fifo.mdb"
timeout 10 "$jet" ver "$tmp/fifo.mdb" 2> "$tmp/err"; [ $? -eq 3 ] || fail "ver of a pipe: $(cat "$tmp/err")"

# A damaged rollback journal (here one cut short after it was whole): reads
# go on with a warning, the check reports it, writes are refused, and the
# journal stays.
cp "$small" "$tmp/torn.mdb"
head -c 31 /dev/zero > "$tmp/torn.mdb-journal"
[ "$("$jet" count "$tmp/torn.mdb" FORUM_REPLY 2> "$tmp/err")" = 150 ] && grep -q "warning: .*is damaged" "$tmp/err" ||
  fail "a read beside a damaged journal: $(cat "$tmp/err")"
"$jet" check "$tmp/torn.mdb" > "$tmp/out"; [ $? -eq 1 ] && grep -q "is damaged" "$tmp/out" || fail "check beside a damaged journal"
"$jet" sql --write "$tmp/torn.mdb" "delete from FORUM_REPLY" > /dev/null 2> "$tmp/err"
[ $? -eq 3 ] && grep -q "keep both files and run jet recover" "$tmp/err" || fail "a write beside a damaged journal: $(cat "$tmp/err")"
cmp -s "$tmp/torn.mdb" "$small" && [ "$(stat -c %s "$tmp/torn.mdb-journal")" = 31 ] || fail "the damaged journal or its file changed"

# Compaction: in place (the replies' deleted rows given back, FILE.bak only
# when asked) and into a new file, the same content either way; a write
# failure (a file-size limit) is reported and leaves nothing behind.
cp "$small" "$tmp/k.mdb"
"$jet" sql "$tmp/k.mdb" "delete from FORUM_REPLY where REPLY_ID % 3 <> 0" > /dev/null
"$jet" dump "$tmp/k.mdb" > "$tmp/k.dump"
cp "$tmp/k.mdb" "$tmp/k-before.mdb"
"$jet" compact "$tmp/k.mdb" > "$tmp/out" 2> "$tmp/err" && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ] || fail "compact in place: $(cat "$tmp/err")"
[ -e "$tmp/k.mdb.bak" ] && fail "compact left its backup"
"$jet" dump "$tmp/k.mdb" | cmp -s - "$tmp/k.dump" || fail "compact in place changed the content"
"$jet" check "$tmp/k.mdb" > /dev/null || fail "the compacted file is not clean"
for table in $(mdb-tables -1 "$tmp/k.mdb"); do
  cmp -s <(mdb-export "$tmp/k.mdb" "$table" | sort) <(mdb-export "$tmp/k-before.mdb" "$table" | sort) ||
    fail "mdb-export of $table after compact"
done
cp "$tmp/k-before.mdb" "$tmp/k-copy.mdb"
"$jet" compact --keep-backup "$tmp/k-before.mdb" && cmp -s "$tmp/k-before.mdb.bak" "$tmp/k-copy.mdb" &&
  "$jet" dump "$tmp/k-before.mdb" | cmp -s - "$tmp/k.dump" || fail "compact --keep-backup"
"$jet" compact "$small" "$tmp/c-out.mdb" && "$jet" dump "$tmp/c-out.mdb" | cmp -s - "$shared/fixtures/small/ostrel.dump" ||
  fail "compact into a new file"
cp "$small" "$tmp/limited.mdb"
for target in "$tmp/limited-out.mdb" ""; do
  (ulimit -f 200; "$jet" compact "$tmp/limited.mdb" ${target:+"$target"}) > /dev/null 2> "$tmp/err"
  [ $? -eq 3 ] && grep -q "limited.mdb: not compacted: .*File too large" "$tmp/err" ||
    fail "compact beyond a file-size limit: $(cat "$tmp/err")"
  cmp -s "$tmp/limited.mdb" "$small" || fail "a failed compaction changed the file"
  [ -z "$(ls "$tmp" | grep '^limited' | grep -vx 'limited.mdb')" ] || fail "a failed compaction left $(ls "$tmp" | grep '^limited')"
done

# Table lists, counts and versions as mdbtools gives them.
for file in "$small" "$shared"/jet4/samples/*.mdb; do
  [ "$("$jet" tables -d ' ' "$file")" = "$(mdb-tables "$file")" ] || fail "tables of $file"
  [ "$("$jet" tables -S -d ' ' "$file")" = "$(mdb-tables -S "$file")" ] || fail "tables -S of $file"
  mdb-tables -1 "$file" | while IFS= read -r table; do
    [ "$("$jet" count "$file" "$table")" = "$(mdb-count "$file" "$table")" ] || fail "count of $table in $file"
  done || exit 1
done
[ "$("$jet" tables -t systable "$small" | head -1)" = "MSysObjects" ] || fail "tables -t systable"
[ "$("$jet" tables -t linkedtable "$small")" = "" ] || fail "tables -t linkedtable"
cp "$small" "$tmp/v.mdb"
for version in 0 1 2 3 4 5 6; do
  printf "\\$(printf %03o "$version")" | dd of="$tmp/v.mdb" bs=1 seek=20 conv=notrunc 2> /dev/null
  [ "$("$jet" ver "$tmp/v.mdb" | head -1)" = "$(mdb-ver "$tmp/v.mdb")" ] || fail "ver of format version $version"
done
printf '\011' | dd of="$tmp/v.mdb" bs=1 seek=20 conv=notrunc 2> /dev/null
"$jet" ver "$tmp/v.mdb" > /dev/null 2>&1; [ $? -eq 3 ] || fail "ver of an unknown format version"
[ "$("$jet" tables -d ' ' "$small" | tail -c 1 | od -An -tx1 | tr -d ' ')" = 0a ] || fail "tables -d ends its line"
"$jet" ver "$small" | grep -qx "encrypted: no" || fail "ver details: $("$jet" ver "$small")"

# SQLite and back: the copy holds the rows mdb-export reads, the file made
# from it holds them again and passes our checker and mdb-export.
# What killed runs left beside the target (nobody holds it) goes with the next run.
touch "$tmp/small.sqlite.partial-Kill01" "$tmp/back.mdb.partial-Kill02" "$tmp/back.mdb.partial-Kill02-journal"
"$jet" to-sqlite "$small" "$tmp/small.sqlite" || fail "to-sqlite"
"$jet" to-sqlite "$small" "$tmp/small.sqlite" 2> "$tmp/err"; [ $? -eq 3 ] || fail "to-sqlite over a file"
for table in $(mdb-tables -1 "$small"); do mdb-export "$small" "$table" > "$tmp/$table.csv"; done
python3 - "$tmp" $(mdb-tables -1 "$small") <<'PY' || fail "the SQLite copy's rows"
import csv, sqlite3, sys
out, tables = sys.argv[1], sys.argv[2:]
db = sqlite3.connect(out + "/small.sqlite")
for table in tables:
    with open(f"{out}/{table}.csv", newline="", encoding="utf-8") as f:
        theirs = sorted(list(csv.reader(f))[1:])
    # mdb-export prints a character beyond the Basic Multilingual Plane as "??".
    shown = lambda v: "" if v is None else "".join("??" if ord(c) > 0xFFFF else c for c in str(v))
    ours = sorted([[shown(v) for v in row] for row in db.execute(f'select * from "{table}"')])
    assert ours == theirs, table
assert db.execute("select count(*) from sqlite_schema where type = 'index'").fetchone()[0] > 0, "no indexes"
PY
"$jet" from-sqlite "$tmp/small.sqlite" "$tmp/back.mdb" || fail "from-sqlite"
[ -z "$(ls "$tmp" | grep -F .partial-)" ] || fail "what killed runs left stayed: $(ls "$tmp" | grep -F .partial-)"
"$jet" check "$tmp/back.mdb" > /dev/null || fail "the file made from SQLite is not clean"
cmp -s <("$jet" dump "$small" | grep -v '^COLUMN\|^INDEX') <("$jet" dump "$tmp/back.mdb" | grep -v '^COLUMN\|^INDEX') ||
  fail "the rows differ after SQLite and back"
for table in $(mdb-tables -1 "$tmp/back.mdb"); do
  cmp -s <(mdb-export "$tmp/back.mdb" "$table" | sort) <(mdb-export "$small" "$table" | sort) ||
    fail "mdb-export of $table after SQLite and back"
done
"$jet" dump "$tmp/back.mdb" 2> /dev/null | grep -q "^INDEX PrimaryKey (REPLY_ID) PRIMARY UNIQUE" || fail "the primary key after SQLite and back"

# A null in a one-column whole-number primary key (Access refuses it, the file
# may come from elsewhere): SQLite would number it as the rowid; the copy keeps
# it by making the key a unique index. The key's kind byte is set by hand.
echo '{"schema": {"t": {"columns": ["a LONG", "b TEXT(10)"], "indexes": ["PrimaryKey UNIQUE : a"]}},
       "tables": {"t": [{"a": 2, "b": "x"}, {"b": "y"}]}}' > "$tmp/nullkey.json"
"$jet" build "$tmp/nullkey.json" "$tmp/nullkey.mdb" || fail "build the null key file"
python3 - "$tmp/nullkey.mdb" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
for page in range(len(data) // 4096):
    at = page * 4096
    if data[at] == 2 and "PrimaryKey".encode("utf-16-le") in data[at:at + 4096]:
        # the logical index block: 0x659, then its kind at 23 (1: primary key)
        block = data.find(bytes.fromhex("59060000000000000000000000ffffffff"), at, at + 4096)
        data[block + 23] = 1
open(path, "wb").write(data)
PY
"$jet" dump "$tmp/nullkey.mdb" | grep -q "^INDEX PrimaryKey (a) PRIMARY" || fail "the hand-made primary key"
"$jet" to-sqlite "$tmp/nullkey.mdb" "$tmp/nullkey.sqlite" || fail "to-sqlite with a null key"
[ "$(sqlite3 "$tmp/nullkey.sqlite" "select quote(a) || b from t order by b" | tr '\n' ' ')" = "2x NULLy " ] ||
  fail "a null primary key value in SQLite: $(sqlite3 "$tmp/nullkey.sqlite" "select * from t")"

# Schema: SQLite takes every sample's DDL, with the enforced relationships
# and their cascades; the DDL and the INSERT export rebuild the small archive.
for file in "$small" "$shared"/jet4/samples/*.mdb; do
  rm -f "$tmp/ddl.sqlite"
  "$jet" schema -b sqlite "$file" | sqlite3 -bail "$tmp/ddl.sqlite" || fail "sqlite rejects the schema of $file"
done
"$jet" schema -b sqlite "$shared/jet4/samples/indexTestV2000.mdb" | sqlite3 "$tmp/rel.sqlite"
[ "$(sqlite3 "$tmp/rel.sqlite" "select \"table\", \"from\", on_update, on_delete from pragma_foreign_key_list('Table1') order by 1" |
    tr '\n' ' ')" = "Table2|otherfk1|NO ACTION|CASCADE Table3|otherfk2|CASCADE|NO ACTION " ] || fail "relationships in the schema"
rm -f "$tmp/rebuilt.sqlite"
{ "$jet" schema -b sqlite "$small"; for table in $(mdb-tables -1 "$small"); do "$jet" export -I sqlite "$small" "$table"; done; } |
  sqlite3 -bail "$tmp/rebuilt.sqlite" || fail "schema and INSERT export into SQLite"
for table in $(mdb-tables -1 "$small"); do
  cmp -s <(sqlite3 "$tmp/rebuilt.sqlite" "select * from \"$table\"" | sort) <(sqlite3 "$tmp/small.sqlite" "select * from \"$table\"" | sort) ||
    fail "$table rebuilt from the schema and INSERT export differs from to-sqlite's copy"
done
while IFS='|' read -r backend expect; do
  "$jet" schema --backend "$backend" "$small" | grep -qF "$expect" || fail "schema for $backend lacks: $expect"
done <<'CASES'
access|[REPLY_ID] COUNTER
postgres|"REPLY_ID" INTEGER GENERATED BY DEFAULT AS IDENTITY
mysql|`REPLY_ID` INT AUTO_INCREMENT
mysql|CREATE INDEX `FORUM_REPLY_R_DATE` ON `FORUM_REPLY` (`R_DATE`);
CASES
# NOT NULL and defaults from Access's property blobs.
while IFS='|' read -r sample backend expect; do
  "$jet" schema --backend "$backend" "$shared/jet4/samples/$sample" | grep -qF "$expect" ||
    fail "schema of $sample for $backend lacks: $expect"
done <<'CASES'
testV2000.mdb|postgres|"I" BOOLEAN NOT NULL DEFAULT FALSE,
testV2000.mdb|sqlite|"F" REAL DEFAULT 0,
testV2000.mdb|access|[I] BIT NOT NULL,
fixedTextTestV2000.mdb|mysql|`c_user_login` VARCHAR(32) NOT NULL,
CASES

# Index names: unique beside the tables' in SQLite, within Jet's 64
# characters and without the table's name in front on the way back.
echo '{"schema": {"t": {"columns": ["a LONG"], "indexes": ["x : a"]}, "t_x": {"columns": ["b LONG"]}},
       "tables": {"t": [{"a": 1}], "t_x": [{"b": 2}]}}' > "$tmp/names.json"
"$jet" build "$tmp/names.json" "$tmp/names.mdb" && "$jet" to-sqlite "$tmp/names.mdb" "$tmp/names.sqlite" ||
  fail "an index named like another table"
"$jet" schema -b sqlite "$tmp/names.mdb" | sqlite3 -bail "$tmp/names-ddl.sqlite" || fail "schema: an index named like another table"
sqlite3 "$tmp/names.sqlite" "create index $(printf 'i%.0s' $(seq 70)) on t (a)"
"$jet" from-sqlite "$tmp/names.sqlite" "$tmp/names-back.mdb" && "$jet" check "$tmp/names-back.mdb" > /dev/null ||
  fail "from-sqlite with a long index name"
[ "$("$jet" dump "$tmp/names-back.mdb" | grep -c '^INDEX x_2 (a)\|^INDEX i\{60\} (a)')" = 2 ] || fail "index names back from SQLite"

# Types and indexes from SQLite's declarations and values.
python3 - "$tmp/types.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript("""
create table t (id integer primary key, big integer, r real, s text, long text, d datetime, b blob);
create index t_s on t (s); create index t_long on t (long); create unique index t_big on t (big);
""")
db.executemany("insert into t values (?, ?, ?, ?, ?, ?, ?)",
               [(1, 2**40, 1.5, "x", "y" * 300, "2020-01-02 03:04:05.250", b"\x00\x01"),
                (2, -5, None, None, "z", "1899-12-30", None)])
db.commit()
PY
"$jet" from-sqlite "$tmp/types.sqlite" "$tmp/types.mdb" 2> "$tmp/err" || fail "from-sqlite of every type: $(cat "$tmp/err")"
grep -q "t.t_long left out" "$tmp/err" || fail "a Memo index not named as left out: $(cat "$tmp/err")"
"$jet" check "$tmp/types.mdb" > /dev/null || fail "the file made from SQLite types is not clean"
[ "$("$jet" dump "$tmp/types.mdb" | grep '^COLUMN' | cut -d' ' -f2,3 | tr '\n' ' ')" = \
  "id LONG big NUMERIC r DOUBLE s TEXT(255) long MEMO d SHORT_DATE_TIME b OLE " ] || fail "types: $("$jet" dump "$tmp/types.mdb" | grep '^COLUMN')"
[ "$("$jet" export --format jsonl "$tmp/types.mdb" t | head -1)" = \
  '{"id":1,"big":1099511627776,"r":1.5,"s":"x","long":"'"$(printf 'y%.0s' $(seq 300))"'","d":"2020-01-02T03:04:05.25","b":"AAE="}' ] ||
  fail "values from SQLite: $("$jet" export --format jsonl "$tmp/types.mdb" t | head -1)"
"$jet" dump "$tmp/types.mdb" 2> /dev/null | grep -q "^INDEX big (big) UNIQUE" || fail "unique index from SQLite"
# Names Access refuses are changed (and said); what Jet cannot keep is named
# and left out; the rest is copied.
sqlite3 "$tmp/names2.sqlite" 'create table "a.b" ("x!y" int, " lead" text, "X_Y" int); insert into "a.b" values (1, 2, 3);
                              create index "i[1]" on "a.b" ("x!y"); create table "A_b " (z int)'
"$jet" from-sqlite "$tmp/names2.sqlite" "$tmp/names2.mdb" 2> "$tmp/err" && "$jet" check "$tmp/names2.mdb" > /dev/null ||
  fail "from-sqlite with names Access refuses: $(cat "$tmp/err")"
[ "$("$jet" dump "$tmp/names2.mdb" | grep '^TABLE\|^COLUMN\|^INDEX' | cut -d' ' -f1-3 | tr '\n' ' ')" = \
  "TABLE a_b COLUMN x_y LONG COLUMN lead TEXT(255) COLUMN X_Y_2 LONG INDEX i_1_ (x_y) TABLE A_b_2 COLUMN z LONG " ] &&
  grep -q 'column a.b.x!y is named x_y' "$tmp/err" || fail "names from SQLite: $("$jet" dump "$tmp/names2.mdb" | grep '^TABLE\|^COLUMN\|^INDEX')"
sqlite3 "$tmp/utf8.sqlite" "create table u (x text); insert into u values (cast(x'41ff42' as text)), ('ok')"
"$jet" from-sqlite "$tmp/utf8.sqlite" "$tmp/utf8.mdb" 2> "$tmp/err" && grep -q "u.x: 1 value is not valid UTF-8" "$tmp/err" &&
  [ "$("$jet" export -H "$tmp/utf8.mdb" u | head -1)" = '"A�B"' ] || fail "from-sqlite of malformed UTF-8: $(cat "$tmp/err")"
sqlite3 "$tmp/skip.sqlite" "create virtual table f using fts5(body); insert into f values ('x');
                            create table k (b blob primary key, v int); insert into k values (x'00', 1)"
"$jet" from-sqlite "$tmp/skip.sqlite" "$tmp/skip.mdb" 2> "$tmp/err" || fail "from-sqlite with a virtual table: $(cat "$tmp/err")"
grep -q "table f left out" "$tmp/err" && grep -q "the primary key of k left out" "$tmp/err" &&
  [ "$("$jet" tables "$tmp/skip.mdb")" = k ] && [ "$("$jet" count "$tmp/skip.mdb" k)" = 1 ] ||
  fail "what from-sqlite leaves out: $(cat "$tmp/err")"

# Our own forms, every type (the content file's values come back exactly).
"$jet" build "$(dirname "$0")/every_type.json" "$tmp/every.mdb" || fail "build every_type"
"$jet" export --format jsonl "$tmp/every.mdb" Every > "$tmp/every.jsonl" || fail "jsonl"
"$jet" export --format json "$tmp/every.mdb" Every > "$tmp/every.json" || fail "json"
"$jet" export --format tsv "$tmp/every.mdb" Every > "$tmp/every.tsv" || fail "tsv"
"$jet" export -I sqlite "$tmp/every.mdb" Every > "$tmp/every.sql" || fail "insert"
python3 - "$(dirname "$0")/every_type.json" "$tmp" <<'PY' || fail "exported values"
import base64, json, sqlite3, struct, sys
content = json.load(open(sys.argv[1]))["tables"]["Every"]
out = sys.argv[2]
lines = [json.loads(l) for l in open(out + "/every.jsonl", encoding="utf-8")]
assert lines == json.load(open(out + "/every.json", encoding="utf-8")), "json and jsonl differ"
def expect(row, column):
    v = row[column]
    if v is None: return None
    if column in ("Raw", "Blob"): return bytes.fromhex(v)
    if column == "Half": return struct.pack("f", v)  # a Single reads back as the same 32-bit value
    return v
for want, got in zip(content, lines, strict=True):
    for column in want:
        value = got[column]
        if column in ("Raw", "Blob") and value is not None: value = base64.b64decode(value)
        if column == "Half" and value is not None: value = struct.pack("f", value)
        assert value == expect(want, column), (column, value, want[column])
tsv = open(out + "/every.tsv", encoding="utf-8").read().split("\n")
assert tsv[3].split("\t")[2] == "\\N" and tsv[2].split("\t")[9] == "tab\\there\\\\back\\rcr", tsv[2:4]
db = sqlite3.connect(":memory:")
db.execute("create table Every (Id, Flag, Small, Medium, Real, Half, Money, Stamp, Name, Note, Raw, Blob)")
db.executescript(open(out + "/every.sql", encoding="utf-8", newline="").read())
rows = db.execute("select Name, Note, Raw, Blob, Stamp, Real from Every order by Id").fetchall()
for want, got in zip(content, rows, strict=True):
    stamp = want["Stamp"] and want["Stamp"].replace("T", " ")
    assert got == (want["Name"], want["Note"], expect(want, "Raw"), expect(want, "Blob"), stamp, want["Real"]), got
PY
# Dates mdb-export shows as zero fields, or past their day, show as themselves.
"$jet" sql "$tmp/every.mdb" "insert into Every (Id, Stamp) values (20, '1753-01-01 12:00:00'), (21, 45.99999999)" > /dev/null
[ "$("$jet" export -T '%Y-%m-%d %H:%M:%S' "$tmp/every.mdb" Every | grep -c '"1753-01-01 12:00:00"\|"1900-02-14 00:00:00"')" = 2 ] ||
  fail "dates before 1899 or rounded into the next day"
"$jet" export -I access "$tmp/every.mdb" Every > "$tmp/out" 2> "$tmp/err"
[ $? -eq 3 ] && [ ! -s "$tmp/out" ] && grep -q "no literal in Access SQL" "$tmp/err" || fail "access binary: $(cat "$tmp/err")"
"$jet" export -b bits "$small" FORUM_FORUM 2> "$tmp/err"; [ $? -eq 2 ] || fail "a bad -b value is not a usage error"

echo "jet command: all checks passed"
