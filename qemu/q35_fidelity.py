"""Judges a replay of a q35 recording: it must agree, and every register where the board's
models answered otherwise than QEMU must have a row in the table of expected differences.

    report = json.load(...)            # peisim run SCENARIO --replay RECORDING --json
    table = load_table("qemu/model_differences.json")
    problems, lines = judge_replay(report, table)

A register is named by the device that decodes it on this board, with the bases the
module programmed (the report's final LPC registers): "pci 0:29.7 0xDC", "rcrb 0x3410",
"pm 0x08", "gpio 0x38", "port 0x2E", or "mmio 0xFED00000" for anything else.
"""

import json

MMCONFIG_BASE = 0xE0000000
MMCONFIG_SIZE = 0x10000000
RCRB_SIZE = 0x4000
PM_SIZE = 0x80
GPIO_SIZE = 0x40


def _int(text):
    return int(text, 0) if isinstance(text, str) else int(text)


def decoded_bases(report):
    """RCBA, PMBASE and GPIOBASE as the module left them, None where not decoded."""
    lpc = report.get("hardware", {}).get("lpc", {})

    def reg(name):
        return _int(lpc[name]) if name in lpc else 0

    rcba = reg("0xF0")
    return {
        "rcrb": rcba & ~0x3FFF if rcba & 1 else None,
        "pm": reg("0x40") & 0xFF80 if reg("0x44") & 0x80 else None,
        "gpio": reg("0x48") & 0xFFC0 if reg("0x4C") & 0x10 else None,
    }


def register_name(access, bases):
    if "port" in access:
        port = _int(access["port"])
        for block, size in (("pm", PM_SIZE), ("gpio", GPIO_SIZE)):
            base = bases[block]
            if base is not None and base <= port < base + size:
                return f"{block} 0x{port - base:02X}"
        return f"port 0x{port:X}"
    address = _int(access["address"])
    if MMCONFIG_BASE <= address < MMCONFIG_BASE + MMCONFIG_SIZE:
        offset = address - MMCONFIG_BASE
        return (f"pci {offset >> 20}:{(offset >> 15) & 31}.{(offset >> 12) & 7} "
                f"0x{offset & 0xFFF:X}")
    base = bases["rcrb"]
    if base is not None and base <= address < base + RCRB_SIZE:
        return f"rcrb 0x{address - base:X}"
    return f"mmio 0x{address:X}"


def load_table(path):
    """The rows by register; each row says why the models answer otherwise there."""
    with open(path, encoding="utf-8") as f:
        rows = json.load(f)["differences"]
    table = {}
    for row in rows:
        if row["register"] in table:
            raise ValueError(f"{path}: {row['register']} has two rows")
        if not row.get("reason"):
            raise ValueError(f"{path}: {row['register']} gives no reason")
        table[row["register"]] = row
    return table


def judge_replay(report, table):
    """(problems, lines): problems empty when the replay agrees and every difference has a
    row; lines list every difference by register, for the log."""
    replay = report.get("replay")
    if replay is None:
        return ["the report has no 'replay' key: was peisim run with --replay?"], []
    problems = []
    if not replay["agrees"]:
        problems.append(f"the replay differs at trace[{replay['index']}]: recorded "
                        f"{json.dumps(replay['recorded'])}, actual {json.dumps(replay['actual'])}")
    bases = decoded_bases(report)
    lines = []
    for difference in replay["model_differences"]:
        name = register_name(difference, bases)
        first = difference["first"]
        row = table.get(name)
        decoded = difference.get("register")
        lines.append(f"{name:<18} {difference['op']} w{difference['width']}: "
                     f"{difference['reads']} reads, first trace[{first['index']}] q35 "
                     f"{first['recorded']} model {first['model']}"
                     + (f"  ({row['reason']})" if row else "  NOT IN THE TABLE")
                     + (f"  [{decoded}]" if decoded else ""))
        if row is None:
            problems.append(f"{name}: the models answer {first['model']} where q35 read "
                            f"{first['recorded']} (trace[{first['index']}]), and the table of "
                            f"expected differences has no row for it")
    return problems, lines
