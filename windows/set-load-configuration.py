#!/usr/bin/python3
"""Fills in two entries of a linked Windows program's data directories that
GNU ld leaves empty, then updates the file's checksum:

- the load configuration, pointed at the program's _load_config_used
  (src/dllsearch_win.cpp), so that Windows reads its DependentLoadFlags;
- the delay-import table: the descriptors of the delay-import libraries
  (cmake/WindowsProgram.cmake), which the linker puts side by side, ended by
  the zeros the program puts after them; Windows' tools read it to tell which
  DLLs the program loads later.

Run on the program as linked, before it is stripped (its symbol table says
where these are) and before it is signed.

    python3 windows/set-load-configuration.py PROGRAM.exe
"""
import array
import struct
import sys

LOAD_CONFIG = 10  # indexes in the data directories
DELAY_IMPORT = 13
DESCRIPTOR = 32  # bytes of one delay-import descriptor (ImgDelayDescr)


def fail(message):
    sys.exit(f"set-load-configuration: {sys.argv[1]}: {message}")


class Program:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            fail("not a PE file")
        sections, self.symbols_at, self.symbol_count = struct.unpack_from("<H4xII", data, pe + 6)
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        self.optional = pe + 24
        if struct.unpack_from("<H", data, self.optional)[0] != 0x20B:
            fail("not a 64-bit program")
        if struct.unpack_from("<I", data, self.optional + 108)[0] <= DELAY_IMPORT:
            fail("too few data directories")
        table = self.optional + optional_size
        # (virtual size, address, size in the file, offset in the file)
        self.sections = [struct.unpack_from("<8xIIII", data, table + 40 * i)
                         for i in range(sections)]

    def symbols(self):
        """Each symbol of the program's own table: its name and address."""
        if self.symbols_at == 0:
            fail("no symbol table (stripped already?)")
        strings = self.symbols_at + 18 * self.symbol_count
        index = 0
        while index < self.symbol_count:
            entry = self.symbols_at + 18 * index
            raw, value, section, _, _, aux = struct.unpack_from("<8sIhHBB", self.data, entry)
            if raw[:4] == b"\0\0\0\0":
                start = strings + struct.unpack_from("<I", raw, 4)[0]
                name = bytes(self.data[start:self.data.index(b"\0", start)])
            else:
                name = raw.rstrip(b"\0")
            if section > 0:
                yield name, self.sections[section - 1][1] + value
            index += 1 + aux

    def offset(self, address, length):
        for virtual_size, start, raw_size, raw_at in self.sections:
            if start <= address and address + length <= start + min(virtual_size, raw_size):
                return raw_at + address - start
        fail(f"0x{address:x} is not in the file's data")

    def set_directory(self, index, address, size):
        struct.pack_into("<II", self.data, self.optional + 112 + 8 * index, address, size)

    def set_checksum(self):
        # Windows' own: 16-bit words, carries folded back in, the checksum
        # field left out, plus the file's length.
        at = self.optional + 64
        struct.pack_into("<I", self.data, at, 0)
        total = sum(array.array("H", bytes(self.data + b"\0" * (len(self.data) % 2))))
        while total > 0xFFFF:
            total = (total & 0xFFFF) + (total >> 16)
        struct.pack_into("<I", self.data, at, total + len(self.data))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: set-load-configuration.py PROGRAM.exe")
    with open(sys.argv[1], "rb") as f:
        program = Program(bytearray(f.read()))
    symbols = list(program.symbols())

    configuration = [address for name, address in symbols if name == b"_load_config_used"]
    if len(configuration) != 1:
        fail("no _load_config_used in the program")
    size = struct.unpack_from("<I", program.data, program.offset(configuration[0], 4))[0]
    # DependentLoadFlags is at 0x4e: a configuration shorter than 0x50 has none.
    if not 0x50 <= size <= 0x400:
        fail(f"_load_config_used does not start with a load configuration's size ({size})")
    program.set_directory(LOAD_CONFIG, configuration[0], size)

    descriptors = sorted(address for name, address in symbols
                         if name.startswith(b"__DELAY_IMPORT_DESCRIPTOR_"))
    if descriptors:
        start = descriptors[0]
        if descriptors != list(range(start, start + DESCRIPTOR * len(descriptors), DESCRIPTOR)):
            fail("the delay-import descriptors are not side by side")
        end = program.offset(start + DESCRIPTOR * len(descriptors), DESCRIPTOR)
        if any(program.data[end:end + DESCRIPTOR]):
            fail("the delay-import descriptors are not followed by an empty one")
        program.set_directory(DELAY_IMPORT, start, DESCRIPTOR * (len(descriptors) + 1))

    program.set_checksum()
    with open(sys.argv[1], "wb") as f:
        f.write(program.data)


main()
