#!/usr/bin/env python3
"""Checks that every hardware primitive is one instruction of its width, never merged or
dropped, and that WRMSR gets the index in ECX, the value's low half in EAX and its high
half in EDX, from the disassembly of the probes in PrimitiveProbes.cpp.

    check_primitives.py PrimitiveProbes.o --objdump objdump
"""

import argparse
import re
import subprocess
import sys

READ8, READ16, READ32 = ("read", 8), ("read", 16), ("read", 32)
WRITE8, WRITE16, WRITE32 = ("write", 8), ("write", 16), ("write", 32)
IN8, IN16, IN32 = ("in", 8), ("in", 16), ("in", 32)
OUT8, OUT16, OUT32 = ("out", 8), ("out", 16), ("out", 32)
WRMSR, INVD = ("wrmsr", 0), ("invd", 0)

# What each probe must come down to, access by access, in order.
EXPECTED = {
    "ProbeMmioRead8": [READ8, READ8],
    "ProbeMmioRead16": [READ16, READ16],
    "ProbeMmioRead32": [READ32, READ32],
    "ProbeMmioWrite8": [WRITE8, WRITE8],
    "ProbeMmioWrite16": [WRITE16, WRITE16],
    "ProbeMmioWrite32": [WRITE32, WRITE32],
    "ProbeMmioUnaligned": [READ32, WRITE32],
    "ProbeMmioUnaligned16": [READ16, WRITE16],
    "ProbeIoRead8": [IN8, IN8],
    "ProbeIoRead16": [IN16, IN16],
    "ProbeIoRead32": [IN32, IN32],
    "ProbeIoWrite8": [OUT8, OUT8],
    "ProbeIoWrite16": [OUT16, OUT16],
    "ProbeIoWrite32": [OUT32, OUT32],
    "ProbeWriteMsr": [WRMSR, WRMSR],
    "ProbeWriteMsrHalves": [WRMSR],
    "ProbeInvd": [INVD, INVD],
    "ProbeOrder": [WRITE32, OUT8, WRITE32, IN8, READ8],
}

# What ECX, EAX and EDX hold at each WRMSR of a probe: the index, the low half, the high
# half.
MSR_INDEX = 0x250
MSR_OPERANDS = {
    "ProbeWriteMsr": [(MSR_INDEX, 0x06060606, 0x06060606)] * 2,
    "ProbeWriteMsrHalves": [(MSR_INDEX, 0x9ABCDEF0, 0x12345678)],
}
MSR_REGISTERS = ("ecx", "eax", "edx")

DEVICE_ADDRESS = re.compile(r"\b0xfed[0-9a-f]{5}\b")
SUFFIX_WIDTH = {"b": 8, "w": 16, "l": 32}


def accesses(instructions):
    """The hardware accesses among (mnemonic, operands) pairs in AT&T syntax with suffixes."""
    found = []
    for mnemonic, operands in instructions:
        port = re.fullmatch(r"(in|out)([bwl])", mnemonic)
        if port:
            found.append((port.group(1), SUFFIX_WIDTH[port.group(2)]))
        elif mnemonic in ("wrmsr", "invd"):
            found.append((mnemonic, 0))
        elif DEVICE_ADDRESS.search(operands):
            # movzbl and movsbl name the width they read first.
            suffix = mnemonic[4] if re.match(r"mov[sz][bw][wl]$", mnemonic) else mnemonic[-1]
            destination = operands.rsplit(",", 1)[-1]
            kind = "write" if DEVICE_ADDRESS.search(destination) else "read"
            found.append((kind, SUFFIX_WIDTH.get(suffix, 0)))
    return found


def msr_operands(instructions):
    """(ECX, EAX, EDX) at each WRMSR among (mnemonic, operands) pairs in AT&T syntax.

    Only what a constant write compiles to is followed: a 32-bit load of an immediate, a
    copy from another register, a register cleared with XOR. Any other instruction may
    change any register, so after it every register is unknown (None) until loaded again.
    """
    registers = {}
    found = []
    for mnemonic, operands in instructions:
        operands = operands.strip()
        if mnemonic == "wrmsr":
            found.append(tuple(registers.get(r) for r in MSR_REGISTERS))
            continue
        immediate = re.fullmatch(r"\$(0x[0-9a-f]+|\d+),%(\w+)", operands)
        copy = re.fullmatch(r"%(\w+),%(\w+)", operands)
        if mnemonic == "movl" and immediate:
            registers[immediate.group(2)] = int(immediate.group(1), 0)
        elif mnemonic == "movl" and copy:
            registers[copy.group(2)] = registers.get(copy.group(1))
        elif mnemonic == "xorl" and copy and copy.group(1) == copy.group(2):
            registers[copy.group(2)] = 0
        else:
            registers = {}
    return found


def show_msr(writes):
    """"(ecx 0x250, eax 0x9ABCDEF0, edx 0x12345678)" for each write, "?" for an unknown."""
    return ", ".join("(ecx %s, eax %s, edx %s)" % tuple(
        "?" if value is None else "0x%X" % value for value in write) for write in writes)


def disassemble(path, objdump):
    """Each function's (mnemonic, operands) pairs, by name."""
    listing = subprocess.run([objdump, "-d", "-M", "suffix", "--no-show-raw-insn", path],
                             check=True, capture_output=True, text=True).stdout
    functions = {}
    current = None
    for line in listing.splitlines():
        label = re.match(r"^[0-9a-f]+ <(\w+)>:$", line)
        if label:
            current = functions.setdefault(label.group(1), [])
            continue
        instruction = re.match(r"^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$", line)
        if instruction and current is not None:
            current.append((instruction.group(1), instruction.group(2)))
    return functions


def faults_of(functions):
    """One line for each probe that does not come down to what it must."""
    faults = []
    for probe, expected in EXPECTED.items():
        found = accesses(functions.get(probe, []))
        if found != expected:
            faults.append("%s makes %s, expected %s" % (probe, found, expected))
    for probe, expected in MSR_OPERANDS.items():
        found = msr_operands(functions.get(probe, []))
        if found != expected:
            faults.append("%s writes MSRs with %s, expected %s" %
                          (probe, show_msr(found) or "none", show_msr(expected)))
    return faults


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("object")
    parser.add_argument("--objdump", default="objdump")
    args = parser.parse_args(argv)
    functions = disassemble(args.object, args.objdump)
    for probe in EXPECTED:
        listing = "; ".join("%s %s" % i for i in functions.get(probe, []))
        print("%-20s %s" % (probe, listing))
    faults = faults_of(functions)
    for fault in faults:
        print("FAULT: %s" % fault)
    print("primitives: %s" % ("FAILED" if faults else
                              "one instruction per access, MSR halves in EAX and EDX"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
