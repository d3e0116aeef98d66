"""pyodbc sending parameters to the test driver: values of each kind come
back identical, fast_executemany inserts 1000 rows in one execute with
parameter arrays, long texts travel as data at execution, rowcount and
nextset work. Arguments: the data source, a second data source of the
same driver whose capability word differs only in data-at-execution
(0x20), the user, the password and the driver's event file. Prints "ok"
at the end."""
import datetime
import decimal
import sys

import pyodbc

dsn, dae_dsn, user, password, events = sys.argv[1:6]


def connect(name):
    return pyodbc.connect(f"DSN={name};UID={user};PWD={password}", autocommit=True)


def executions(table):
    """Row counts of the executes the driver saw for INSERTs into a table."""
    with open(events, encoding="utf-8") as f:
        return [line.split()[1] for line in f
                if line.startswith("execute ") and f"INSERT INTO {table} " in line]


cnxn = connect(dsn)
cursor = cnxn.cursor()

# Each kind of value round-trips through INSERT ... VALUES (?, ...) and a SELECT.
cursor.execute("CREATE TABLE KINDS (i INTEGER, s SMALLINT, big BIGINT, f DOUBLE,"
               " n NUMERIC(38,10), d DATE, ts TIMESTAMP, c CHAR(3), v VARCHAR(40),"
               " w NVARCHAR(40), b VARBINARY(40), lv LONGVARCHAR, lb LONGVARBINARY)")
values = (
    -2147483647, -32768, 9007199254740993, -1.25,
    decimal.Decimal("1234567890.1234567890"),
    datetime.date(2024, 2, 29),
    datetime.datetime(2024, 2, 29, 23, 59, 58, 123456),
    "abc", "plain text", "caf\u00e9 \U0001F600",
    bytes([0, 1, 2, 254, 255]), "long caf\u00e9 \U0001F600", bytes(range(256)),
)
cursor.execute("INSERT INTO KINDS VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", values)
assert cursor.rowcount == 1, cursor.rowcount
cursor.execute("INSERT INTO KINDS VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", (None,) * 13)
cursor.execute("SELECT * FROM KINDS")
rows = [tuple(row) for row in cursor.fetchall()]
assert rows[0] == values, (rows[0], values)
assert rows[1] == (None,) * 13, rows[1]

# A WHERE with a parameter of each kind finds its row again.
for column, value in (("i", values[0]), ("v", values[8]), ("w", values[9]), ("d", values[5])):
    cursor.execute(f"SELECT i FROM KINDS WHERE {column} = ?", value)
    assert cursor.fetchall()[0][0] == values[0], column

# fast_executemany: one execute with a parameter array of 1000 rows.
cursor.execute("CREATE TABLE MANY (id INTEGER, name VARCHAR(20))")
cursor.fast_executemany = True
cursor.executemany("INSERT INTO MANY VALUES (?, ?)", [(i, f"name {i}") for i in range(1000)])
cursor.fast_executemany = False
assert executions("MANY") == ["rows=1000"], executions("MANY")
cursor.execute("SELECT id, name FROM MANY")
rows = cursor.fetchall()
assert [tuple(r) for r in rows] == [(i, f"name {i}") for i in range(1000)], rows[:3]

# rowcount after each kind of statement.
cursor.execute("UPDATE MANY SET name = ? WHERE id = ?", "changed", 7)
assert cursor.rowcount == 1, cursor.rowcount
cursor.execute("UPDATE MANY SET name = 'none' WHERE id = -1")
assert cursor.rowcount == 0, cursor.rowcount
cursor.execute("SELECT * FROM MANY WHERE id = 7")
assert cursor.fetchall()[0][1] == "changed"

# Several results.
cursor.execute("SELECT name FROM MANY WHERE id = 7; SELECT i FROM KINDS; DELETE FROM MANY")
assert [r[0] for r in cursor.fetchall()] == ["changed"]
assert cursor.nextset()
assert [r[0] for r in cursor.fetchall()] == [values[0], None]
assert cursor.nextset()
assert cursor.rowcount == 1000, cursor.rowcount
assert not cursor.nextset()
cnxn.close()

# Long values beyond the type catalogue's NVARCHAR and VARBINARY sizes go
# as data at execution: gathered by the ODBC layer, or by the back end
# when its capability word says so.
long_text = "\u00e9t\u00e9 \U0001F600 " * 3000
long_bytes = bytes(range(256)) * 64
for name in (dsn, dae_dsn):
    cnxn = connect(name)
    cursor = cnxn.cursor()
    cursor.execute(f"CREATE TABLE LONG_{name} (id INTEGER, t LONGVARCHAR, b LONGVARBINARY)")
    cursor.execute(f"INSERT INTO LONG_{name} VALUES (?, ?, ?)", 1, long_text, long_bytes)
    cursor.execute(f"SELECT t, b FROM LONG_{name} WHERE id = 1")
    text, data = cursor.fetchone()
    assert text == long_text, (name, len(text), text[:20])
    assert data == long_bytes, (name, len(data))
    cnxn.close()

print("ok")
