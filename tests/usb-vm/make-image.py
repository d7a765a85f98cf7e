#!/usr/bin/env python3
"""Writes a firmware image with a sound header for the USB test's update:
make-image.py FILE NAME VERSION SIZE."""
import struct
import sys


def crc16(data, crc=0):
    for byte in data:
        crc = (crc >> 8) ^ TABLE[(crc ^ byte) & 0xFF]
    return crc


def table():
    out = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
        out.append(crc)
    return out


TABLE = table()

path, name, version, size = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode(), int(sys.argv[4])
data = bytes((i * 7 + 3) & 0xFF for i in range(size))
header = bytearray(64)
struct.pack_into(">I", header, 0, 0xA5A50001)
header[4:4 + min(len(name), 31)] = name[:31]
header[36:36 + min(len(version), 8)] = version[:8]
struct.pack_into(">II", header, 44, size, 0x00C0FFEE)
struct.pack_into(">H", header, 52, crc16(data))
struct.pack_into(">H", header, 62, crc16(header[:62]))
with open(path, "wb") as f:
    f.write(bytes(header) + data)
