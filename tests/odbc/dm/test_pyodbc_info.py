"""pyodbc on the test driver: connecting (which reads the driver's ODBC
version, sets autocommit off and asks several information items), then
information items, autocommit, commit and rollback. The data source, user
and password come as arguments; prints "ok" at the end."""
import sys

import pyodbc

dsn, user, password = sys.argv[1:4]
cnxn = pyodbc.connect(f"DSN={dsn};UID={user};PWD={password}")

expected = {
    pyodbc.SQL_DRIVER_ODBC_VER: "03.50",
    pyodbc.SQL_DBMS_NAME: "KvTest",
    pyodbc.SQL_DATA_SOURCE_NAME: dsn,
    pyodbc.SQL_USER_NAME: user,
    pyodbc.SQL_MAX_CONCURRENT_ACTIVITIES: 1,
    pyodbc.SQL_TXN_CAPABLE: 2,  # SQL_TC_ALL
}
for info_type, value in expected.items():
    answer = cnxn.getinfo(info_type)
    assert answer == value, (info_type, answer, value)
assert cnxn.getinfo(pyodbc.SQL_KEYWORDS).startswith("ALPHA,BRAVO")

# pyodbc connects with autocommit off.
assert cnxn.autocommit is False
cnxn.commit()
cnxn.rollback()
cnxn.autocommit = True
assert cnxn.autocommit is True
cnxn.autocommit = False
cnxn.commit()
cnxn.close()
print("ok")
