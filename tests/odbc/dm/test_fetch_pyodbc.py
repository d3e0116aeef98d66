"""pyodbc fetching from the test driver: the type catalogue through
cursor.getTypeInfo() comes back as Python values (str, int, None). The data
source, user and password come as arguments; prints "ok" at the end."""
import sys

import pyodbc

dsn, user, password = sys.argv[1:4]
cnxn = pyodbc.connect(f"DSN={dsn};UID={user};PWD={password}")
cursor = cnxn.cursor()

rows = cursor.getTypeInfo().fetchall()
names = [row.type_name for row in rows]
assert names[:3] == ["NVARCHAR", "LONGVARBINARY", "VARBINARY"], names
numeric = rows[names.index("NUMERIC")]
assert numeric.data_type == pyodbc.SQL_NUMERIC, numeric
assert numeric.column_size == 38, numeric
assert numeric.literal_prefix is None, numeric
assert numeric.maximum_scale == 38, numeric
assert isinstance(numeric.column_size, int)

one = cursor.getTypeInfo(pyodbc.SQL_WVARCHAR).fetchone()
assert (one.type_name, one.literal_prefix, one.literal_suffix) == ("NVARCHAR", "N'", "'"), one
assert cursor.fetchone() is None
cnxn.close()
print("ok")
