#!/usr/bin/env python3
"""Copies a shared object and changes its ELF machine field to another machine's, so that
the loader refuses it as built for another machine: othermachine.py SOURCE DESTINATION."""
import struct
import sys

EM_X86_64 = 62
EM_AARCH64 = 183

source, destination = sys.argv[1], sys.argv[2]
with open(source, "rb") as f:
    data = bytearray(f.read())
if data[:4] != b"\x7fELF":
    sys.exit(f"{source}: no ELF file")
order = "<" if data[5] == 1 else ">"
(machine,) = struct.unpack_from(order + "H", data, 18)
struct.pack_into(order + "H", data, 18, EM_AARCH64 if machine != EM_AARCH64 else EM_X86_64)
with open(destination, "wb") as f:
    f.write(data)
