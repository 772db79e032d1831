#!/usr/bin/env bash
# Fills a temporary home for the HTTP benchmarks and the load run:
#   HOME/.wendle/ledger.db           10 000 rows: 100 projects "-bench-proj-NN",
#                                    each with 50 goals and 50 todos
#   HOME/.claude/velmora-cache/vault-index.db
#                                    20 000 notes in vault_notes and vault_fts
#   HOME/.wendle/vault/Wiki/bench.md  one note of 1 KiB, for vault_read
#   HOME/.wendle/config/fs-allow.json  allows HOME/shared, which holds a 64 KiB
#                                    text file, data-64k.txt
#   HOME/.local/bin/wendle           the companion: a shell script that answers
#                                    `sessions` with an empty list, or, with
#                                    BENCH_COMPANION_SLEEP set in the server's
#                                    environment, sleeps that long first
#
# Usage: bench/seed_home.sh HOME
set -euo pipefail
home="${1:?usage: bench/seed_home.sh HOME}"
fleet="$home/.wendle"
mkdir -p "$fleet/config" "$home/.claude/velmora-cache" "$home/.local/bin" "$home/shared"

# ------------------------------------------------------------------ ledger
# The companion's tables with the columns the server reads and writes.
sqlite3 "$fleet/ledger.db" <<'SQL'
CREATE TABLE project_goals (
  id TEXT PRIMARY KEY, project_key TEXT NOT NULL, text TEXT NOT NULL, done INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'open', sort INTEGER NOT NULL DEFAULT 0, created_at REAL, updated_at REAL,
  acceptance_criteria TEXT, origin_host TEXT, target_host TEXT NOT NULL DEFAULT '', runner TEXT NOT NULL DEFAULT '',
  claimed_by_node TEXT, claimed_at TEXT, claimed_session TEXT, assessment_note TEXT, shipped_by TEXT,
  shipped_at TEXT, last_assessed_at REAL, blocker TEXT);
CREATE INDEX project_goals_by_project ON project_goals (project_key, sort, created_at);
CREATE TABLE project_todos (
  id TEXT PRIMARY KEY, project_key TEXT NOT NULL, text TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'open',
  source TEXT, sort INTEGER NOT NULL DEFAULT 0, created_at REAL, origin_host TEXT, updated_at,
  completed_at REAL, claimed_by_node TEXT, claimed_at TEXT, shipped_by TEXT);
CREATE INDEX project_todos_by_project ON project_todos (project_key, sort, created_at);
CREATE TABLE sessions (id TEXT PRIMARY KEY, project_key TEXT NOT NULL DEFAULT '', project_name TEXT,
  last_updated_at REAL);
CREATE TABLE federation_identity (k TEXT PRIMARY KEY, v TEXT);
INSERT INTO federation_identity VALUES ('node_id', 'bench-node');

CREATE TEMP TABLE words (k INTEGER PRIMARY KEY, w TEXT);
INSERT INTO words (w) VALUES
  ('checkout'),('login'),('payment'),('cache'),('render'),('index'),('search'),('upload'),('invoice'),('report'),
  ('session'),('metrics'),('deploy'),('config'),('schema'),('migrate'),('button'),('layout'),('export'),('import'),
  ('token'),('refresh'),('retry'),('timeout'),('parser'),('queue'),('worker'),('backup'),('restore'),('webhook'),
  ('email'),('locale'),('ledger'),('vault'),('agent'),('brief'),('research'),('schedule'),('channel'),('door'),
  ('media'),('video'),('image'),('speech'),('music'),('trade'),('order'),('account'),('rule'),('fleet'),
  ('node'),('peer'),('claim'),('goal'),('todo'),('project'),('folder'),('audit'),('policy'),('window'),
  ('browser'),('screen'),('click'),('type');
CREATE TEMP TABLE seq (i INTEGER PRIMARY KEY);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) INSERT INTO seq SELECT i FROM n;

BEGIN;
INSERT INTO sessions (id, project_key, project_name, last_updated_at)
  SELECT 's' || i, '-bench-proj-' || printf('%02d', i), 'Bench ' || i, 1.7e9 + i FROM seq WHERE i < 100;
INSERT INTO project_goals (id, project_key, text, done, status, sort, created_at, updated_at, acceptance_criteria,
                           origin_host, target_host, claimed_by_node)
  SELECT upper(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-A' ||
               substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))),
         '-bench-proj-' || printf('%02d', i / 50),
         'Fix the ' || (SELECT w FROM words WHERE k = 1 + i % 64) || ' ' || (SELECT w FROM words WHERE k = 1 + (i * 7) % 64)
           || ' and the ' || (SELECT w FROM words WHERE k = 1 + (i * 13) % 64) || ' of goal ' || i,
         CASE WHEN i % 5 = 0 THEN 1 ELSE 0 END,
         CASE i % 5 WHEN 0 THEN 'met' WHEN 1 THEN 'in_progress' ELSE 'open' END,
         0, 1.7e9 + i, 1.7e9 + i, 'tests green for goal ' || i, 'bench-node',
         CASE WHEN i % 5 = 2 THEN 'peer-node' ELSE '' END,
         CASE WHEN i % 5 = 1 THEN 'peer-node' ELSE NULL END
  FROM seq WHERE i < 5000;
