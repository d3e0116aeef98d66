-- Server-side catalogue for the kvsql92w and kvsql92a drivers on PostgreSQL 15.
--
-- The SQL-92 drivers answer the ODBC catalog functions with queries over a
-- Devevoza-style system catalogue, and their escape rewriting emits scalar
-- functions in the Devevoza dialect. This script creates both on an ordinary
-- PostgreSQL database. A database administrator loads it once per database,
-- as the database owner or a superuser:
--
--     psql -v ON_ERROR_STOP=1 -d <database> -f catalogue.sql
--
-- Loading it again is harmless: it creates what is missing and replaces its
-- own views and functions in place (same objects, same grants); it never
-- drops anything and keeps the rows of KVARVC. The drivers themselves never
-- create or alter server objects.
--
-- What it creates:
--   extension citext (in public, unless it exists already): every name column
--     of the views below is citext, so names compare without regard to case;
--   schema pub: views "_File", "_Field", "_Index", "_Index-Field" (tables,
--     columns, indexes, index columns);
--   schema sysdevevoza: views systables, syscolumns, sysindexes, systabauth,
--     syscolauth, sys_keycol_usage, sys_ref_constrs, sysprocedures,
--     sysproccolumns; the scalar functions of the ODBC escapes that
--     PostgreSQL lacks (decode, ucase, lcase, curdate, curtime, dayname, ...);
--     three helpers the views share (table_type, column_type_info,
--     parameter_type_info);
--   the database's default search_path gains sysdevevoza at its end, so that
--     new sessions find the scalar functions unqualified;
--   table public.kvarvc, the cursor library's row-version table, writable by
--     every user.
--
-- Tables and views of pg_catalog, information_schema, pub and sysdevevoza are
-- listed as system tables (type S), other views and materialized views as
-- views (V), other tables, partitioned and foreign tables as tables (T).
--
-- Column types are described in the drivers' vocabulary, with the widths
-- the drivers' esql92 layer gives the same types when it describes results:
--   character(n)  -> 'character' n       varchar(n)   -> 'varchar' n
--   character     -> 'character' 8000    other        -> 'varchar' 8000
--   text          -> 'text' 1073741823   varchar      -> 'text' 1073741823
--   bytea         -> 'bytea' 1073741823 uuid         -> 'uuid' 36
--   "char"        -> 'character' 1       name         -> 'varchar' 63
--   numeric(p,s)  -> 'numeric' p, s      numeric      -> 'numeric' 28, 6
--   bigint        -> 'numeric' 19, 0     oid          -> 'numeric' 10, 0
--   integer       -> 'integer' 10        smallint     -> 'smallint' 5
--   real          -> 'real' 7            double       -> 'float' 15
--   boolean       -> 'bit' 1             date         -> 'date' 10
--   time[tz](p)   -> 'time' 9 + p, p (8, 0 for p = 0; p is 6 when not declared)
--   timestamp[tz](p) -> 'timestamp' 20 + p, p (19, 0 for p = 0; p is 6 when not declared)
-- ('text' and 'bytea' are the long types: text, varchar without a limit and
-- bytea values arrive whole, up to the server's largest value.) A domain is
-- described as its base type. Parameters keep the bounded forms the drivers
-- send them in: 'varchar' 8000 and 'varbinary' 31996 (parameter_type_info).

BEGIN;

CREATE EXTENSION IF NOT EXISTS citext WITH SCHEMA public;
CREATE SCHEMA IF NOT EXISTS pub;
CREATE SCHEMA IF NOT EXISTS sysdevevoza;
COMMENT ON SCHEMA pub IS 'Devevoza-style meta-schema views for the SQL-92 drivers';
COMMENT ON SCHEMA sysdevevoza IS 'Devevoza-style system views and scalar functions for the SQL-92 drivers';

-- Resolve citext wherever it was installed, for the rest of this transaction.
DO $$
DECLARE
  schema_name name;
BEGIN
  SELECT n.nspname INTO schema_name
  FROM pg_catalog.pg_extension e JOIN pg_catalog.pg_namespace n ON n.oid = e.extnamespace
  WHERE e.extname = 'citext';
  PERFORM pg_catalog.set_config('search_path', format('pg_catalog, %I', schema_name), true);
END $$;

------------------------------------------------------------------------------
-- Helpers shared by the views
------------------------------------------------------------------------------

-- 'T', 'V' or 'S' for a relation the catalogue lists, NULL for any other
-- (indexes, sequences, toast tables, other sessions' temporary tables). The
-- session's own temporary schema is listed like any other, so the cursor
-- library finds a temporary table and its keys; it depends on the session,
-- hence STABLE (PARALLEL RESTRICTED: a parallel worker has no temporary
-- schema of the session's).
CREATE OR REPLACE FUNCTION sysdevevoza.table_type(kind "char", schema_name name)
RETURNS text LANGUAGE sql STABLE PARALLEL RESTRICTED AS $$
  SELECT CASE
    WHEN kind NOT IN ('r', 'p', 'f', 'v', 'm') OR schema_name ~ '^pg_toast' THEN NULL
    WHEN schema_name ~ '^pg_temp_'
         AND schema_name IS DISTINCT FROM
             pg_catalog.pg_my_temp_schema()::pg_catalog.regnamespace::pg_catalog.name THEN NULL
    WHEN schema_name IN ('pg_catalog', 'information_schema', 'pub', 'sysdevevoza') THEN 'S'
    WHEN kind IN ('v', 'm') THEN 'V'
    ELSE 'T'
  END
$$;

-- A column or parameter type in the drivers' vocabulary: type name, type code
-- (the codes the catalog queries decode), width and scale. typmod -1 means
-- "no declared length" (parameters never have one).
CREATE OR REPLACE FUNCTION sysdevevoza.column_type_info(
    type_id oid, type_mod integer,
    OUT type_name text, OUT type_code smallint, OUT width integer, OUT scale integer)
LANGUAGE sql STABLE PARALLEL SAFE AS $$
  WITH base AS (
    SELECT CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END AS id,
           CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE type_mod END AS tm
    FROM pg_catalog.pg_type t
    WHERE t.oid = type_id
  )
  SELECT m.type_name, m.type_code::smallint, m.width, m.scale
  FROM base b
  CROSS JOIN LATERAL (
    SELECT * FROM (VALUES
      ('pg_catalog.bpchar'::regtype, 'character', 31,
         CASE WHEN b.tm >= 5 THEN b.tm - 4 ELSE 8000 END, 0),
      ('pg_catalog.char'::regtype, 'character', 31, 1, 0),
      ('pg_catalog.varchar'::regtype,
         CASE WHEN b.tm >= 5 THEN 'varchar' ELSE 'text' END,
         CASE WHEN b.tm >= 5 THEN 1 ELSE 36 END,
         CASE WHEN b.tm >= 5 THEN b.tm - 4 ELSE 1073741823 END, 0),
      ('pg_catalog.text'::regtype, 'text', 36, 1073741823, 0),
      ('pg_catalog.name'::regtype, 'varchar', 1, 63, 0),
      ('pg_catalog.numeric'::regtype, 'numeric', 5,
         CASE WHEN b.tm >= 4 THEN ((b.tm - 4) >> 16) & 65535 ELSE 28 END,
         CASE WHEN b.tm >= 4 THEN (((b.tm - 4) & 2047) # 1024) - 1024 ELSE 6 END),
      ('pg_catalog.int8'::regtype, 'numeric', 5, 19, 0),
      ('pg_catalog.oid'::regtype, 'numeric', 5, 10, 0),
      ('pg_catalog.int4'::regtype, 'integer', 4, 10, 0),
      ('pg_catalog.int2'::regtype, 'smallint', 22, 5, 0),
      ('pg_catalog.float4'::regtype, 'real', 24, 7, 0),
      ('pg_catalog.float8'::regtype, 'float', 25, 15, 0),
      ('pg_catalog.bool'::regtype, 'bit', 3, 1, 0),
      ('pg_catalog.bytea'::regtype, 'bytea', 37, 1073741823, 0),
      ('pg_catalog.uuid'::regtype, 'uuid', 38, 36, 0),
      ('pg_catalog.date'::regtype, 'date', 2, 10, 0),
      ('pg_catalog.time'::regtype, 'time', 33,
         CASE WHEN b.tm = 0 THEN 8 WHEN b.tm BETWEEN 1 AND 6 THEN 9 + b.tm ELSE 15 END,
         CASE WHEN b.tm BETWEEN 0 AND 6 THEN b.tm ELSE 6 END),
      ('pg_catalog.timetz'::regtype, 'time', 33,
         CASE WHEN b.tm = 0 THEN 8 WHEN b.tm BETWEEN 1 AND 6 THEN 9 + b.tm ELSE 15 END,
         CASE WHEN b.tm BETWEEN 0 AND 6 THEN b.tm ELSE 6 END),
      ('pg_catalog.timestamp'::regtype, 'timestamp', 34,
         CASE WHEN b.tm = 0 THEN 19 WHEN b.tm BETWEEN 1 AND 6 THEN 20 + b.tm ELSE 26 END,
         CASE WHEN b.tm BETWEEN 0 AND 6 THEN b.tm ELSE 6 END),
      ('pg_catalog.timestamptz'::regtype, 'timestamp', 34,
         CASE WHEN b.tm = 0 THEN 19 WHEN b.tm BETWEEN 1 AND 6 THEN 20 + b.tm ELSE 26 END,
         CASE WHEN b.tm BETWEEN 0 AND 6 THEN b.tm ELSE 6 END)
    ) AS known(id, type_name, type_code, width, scale)
    WHERE known.id = b.id
    UNION ALL
    SELECT NULL, 'varchar', 1, 8000, 0
    LIMIT 1
  ) m
$$;

-- A parameter's type: as column_type_info, but the long types in the bounded
-- forms the drivers send values in.
CREATE OR REPLACE FUNCTION sysdevevoza.parameter_type_info(
    type_id oid,
    OUT type_name text, OUT type_code smallint, OUT width integer, OUT scale integer)
LANGUAGE sql STABLE PARALLEL SAFE AS $$
  SELECT CASE ti.type_code WHEN 36 THEN 'varchar' WHEN 37 THEN 'varbinary' ELSE ti.type_name END,
         CASE ti.type_code WHEN 36 THEN 1 WHEN 37 THEN 8 ELSE ti.type_code END::smallint,
         CASE ti.type_code WHEN 36 THEN 8000 WHEN 37 THEN 31996 ELSE ti.width END,
         ti.scale
  FROM sysdevevoza.column_type_info(type_id, -1) ti
$$;

------------------------------------------------------------------------------
-- Schema pub: the meta-schema
------------------------------------------------------------------------------

-- Tables and views. rowid identifies a table; "_Prime-Index" is the rowid
-- of its primary key index (NULL without a primary key).
CREATE OR REPLACE VIEW pub."_File" AS
SELECT c.oid::int4 AS rowid,
       n.nspname::citext AS "_Owner",
       c.relname::citext AS "_File-Name",
       sysdevevoza.table_type(c.relkind, n.nspname) AS "_Tbl-Type",
       pg_catalog.obj_description(c.oid, 'pg_class') AS "_Desc",
       pk.indexrelid::int4 AS "_Prime-Index"
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_catalog.pg_index pk ON pk.indrelid = c.oid AND pk.indisprimary
WHERE sysdevevoza.table_type(c.relkind, n.nspname) IS NOT NULL;

-- Columns. rowid identifies a column; "_File-recid" is its table's rowid;
-- "_field-rpos" counts the live columns from 2 (the first column has 2).
CREATE OR REPLACE VIEW pub."_Field" AS
SELECT a.attrelid::int8 * 65536 + a.attnum AS rowid,
       c.oid::int4 AS "_File-recid",
       a.attname::citext AS "_Field-Name",
       ti.type_name::citext AS "_Data-Type",
       ti.type_name::citext AS "_Fetch-type",
       ti.type_code AS "_dtype",
       ti.width AS "_Width",
       ti.scale AS "_Decimals",
       CASE WHEN t.typcategory = 'A' THEN 1 ELSE 0 END AS "_Extent",
       CASE WHEN a.attnotnull THEN 1 ELSE 0 END AS "_Mandatory",
       pg_catalog.pg_get_expr(d.adbin, d.adrelid) AS "_Initial",
       pg_catalog.col_description(c.oid, a.attnum) AS "_Desc",
       (SELECT count(*)::int4 + 1
        FROM pg_catalog.pg_attribute p
        WHERE p.attrelid = a.attrelid AND p.attnum > 0 AND p.attnum <= a.attnum
          AND NOT p.attisdropped) AS "_field-rpos"
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
JOIN pg_catalog.pg_type t ON t.oid = a.atttypid
LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
CROSS JOIN LATERAL sysdevevoza.column_type_info(a.atttypid, a.atttypmod) ti
WHERE sysdevevoza.table_type(c.relkind, n.nspname) IS NOT NULL;

-- Indexes of the listed tables.
CREATE OR REPLACE VIEW pub."_Index" AS
SELECT i.indexrelid::int4 AS rowid,
       ic.relname::citext AS "_Index-Name",
       i.indrelid::int4 AS "_File-recid",
       CASE WHEN i.indisunique THEN 1 ELSE 0 END AS "_Unique"
FROM pg_catalog.pg_index i
JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid
JOIN pg_catalog.pg_class c ON c.oid = i.indrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE sysdevevoza.table_type(c.relkind, n.nspname) IS NOT NULL;

-- Key columns of the indexes ("_Index-Seq" from 1); expression columns and
-- included (non-key) columns are left out.
CREATE OR REPLACE VIEW pub."_Index-Field" AS
SELECT i.indexrelid::int4 AS "_Index-Recid",
       i.indrelid::int8 * 65536 + k.attnum AS "_Field-Recid",
       k.seq::int4 AS "_Index-Seq",
       (i.indoption[k.seq - 1] & 1) = 0 AS "_Ascending"
FROM pg_catalog.pg_index i
JOIN pg_catalog.pg_class c ON c.oid = i.indrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, seq)
WHERE sysdevevoza.table_type(c.relkind, n.nspname) IS NOT NULL
  AND k.seq <= i.indnkeyatts AND k.attnum > 0;

------------------------------------------------------------------------------
-- Schema sysdevevoza: the system views
------------------------------------------------------------------------------

CREATE OR REPLACE VIEW sysdevevoza.systables AS
SELECT f.rowid AS id,
       f."_Owner" AS owner,
       f."_File-Name" AS tbl,
       f."_Tbl-Type" AS tbltype,
       pg_catalog.pg_get_userbyid(c.relowner)::citext AS creator
FROM pub."_File" f
JOIN pg_catalog.pg_class c ON c.oid::int4 = f.rowid;

-- Columns; id is the column's position from 1, nullflag 'Y' or 'N'.
CREATE OR REPLACE VIEW sysdevevoza.syscolumns AS
SELECT f."_Owner" AS owner,
       f."_File-Name" AS tbl,
       c."_Field-Name" AS col,
       c."_field-rpos" - 1 AS id,
       c."_Fetch-type" AS coltype,
       c."_Width" AS width,
       c."_Decimals" AS scale,
       CASE WHEN c."_Mandatory" = 1 THEN 'N' ELSE 'Y' END AS nullflag,
       c."_Initial" AS dflt_value,
       c."_Desc" AS description
FROM pub."_File" f
JOIN pub."_Field" c ON c."_File-recid" = f.rowid;

-- One row per index key column. idxseq counts from 0; idxtype is 'U ' for
-- a unique index and 'D ' for one that allows duplicates; idxmethod 'B'
-- (btree), 'H' (hash) or 'O' (other); idxorder 'A' or 'D'. An expression
-- column carries the expression's text as colname.
CREATE OR REPLACE VIEW sysdevevoza.sysindexes AS
SELECT ic.relname::citext AS idxname,
       ni.nspname::citext AS idxowner,
       c.relname::citext AS tbl,
       n.nspname::citext AS tblowner,
       CASE WHEN k.attnum > 0 THEN a.attname::text
            ELSE pg_catalog.pg_get_indexdef(i.indexrelid, k.seq::int4, true)
       END::citext AS colname,
       (k.seq - 1)::int4 AS idxseq,
       CASE WHEN i.indisunique THEN 'U ' ELSE 'D ' END AS idxtype,
       CASE am.amname WHEN 'btree' THEN 'B' WHEN 'hash' THEN 'H' ELSE 'O' END AS idxmethod,
       CASE WHEN (i.indoption[k.seq - 1] & 1) = 1 THEN 'D' ELSE 'A' END AS idxorder
FROM pg_catalog.pg_index i
JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid
JOIN pg_catalog.pg_namespace ni ON ni.oid = ic.relnamespace
JOIN pg_catalog.pg_am am ON am.oid = ic.relam
JOIN pg_catalog.pg_class c ON c.oid = i.indrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, seq)
LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum
WHERE sysdevevoza.table_type(c.relkind, n.nspname) IS NOT NULL
  AND k.seq <= i.indnkeyatts;

-- Privileges on tables, one row per table, grantor and grantee. Each
-- privilege column is 'y' (granted), 'g' (granted with grant option) or
-- 'n'. A grant to everybody has the grantee PUBLIC.
CREATE OR REPLACE VIEW sysdevevoza.systabauth AS
WITH grants AS (
  SELECT c.oid, n.nspname, c.relname, g.grantor, g.grantee, g.privilege_type, g.is_grantable
  FROM pg_catalog.pg_class c
  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
  CROSS JOIN LATERAL pg_catalog.aclexplode(
    coalesce(c.relacl, pg_catalog.acldefault('r', c.relowner))) g
  WHERE sysdevevoza.table_type(c.relkind, n.nspname) IS NOT NULL
)
SELECT CASE WHEN grantee = 0 THEN 'PUBLIC' ELSE pg_catalog.pg_get_userbyid(grantee) END::citext AS grantee,
       pg_catalog.pg_get_userbyid(grantor)::citext AS grantor,
       relname::citext AS tbl,
       nspname::citext AS tblowner,
       CASE WHEN bool_or(privilege_type = 'SELECT' AND is_grantable) THEN 'g'
            WHEN bool_or(privilege_type = 'SELECT') THEN 'y' ELSE 'n' END AS sel,
       CASE WHEN bool_or(privilege_type = 'INSERT' AND is_grantable) THEN 'g'
            WHEN bool_or(privilege_type = 'INSERT') THEN 'y' ELSE 'n' END AS ins,
       CASE WHEN bool_or(privilege_type = 'DELETE' AND is_grantable) THEN 'g'
            WHEN bool_or(privilege_type = 'DELETE') THEN 'y' ELSE 'n' END AS del,
       CASE WHEN bool_or(privilege_type = 'UPDATE' AND is_grantable) THEN 'g'
            WHEN bool_or(privilege_type = 'UPDATE') THEN 'y' ELSE 'n' END AS upd,
       CASE WHEN bool_or(privilege_type = 'REFERENCES' AND is_grantable) THEN 'g'
            WHEN bool_or(privilege_type = 'REFERENCES') THEN 'y' ELSE 'n' END AS ref
FROM grants
GROUP BY oid, nspname, relname, grantor, grantee;

-- Privileges on columns, one row per column, grantor and grantee: the
-- column's own grants and the table's grants, which cover every column.
-- Each privilege column is 'y' (granted, with or without grant option) or 'n'.
CREATE OR REPLACE VIEW sysdevevoza.syscolauth AS
WITH columns AS (
  SELECT c.oid, n.nspname, c.relname, c.relacl, c.relowner, a.attname, a.attacl
  FROM pg_catalog.pg_class c
  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
  JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
  WHERE sysdevevoza.table_type(c.relkind, n.nspname) IS NOT NULL
), grants AS (
  SELECT col.oid, col.nspname, col.relname, col.attname, g.grantor, g.grantee, g.privilege_type
  FROM columns col
  CROSS JOIN LATERAL pg_catalog.aclexplode(
    coalesce(col.relacl, pg_catalog.acldefault('r', col.relowner))) g
  UNION ALL
  SELECT col.oid, col.nspname, col.relname, col.attname, g.grantor, g.grantee, g.privilege_type
  FROM columns col
  CROSS JOIN LATERAL pg_catalog.aclexplode(col.attacl) g
  WHERE col.attacl IS NOT NULL
)
SELECT CASE WHEN grantee = 0 THEN 'PUBLIC' ELSE pg_catalog.pg_get_userbyid(grantee) END::citext AS grantee,
       pg_catalog.pg_get_userbyid(grantor)::citext AS grantor,
       relname::citext AS tbl,
       nspname::citext AS tblowner,
       attname::citext AS col,
       CASE WHEN bool_or(privilege_type = 'SELECT') THEN 'y' ELSE 'n' END AS sel,
       CASE WHEN bool_or(privilege_type = 'INSERT') THEN 'y' ELSE 'n' END AS ins,
       CASE WHEN bool_or(privilege_type = 'UPDATE') THEN 'y' ELSE 'n' END AS upd,
       CASE WHEN bool_or(privilege_type = 'REFERENCES') THEN 'y' ELSE 'n' END AS ref
FROM grants
GROUP BY oid, nspname, relname, attname, grantor, grantee;

-- Columns of primary key ('P'), unique ('U') and foreign key ('F')
-- constraints. colposition counts from 0: for a primary key or unique
-- constraint the column's place in it; for a foreign key the place of the
-- referenced column in the referenced key, so that foreign-key and key rows
-- pair up on colposition.
CREATE OR REPLACE VIEW sysdevevoza.sys_keycol_usage AS
SELECT n.nspname::citext AS owner,
       c.relname::citext AS tblname,
       con.conname::citext AS cnstrname,
       a.attname::citext AS colname,
       (k.seq - 1)::int4 AS colposition,
       upper(con.contype::text) AS cnstrtype
FROM pg_catalog.pg_constraint con
JOIN pg_catalog.pg_class c ON c.oid = con.conrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
CROSS JOIN LATERAL unnest(con.conkey) WITH ORDINALITY AS k(attnum, seq)
JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum
WHERE con.contype IN ('p', 'u')
  AND sysdevevoza.table_type(c.relkind, n.nspname) IS NOT NULL
UNION ALL
SELECT n.nspname::citext,
       c.relname::citext,
       con.conname::citext,
       a.attname::citext,
       (SELECT (r.seq - 1)::int4
        FROM unnest(ix.indkey::int2[]) WITH ORDINALITY AS r(attnum, seq)
        WHERE r.attnum = k.refnum),
       'F'
FROM pg_catalog.pg_constraint con
JOIN pg_catalog.pg_class c ON c.oid = con.conrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_index ix ON ix.indexrelid = con.conindid
CROSS JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY AS k(attnum, refnum, seq)
JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum
WHERE con.contype = 'f'
  AND sysdevevoza.table_type(c.relkind, n.nspname) IS NOT NULL;

-- Foreign keys and the key they reference. refcnstrname names the
-- referenced primary key or unique constraint (or, when the foreign key
-- rests on a bare unique index, that index).
CREATE OR REPLACE VIEW sysdevevoza.sys_ref_constrs AS
SELECT n.nspname::citext AS owner,
       c.relname::citext AS tblname,
       con.conname::citext AS cnstrname,
       rn.nspname::citext AS refowner,
       rc.relname::citext AS reftblname,
       coalesce(ref.conname, ix.relname)::citext AS refcnstrname
FROM pg_catalog.pg_constraint con
JOIN pg_catalog.pg_class c ON c.oid = con.conrelid
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_class rc ON rc.oid = con.confrelid
JOIN pg_catalog.pg_namespace rn ON rn.oid = rc.relnamespace
JOIN pg_catalog.pg_class ix ON ix.oid = con.conindid
LEFT JOIN pg_catalog.pg_constraint ref
  ON ref.conindid = con.conindid AND ref.conrelid = con.confrelid AND ref.contype IN ('p', 'u')
WHERE con.contype = 'f'
  AND sysdevevoza.table_type(c.relkind, n.nspname) IS NOT NULL;

-- Procedures and functions of user schemas (not those of extensions, nor
-- aggregates, window or trigger functions). has_return_val is 'Y' for a
-- function that returns a value, 'N' for a procedure or a void function.
CREATE OR REPLACE VIEW sysdevevoza.sysprocedures AS
SELECT p.oid::int4 AS proc_id,
       p.proname::citext AS proc_name,
       n.nspname::citext AS owner,
       pg_catalog.pg_get_userbyid(p.proowner)::citext AS creator,
       CASE WHEN p.prokind = 'p' OR p.prorettype = 'pg_catalog.void'::regtype THEN 'N' ELSE 'Y' END
         AS has_return_val
FROM pg_catalog.pg_proc p
JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
WHERE p.prokind IN ('f', 'p')
  AND n.nspname NOT IN ('pg_catalog', 'information_schema', 'pub', 'sysdevevoza')
  AND n.nspname !~ '^pg_(toast|temp_)'
  AND p.prorettype NOT IN ('pg_catalog.trigger'::regtype, 'pg_catalog.event_trigger'::regtype)
  AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_depend d
                  WHERE d.classid = 'pg_catalog.pg_proc'::regclass AND d.objid = p.oid
                    AND d.deptype = 'e');

-- Parameters of those routines. argtype is 'in', 'out', 'inout' or 'result'
-- (a column of a function's result table); id is the position from 1; an
-- unnamed parameter is called $n. A routine's plain return value has no row.
CREATE OR REPLACE VIEW sysdevevoza.sysproccolumns AS
SELECT sp.proc_id,
       coalesce(nullif(arg.name, ''), '$' || arg.seq)::citext AS col,
       arg.seq::int4 AS id,
       CASE arg.mode WHEN 'o' THEN 'out' WHEN 'b' THEN 'inout' WHEN 't' THEN 'result' ELSE 'in' END
         AS argtype,
       ti.type_name::citext AS datatype,
       ti.width AS width,
       ti.scale AS scale,
       'Y' AS nullflag,
       pg_catalog.pg_get_function_arg_default(p.oid, arg.seq::int4) AS dflt_value
FROM sysdevevoza.sysprocedures sp
JOIN pg_catalog.pg_proc p ON p.oid::int4 = sp.proc_id
CROSS JOIN LATERAL unnest(coalesce(p.proallargtypes, p.proargtypes::oid[]),
                          p.proargmodes, p.proargnames) WITH ORDINALITY AS arg(type_id, mode, name, seq)
CROSS JOIN LATERAL sysdevevoza.parameter_type_info(arg.type_id) ti
WHERE arg.type_id IS NOT NULL;

------------------------------------------------------------------------------
-- Scalar functions of the ODBC escapes and of the catalog queries
------------------------------------------------------------------------------

-- decode(x, s1, r1 [, s2, r2 ...] [, default]): the result of the first
-- search value equal to x (NULL matches NULL), else the default or NULL.
-- Search values take x's type, so x must have one (a column or a typed
-- expression, not a bare literal); the results may mix compatible types.
DO $$
DECLARE
  pairs int;
  with_default boolean;
  params text;
  body text;
  i int;
BEGIN
  FOR pairs IN 1..20 LOOP
    FOREACH with_default IN ARRAY ARRAY[false, true] LOOP
      params := 'x anyelement';
      body := 'SELECT CASE';
      FOR i IN 1..pairs LOOP
        params := params || format(', s%1$s anyelement, r%1$s anycompatible', i);
        body := body || format(' WHEN x IS NOT DISTINCT FROM s%1$s THEN r%1$s', i);
      END LOOP;
      IF with_default THEN
        params := params || ', otherwise anycompatible';
        body := body || ' ELSE otherwise';
      END IF;
      EXECUTE format('CREATE OR REPLACE FUNCTION sysdevevoza.decode(%s) RETURNS anycompatible '
                     'LANGUAGE sql IMMUTABLE PARALLEL SAFE AS %L', params, body || ' END');
    END LOOP;
  END LOOP;
END $$;

CREATE OR REPLACE FUNCTION sysdevevoza.ucase(s text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT upper(s) $$;

CREATE OR REPLACE FUNCTION sysdevevoza.lcase(s text) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT lower(s) $$;

CREATE OR REPLACE FUNCTION sysdevevoza.ifnull(value anycompatible, replacement anycompatible)
RETURNS anycompatible LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT coalesce(value, replacement) $$;

-- insert(s, start, length, t): s with length characters from start replaced by t.
CREATE OR REPLACE FUNCTION sysdevevoza.insert(s text, start integer, length integer, t text)
RETURNS text LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT overlay(s placing t from start for length)
$$;

-- locate(needle, haystack [, start]): position of the first needle in
-- haystack at or after start, 0 when there is none.
CREATE OR REPLACE FUNCTION sysdevevoza.locate(needle text, haystack text, start integer DEFAULT 1)
RETURNS integer LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT CASE WHEN found = 0 THEN 0 ELSE found + from_pos - 1 END
  FROM (SELECT greatest(start, 1) AS from_pos) f
  CROSS JOIN LATERAL (SELECT strpos(substr(haystack, f.from_pos), needle) AS found) s
$$;

-- round(x, places) for double precision, which PostgreSQL rounds only to
-- whole numbers.
CREATE OR REPLACE FUNCTION sysdevevoza.round(x double precision, places integer)
RETURNS double precision LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT round(x::numeric, places)::double precision
$$;

CREATE OR REPLACE FUNCTION sysdevevoza.rand() RETURNS double precision
LANGUAGE sql VOLATILE AS $$ SELECT random() $$;

-- rand(seed): restarts the session's random sequence from seed.
CREATE OR REPLACE FUNCTION sysdevevoza.rand(seed integer) RETURNS double precision
LANGUAGE sql VOLATILE AS $$
  SELECT setseed((seed % 2147483647)::double precision / 2147483647);
  SELECT random();
$$;

CREATE OR REPLACE FUNCTION sysdevevoza.db_name() RETURNS text
LANGUAGE sql STABLE AS $$ SELECT current_database()::text $$;

-- Current date and time, local to the session's time zone, fixed for the
-- transaction like CURRENT_DATE. The precision is the number of digits of
-- the seconds' fraction kept (0 to 6).
CREATE OR REPLACE FUNCTION sysdevevoza.curdate() RETURNS date
LANGUAGE sql STABLE AS $$ SELECT current_date $$;

CREATE OR REPLACE FUNCTION sysdevevoza.sysdate() RETURNS date
LANGUAGE sql STABLE AS $$ SELECT current_date $$;

CREATE OR REPLACE FUNCTION sysdevevoza.systime(digits integer DEFAULT 0) RETURNS time
LANGUAGE sql STABLE AS $$
  SELECT t - make_interval(secs => (extract(second FROM t)
                                    - trunc(extract(second FROM t), least(greatest(digits, 0), 6)))::float8)
  FROM (SELECT localtime AS t) now
$$;

CREATE OR REPLACE FUNCTION sysdevevoza.curtime() RETURNS time
LANGUAGE sql STABLE AS $$ SELECT sysdevevoza.systime(0) $$;

CREATE OR REPLACE FUNCTION sysdevevoza.systimestamp(digits integer DEFAULT 6) RETURNS timestamp
LANGUAGE sql STABLE AS $$
  SELECT t - make_interval(secs => (extract(second FROM t)
                                    - trunc(extract(second FROM t), least(greatest(digits, 0), 6)))::float8)
  FROM (SELECT localtimestamp AS t) now
$$;

-- Parts of dates and times. Each function takes a timestamp; the overloads
-- made below take a date, a timestamp with time zone (in the session's
-- time zone) or text (as a date literal, or a time literal for hour, minute
-- and second). Names of days and months are English.
CREATE OR REPLACE FUNCTION sysdevevoza.dayname(ts timestamp) RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE AS $$ SELECT to_char(ts, 'FMDay') $$;

CREATE OR REPLACE FUNCTION sysdevevoza.monthname(ts timestamp) RETURNS text
LANGUAGE sql STABLE PARALLEL SAFE AS $$ SELECT to_char(ts, 'FMMonth') $$;

CREATE OR REPLACE FUNCTION sysdevevoza.dayofmonth(ts timestamp) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT extract(day FROM ts)::integer $$;

-- 1 for Sunday to 7 for Saturday.
CREATE OR REPLACE FUNCTION sysdevevoza.dayofweek(ts timestamp) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT extract(dow FROM ts)::integer + 1 $$;

CREATE OR REPLACE FUNCTION sysdevevoza.dayofyear(ts timestamp) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT extract(doy FROM ts)::integer $$;

CREATE OR REPLACE FUNCTION sysdevevoza.month(ts timestamp) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT extract(month FROM ts)::integer $$;

CREATE OR REPLACE FUNCTION sysdevevoza.quarter(ts timestamp) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT extract(quarter FROM ts)::integer $$;

-- Weeks begin on Sunday; week 1 is the one holding January 1.
CREATE OR REPLACE FUNCTION sysdevevoza.week(ts timestamp) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$
  SELECT (extract(doy FROM ts)::integer - 1
          + extract(dow FROM date_trunc('year', ts))::integer) / 7 + 1
$$;

CREATE OR REPLACE FUNCTION sysdevevoza.year(ts timestamp) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT extract(year FROM ts)::integer $$;

CREATE OR REPLACE FUNCTION sysdevevoza.hour(ts timestamp) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT extract(hour FROM ts)::integer $$;

CREATE OR REPLACE FUNCTION sysdevevoza.minute(ts timestamp) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT extract(minute FROM ts)::integer $$;

CREATE OR REPLACE FUNCTION sysdevevoza.second(ts timestamp) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT floor(extract(second FROM ts))::integer $$;

CREATE OR REPLACE FUNCTION sysdevevoza.hour(t time) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT extract(hour FROM t)::integer $$;

CREATE OR REPLACE FUNCTION sysdevevoza.minute(t time) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT extract(minute FROM t)::integer $$;

CREATE OR REPLACE FUNCTION sysdevevoza.second(t time) RETURNS integer
LANGUAGE sql IMMUTABLE PARALLEL SAFE AS $$ SELECT floor(extract(second FROM t))::integer $$;

DO $$
DECLARE
  fn text;
  result_type text;
BEGIN
  FOREACH fn IN ARRAY ARRAY['dayname', 'monthname', 'dayofmonth', 'dayofweek', 'dayofyear',
                            'month', 'quarter', 'week', 'year', 'hour', 'minute', 'second'] LOOP
    result_type := CASE WHEN fn IN ('dayname', 'monthname') THEN 'text' ELSE 'integer' END;
    IF fn NOT IN ('hour', 'minute', 'second') THEN
      EXECUTE format('CREATE OR REPLACE FUNCTION sysdevevoza.%1$I(d date) RETURNS %2$s '
                     'LANGUAGE sql STABLE PARALLEL SAFE AS %3$L',
                     fn, result_type, format('SELECT sysdevevoza.%I(d::timestamp)', fn));
    END IF;
    EXECUTE format('CREATE OR REPLACE FUNCTION sysdevevoza.%1$I(ts timestamptz) RETURNS %2$s '
                   'LANGUAGE sql STABLE PARALLEL SAFE AS %3$L',
                   fn, result_type, format('SELECT sysdevevoza.%I(ts::timestamp)', fn));
    EXECUTE format('CREATE OR REPLACE FUNCTION sysdevevoza.%1$I(s text) RETURNS %2$s '
                   'LANGUAGE sql STABLE PARALLEL SAFE AS %3$L',
                   fn, result_type,
                   CASE WHEN fn IN ('hour', 'minute', 'second') THEN
                     format('SELECT CASE WHEN s ~ ''^\s*\d{1,2}:\d'' THEN sysdevevoza.%1$I(s::time) '
                            'ELSE sysdevevoza.%1$I(s::timestamp) END', fn)
                   ELSE format('SELECT sysdevevoza.%I(s::timestamp)', fn) END);
  END LOOP;
END $$;

------------------------------------------------------------------------------
-- The cursor library's row-version table
------------------------------------------------------------------------------

-- One row per (connection, cursor, key): the digest of the row's values as
-- the cursor last saw them. hconn and hcurs hold 16 hexadecimal digits (a
-- per-process random value, then the handle), keyver and rowver MD5 digests
-- as 32 hexadecimal digits. The index is
-- not unique: the cursor library itself reports duplicate keys.
CREATE TABLE IF NOT EXISTS public.kvarvc (
  hconn varchar(16) NOT NULL,
  hcurs varchar(16) NOT NULL,
  keyver char(32) NOT NULL,
  rowver char(32) NOT NULL
);
CREATE INDEX IF NOT EXISTS kvarvc_key ON public.kvarvc (hconn, hcurs, keyver);
COMMENT ON TABLE public.kvarvc IS 'Row versions of the SQL-92 drivers'' cursor library';

------------------------------------------------------------------------------
-- Access and name resolution
------------------------------------------------------------------------------

GRANT USAGE ON SCHEMA pub, sysdevevoza TO PUBLIC;
GRANT SELECT ON ALL TABLES IN SCHEMA pub, sysdevevoza TO PUBLIC;
GRANT SELECT, INSERT, UPDATE, DELETE ON public.kvarvc TO PUBLIC;

-- Append sysdevevoza to the database's default search_path (keeping what
-- is there), so that the drivers' unqualified function calls resolve.
DO $$
DECLARE
  db_oid oid;
  current_path text;
BEGIN
  SELECT oid INTO db_oid FROM pg_catalog.pg_database WHERE datname = current_database();
  SELECT substr(cfg, length('search_path=') + 1) INTO current_path
  FROM pg_catalog.pg_db_role_setting s, unnest(s.setconfig) AS cfg
  WHERE s.setdatabase = db_oid AND s.setrole = 0 AND cfg LIKE 'search_path=%';
  current_path := coalesce(current_path, '"$user", public');
  IF 'sysdevevoza' = ANY (string_to_array(replace(replace(current_path, '"', ''), ' ', ''), ',')) THEN
    RETURN;
  END IF;
  IF btrim(current_path) IN ('', '""') THEN
    current_path := 'sysdevevoza';
  ELSE
    current_path := current_path || ', sysdevevoza';
  END IF;
  EXECUTE format('ALTER DATABASE %I SET search_path TO %s', current_database(), current_path);
END $$;

COMMIT;
