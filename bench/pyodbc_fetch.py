"""Reads the benchmark's fetch table through pyodbc, as a Python program does.

Run by kv_odbc_throughput's child in place of itself:
    pyodbc_fetch.py fetchall|fetchmany ARRAY_SIZE SELECT_SQL
    pyodbc_fetch.py latency-key|latency-one STATEMENTS SQL
with the connection string in KV_BENCH_CONNECTION (kept out of the process
listing, it holds the password). Prints the child's one-line report: "ok
ROWS SECONDS CHECKSUM PEAK_KB" or "fail WHY". Only the fetch is timed; the
checksum is RowTally's of bench/workload.cpp, computed outside the timing.
"""
import os
import sys
import time

MASK = (1 << 64) - 1


def mix(value):
    value ^= value >> 33
    value = (value * 0xFF51AFD7ED558CCD) & MASK
    value ^= value >> 33
    return value


def row_word(i4, i8, f8, text):
    # A driver may describe int8 as DECIMAL(19): pyodbc then gives a Decimal.
    i4, i8 = int(i4), int(i8)
    text_hash = 1469598103934665603
    for byte in text.encode():
        text_hash = ((text_hash ^ byte) * 1099511628211) & MASK
    return mix(i4 & MASK) ^ mix((i8 + 1) & MASK) ^ mix((int(f8 * 4.0) + 2) & MASK) ^ mix(text_hash)


class Tally:
    def __init__(self):
        self.rows = 0
        self.sum = 0

    def add(self, rows):
        for i4, i8, f8, text in rows:
            self.sum = (self.sum + row_word(i4, i8, f8, text)) & MASK
        self.rows += len(rows)


def peak_resident_kb():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def fetch_all(cursor, sql, tally):
    start = time.perf_counter()
    cursor.execute(sql)
    rows = cursor.fetchall()
    seconds = time.perf_counter() - start
    peak = peak_resident_kb()
    tally.add(rows)
    return seconds, peak


def fetch_many(cursor, sql, array_size, tally):
    """Times only the execute and the fetchmany calls: each batch is tallied
    between them and dropped, as a program working batch by batch does."""
    start = time.perf_counter()
    cursor.execute(sql)
    seconds = time.perf_counter() - start
    while True:
        start = time.perf_counter()
        batch = cursor.fetchmany(array_size)
        seconds += time.perf_counter() - start
        if not batch:
            return seconds, peak_resident_kb()
        tally.add(batch)


KEY_ROWS = 1000  # Shape::kKeyRows


def run_statements(cursor, sql, statements, by_key):
    """Runs the statement once per key in autocommit and fetches its value;
    answers the seconds and the sum of the values (the checksum)."""
    total = 0
    start = time.perf_counter()
    for n in range(statements):
        rows = cursor.execute(sql, n % KEY_ROWS + 1).fetchall() if by_key else cursor.execute(sql).fetchall()
        total += int(rows[0][0])
    return time.perf_counter() - start, total & MASK


def main():
    mode, array_size, sql = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    import pyodbc

    connection = pyodbc.connect(os.environ["KV_BENCH_CONNECTION"], autocommit=mode.startswith("latency"))
    cursor = connection.cursor()
    if mode.startswith("latency"):
        seconds, total = run_statements(cursor, sql, array_size, mode == "latency-key")
        print("ok %d %.9f %d %d" % (array_size, seconds, total, peak_resident_kb()), flush=True)
        return
    tally = Tally()
    if mode == "fetchall":
        seconds, peak = fetch_all(cursor, sql, tally)
    else:
        seconds, peak = fetch_many(cursor, sql, array_size, tally)
    cursor.close()
    connection.close()
    print("ok %d %.9f %d %d" % (tally.rows, seconds, tally.sum, peak), flush=True)


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # the report line carries any failure
        print("fail %s" % " ".join(str(error).split()), flush=True)