INSERT INTO project_todos (id, project_key, text, status, source, sort, created_at, origin_host, updated_at)
  SELECT upper(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-A' ||
               substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))),
         '-bench-proj-' || printf('%02d', i / 50),
         'Check the ' || (SELECT w FROM words WHERE k = 1 + (i * 3) % 64) || ' ' || (SELECT w FROM words WHERE k = 1 + (i * 11) % 64)
           || ' of todo ' || i,
         CASE WHEN i % 4 = 0 THEN 'done' ELSE 'open' END, 'bench', 0, 1.7e9 + i, 'bench-node', 1.7e9 + i
  FROM seq WHERE i < 5000;
COMMIT;
SQL

# ------------------------------------------------------------- vault index
# The tables the vault search reads: 20 000 notes of 30 common words and five
# rarer "topicN" words each, picked by a fixed hash so every run is the same.
sqlite3 "$home/.claude/velmora-cache/vault-index.db" <<'SQL'
CREATE TABLE vault_notes (path TEXT PRIMARY KEY, title TEXT, folder TEXT);
CREATE VIRTUAL TABLE vault_fts USING fts5(path UNINDEXED, title, body, prefix='1 2 3');
CREATE TEMP TABLE words (k INTEGER PRIMARY KEY, w TEXT);
INSERT INTO words (w) VALUES
  ('checkout'),('login'),('payment'),('cache'),('render'),('index'),('search'),('upload'),('invoice'),('report'),
  ('session'),('metrics'),('deploy'),('config'),('schema'),('migrate'),('button'),('layout'),('export'),('import'),
  ('token'),('refresh'),('retry'),('timeout'),('parser'),('queue'),('worker'),('backup'),('restore'),('webhook'),
  ('email'),('locale'),('ledger'),('vault'),('agent'),('brief'),('research'),('schedule'),('channel'),('door'),
  ('media'),('video'),('image'),('speech'),('music'),('trade'),('order'),('account'),('rule'),('fleet'),
  ('node'),('peer'),('claim'),('goal'),('todo'),('project'),('folder'),('audit'),('policy'),('window'),
  ('browser'),('screen'),('click'),('type');
CREATE TEMP TABLE seq (i INTEGER PRIMARY KEY);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 19999) INSERT INTO seq SELECT i FROM n;
CREATE TEMP TABLE pos (x INTEGER PRIMARY KEY);
WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 29) INSERT INTO pos SELECT x FROM n;
BEGIN;
INSERT INTO vault_notes (rowid, path, title, folder)
  SELECT i + 1, 'area-' || (i % 50) || '/note-' || i || '.md', 'Note ' || i, 'area-' || (i % 50) FROM seq;
INSERT INTO vault_fts (rowid, path, title, body)
  SELECT n.rowid, n.path, n.title,
         '# ' || n.title || char(10) || char(10) ||
         (SELECT group_concat(w, ' ') FROM pos JOIN words ON words.k = 1 + ((n.rowid * 2654435761 + pos.x * 40503 + n.rowid * pos.x) % 1000003) % 64)
         || char(10) ||
         (SELECT group_concat('topic' || ((n.rowid * 31 + pos.x * 1009) % 997), ' ') FROM pos WHERE pos.x < 5)
  FROM vault_notes n;
COMMIT;
SQL

# One note on disk: the short in-process call reads it.
mkdir -p "$fleet/vault/Wiki"
head -c 1024 <(yes 'A note of the bench vault, read whole by vault_read.') >"$fleet/vault/Wiki/bench.md"

# ------------------------------------------------------ allowlisted folder
printf '["%s"]\n' "$home/shared" >"$fleet/config/fs-allow.json"
head -c 65536 <(yes 'The quick brown fox jumps over the lazy dog, 0123456789 times.') >"$home/shared/data-64k.txt"

# --------------------------------------------------------------- companion
cat >"$home/.local/bin/wendle" <<'SH'
#!/bin/sh
[ -n "$BENCH_COMPANION_SLEEP" ] && sleep "$BENCH_COMPANION_SLEEP"
case "$1" in
  sessions) echo '[]' ;;
  *) echo "wendle: unknown command $1" >&2; exit 2 ;;
esac
SH
chmod +x "$home/.local/bin/wendle"
