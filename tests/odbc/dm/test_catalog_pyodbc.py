"""pyodbc's catalog calls on the test driver: tables(), columns(),
primaryKeys(), statistics(), procedures(), procedureColumns() and the
description of their results and of a query. The data source, user and
password come as arguments; prints "ok" at the end."""
import sys

import pyodbc

# ODBC constants pyodbc does not name.
SQL_TABLE_STAT = 0
SQL_PARAM_INPUT, SQL_PARAM_INPUT_OUTPUT, SQL_PARAM_OUTPUT = 1, 2, 4

dsn, user, password = sys.argv[1:4]
cnxn = pyodbc.connect(f"DSN={dsn};UID={user};PWD={password}", autocommit=True)
cursor = cnxn.cursor()
cursor.execute("CREATE TABLE pycat (id INTEGER, name VARCHAR(20))")
cursor.execute("INSERT INTO pycat VALUES (1, 'one')")
cursor.execute("CREATE TABLE pyother (x DOUBLE)")


def names(description):
    return [column[0] for column in description]


rows = cursor.tables().fetchall()
assert names(cursor.description) == [
    "table_cat", "table_schem", "table_name", "table_type", "remarks"], cursor.description
assert [(r.table_name, r.table_type) for r in rows] == [
    ("PYCAT", "TABLE"), ("PYOTHER", "TABLE")], rows
assert [r.table_name for r in cursor.tables(table="py_at")] == ["PYCAT"]
assert [r.table_name for r in cursor.tables(table="PY%", tableType="TABLE, VIEW")] == [
    "PYCAT", "PYOTHER"]
assert cursor.tables(tableType="VIEW").fetchall() == []

columns = cursor.columns(table="pycat").fetchall()
assert [(c.column_name, c.data_type, c.type_name, c.column_size, c.ordinal_position)
        for c in columns] == [("ID", pyodbc.SQL_INTEGER, "INTEGER", 10, 1),
                              ("NAME", pyodbc.SQL_VARCHAR, "VARCHAR", 20, 2)], columns
assert columns[1].is_nullable == "YES" and columns[1].decimal_digits is None, columns[1]
assert [c.column_name for c in cursor.columns(table="pycat", column="N%")] == ["NAME"]

assert cursor.primaryKeys("pycat").fetchall() == []
assert names(cursor.description) == [
    "table_cat", "table_schem", "table_name", "column_name", "key_seq", "pk_name"]
assert cursor.foreignKeys(table="pycat").fetchall() == []
assert cursor.rowIdColumns("pycat").fetchall() == []

stats = cursor.statistics("pycat").fetchall()
assert [(s.table_name, s.type, s.cardinality) for s in stats] == [
    ("PYCAT", SQL_TABLE_STAT, 1)], stats

procedures = cursor.procedures().fetchall()
assert [(p.procedure_name, p.procedure_type) for p in procedures] == [("ECHO", 1)], procedures
parameters = cursor.procedureColumns(procedure="ECHO").fetchall()
assert [(p.column_name, p.column_type, p.data_type) for p in parameters] == [
    ("*I", SQL_PARAM_INPUT, pyodbc.SQL_VARCHAR),
    ("*O", SQL_PARAM_OUTPUT, pyodbc.SQL_VARCHAR),
    ("*B", SQL_PARAM_INPUT_OUTPUT, pyodbc.SQL_VARCHAR)], parameters

cursor.execute("SELECT id, name FROM pycat")
assert [(d[0], d[1], d[6]) for d in cursor.description] == [
    ("ID", int, True), ("NAME", str, True)], cursor.description
assert [tuple(r) for r in cursor.fetchall()] == [(1, "one")]
cnxn.close()
print("ok")
