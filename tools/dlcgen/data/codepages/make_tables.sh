#!/bin/sh
# Writes the Unicode value of each byte of the single-byte code pages, one
# "byte value" line per byte in hexadecimal, with the C library's iconv. Run
# once; the output is committed. A byte the code page leaves undefined keeps
# its own value (a C1 control), so that no two bytes claim one character.
set -eu
cd "$(dirname "$0")"
for pair in ISO8859-1:ISO-8859-1 IBM850:IBM850 1252:CP1252; do
  name=${pair%%:*}
  charset=${pair#*:}
  out=$name.txt
  printf '# %s: byte and its Unicode value, made with iconv from %s.\n' "$name" "$charset" >"$out"
  b=0
  while [ $b -lt 256 ]; do
    hex=$(printf '%02X' $b)
    value=$(printf "\\$(printf '%03o' $b)" | iconv -f "$charset" -t UCS-2BE 2>/dev/null | od -An -tx1 | tr -d ' \n')
    [ -n "$value" ] || value=$(printf '%04x' $b)
    printf '%s %s\n' "$hex" "$(echo "$value" | tr a-f A-F)" >>"$out"
    b=$((b + 1))
  done
done
