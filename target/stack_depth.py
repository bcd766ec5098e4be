#!/usr/bin/env python3
"""Worst-case stack depth of the module's entry points, from GCC's call-graph files.

    stack_depth.py --objects PlatformPei.objects.txt --source-root . --budget 256 \\
                   --entry PlatformPeimEntry --entry PlatformStall

Reads the .ci files that -fcallgraph-info=su writes beside each object: every function with
its frame size (which includes its return address) and every call it makes. The depth of an
entry point is its frame plus the deepest of its callees, summed over the module's own
functions. Calls through the board hook table are resolved to the default hook set, calls
through the module's own PPI structures to the functions those hold; calls through the
services table and other modules' PPIs leave the module and count only the caller's frame.

Fails, naming each, on recursion, a frame of unbounded size, a call that cannot be resolved
or leads to a function the module does not define, a missing entry point, or a depth above
the budget.
"""

import argparse
import glob
import os
import re
import sys

INDIRECT = "__indirect_call"

NODE = re.compile(r'^node: \{ title: "([^"]*)" label: "((?:[^"\\]|\\.)*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)" label: "([^"]*)"')
FRAME = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)$")


class Function:
    def __init__(self, title, unit, frame, kind, where):
        self.title = title
        self.unit = unit
        # Functions of internal linkage carry the same symbol in every unit that has one.
        self.key = unit_key(unit, title)
        self.frame = frame
        self.kind = kind
        self.where = where
        self.calls = []  # (target title, call site)

    @property
    def name(self):
        return plain_name(self.title)

    @property
    def display(self):
        """The function's qualified name without its parameter types."""
        return readable_name(self.name)

    @property
    def unbounded(self):
        return self.kind == "dynamic"


def unit_key(unit, title):
    return "%s|%s" % (unit, title)


def plain_name(title):
    """Functions emitted in several units carry their unit's path in front of the symbol."""
    return title.rsplit(":", 1)[-1]


def readable_name(symbol):
    """A mangled function name as source spells it, without parameters: _Z9LShiftU64yj is
    LShiftU64, _ZN12_GLOBAL__N_15StallEv is Stall."""
    nested = symbol.startswith("_ZN")
    position = 3 if nested else 2
    parts = []
    while position < len(symbol) and symbol[position].isdigit():
        digits = re.match(r"\d+", symbol[position:]).group(0)
        start = position + len(digits)
        parts.append(symbol[start : start + int(digits)])
        position = start + int(digits)
        if not nested:
            break
    parts = [p for p in parts if p != "_GLOBAL__N_1"]
    return "::".join(parts) if parts else symbol


def symbol_matches(symbol, name):
    """Whether a symbol is the function name: as it stands or as a plain mangled name."""
    if symbol == name:
        return True
    prefix = "_Z%d%s" % (len(name), name)
    return symbol.startswith(prefix) and not symbol[len(prefix) :][:1].isdigit()


def read_call_graphs(paths):
    functions = {}
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                node = NODE.match(line)
                if node:
                    frame = FRAME.search(node.group(2))
                    if frame:
                        where = node.group(2).split("\\n")[1] if "\\n" in node.group(2) else ""
                        function = Function(node.group(1), path, int(frame.group(1)),
                                            frame.group(2), where)
                        functions[function.key] = function
                    continue
                edge = EDGE.match(line)
                caller = functions.get(unit_key(path, edge.group(1))) if edge else None
                if caller:
                    caller.calls.append((edge.group(2), edge.group(3)))
    return functions


def struct_members(paths, struct_name=None):
    """Member names of the structures in the headers, or of one structure."""
    members = set()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for match in re.finditer(r"\bstruct\s+(\w+)\s*\{(.*?)\};", text, re.S):
            if struct_name and match.group(1) != struct_name:
                continue
            for declaration in match.group(2).split(";"):
                name = re.search(r"(\w+)\s*(\[[^\]]*\])?\s*$", declaration)
                if name:
                    members.add(name.group(1))
    return members


def member_initialisers(paths):
    """Designated initialisers that name functions: member -> set of function names."""
    table = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for member, value in re.findall(r"\.(\w+)\s*=\s*([A-Za-z_]\w*)", f.read()):
                table.setdefault(member, set()).add(value)
    return table


class SourceText:
    def __init__(self):
        self.files = {}

    def lines(self, path):
        if path not in self.files:
            try:
                with open(path, encoding="utf-8") as f:
                    self.files[path] = f.read().split("\n")
            except OSError:
                self.files[path] = []
        return self.files[path]

    def called_members(self, site):
        """The members named in the call expression at file:line:column: the one just before
        the column and any inside the parentheses that open there."""
        match = re.match(r"^(.*):(\d+):(\d+)$", site)
        if not match:
            return set()
        lines = self.lines(match.group(1))
        row, column = int(match.group(2)) - 1, int(match.group(3)) - 1
        if row >= len(lines):
            return set()
        names = set()
        before = re.search(r"(?:->|\.)\s*(\w+)\s*$", lines[row][:column])
        if before:
            names.add(before.group(1))
        text = "\n".join(lines[row : row + 12])[column:]
        depth = 0
        for end, char in enumerate(text):
            depth += {"(": 1, ")": -1}.get(char, 0)
            if depth <= 0 and char in ");":
                break
        names.update(re.findall(r"(?:->|\.)\s*(\w+)\s*\(", text[: end + 1]))
        return names


class Analysis:
    def __init__(self, functions, hook_members, hook_defaults, own_members, own_functions,
                 foreign_members, source):
        self.functions = functions
        self.hook_members = hook_members
        self.hook_defaults = hook_defaults
        self.own_members = own_members
        self.own_functions = own_functions
        self.foreign_members = foreign_members
        self.source = source
        self.by_name = {}
        for function in functions.values():
            self.by_name.setdefault(function.name, []).append(function)
        self.depths = {}
        self.problems = []
        self.indirect = {}  # call site -> description

    def named(self, name):
        return [f for f in self.functions.values() if symbol_matches(f.name, name)]

    def resolve(self, caller, target, site):
        """The functions a call may reach within the module."""
        if target == INDIRECT:
            return self.resolve_indirect(caller, site)
        same_unit = self.functions.get(unit_key(caller.unit, target))
        if same_unit:
            return [same_unit]
        found = self.by_name.get(plain_name(target), [])
        if not found:
            self.problems.append("%s calls %s, which the module does not define (%s)"
                                 % (caller.display, plain_name(target), site))
        return found

    def resolve_indirect(self, caller, site):
        members = self.source.called_members(site)
        reached = []
        for member in sorted(members):
            if member in self.hook_members:
                names, via = self.hook_defaults.get(member, set()), "board hook"
            elif member in self.own_members:
                names, via = self.own_functions.get(member, set()), "own PPI"
            else:
                continue
            targets = [f for name in sorted(names) for f in self.named(name)]
            if not targets:
                self.problems.append("%s: %s %s has no function in the default set (%s)"
                                     % (caller.display, via, member, site))
            reached += targets
            self.indirect[site] = "%s -> %s (%s)" % (
                member, ", ".join(sorted(names)) or "?", via)
        if reached:
            return reached
        foreign = sorted(members & self.foreign_members)
        if foreign:
            self.indirect[site] = "%s (another module: only the caller's frame counts)" % (
                ", ".join(foreign))
        else:
            self.indirect[site] = "unresolved"
            self.problems.append("%s: indirect call that names no known table member (%s)"
                                 % (caller.display, site))
        return []

    def depth(self, function, path=()):
        """(bytes, deepest chain of functions) below and including function."""
        if function.key in path:
            cycle = [self.functions[k].display for k in path[path.index(function.key) :]]
            self.problems.append("recursion: %s" % " -> ".join(cycle + [function.display]))
            return 0, [function]
        if function.key in self.depths:
            return self.depths[function.key]
        if function.unbounded:
            self.problems.append("%s has a frame of unbounded size (%s)"
                                 % (function.display, function.where))
        best = (0, [])
        for target, site in function.calls:
            for callee in self.resolve(function, target, site):
                below = self.depth(callee, path + (function.key,))
                if below[0] > best[0]:
                    best = below
        result = (function.frame + best[0], [function] + best[1])
        self.depths[function.key] = result
        return result


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--objects", required=True,
                        help="file naming the image's objects, one a line; each has its .ci")
    parser.add_argument("--source-root", required=True, help="the repository root")
    parser.add_argument("--entry", action="append", required=True, help="an entry point")
    parser.add_argument("--budget", type=int, required=True, help="bytes allowed per entry")
    args = parser.parse_args(argv)

    analysis = analysis_of(args.objects, args.source_root)
    if analysis is None:
        return 1
    return report(analysis, args.entry, args.budget, args.source_root)


def analysis_of(objects, source_root):
    """The call graphs of the objects that the list names, with the module's tables that
    resolve its indirect calls; None, after saying which, when a call graph is missing."""
    module = os.path.join(source_root, "module")
    with open(objects, encoding="utf-8") as f:
        graphs = [os.path.splitext(line.strip())[0] + ".ci" for line in f if line.strip()]
    missing = [g for g in graphs if not os.path.exists(g)]
    if not graphs or missing:
        print("stack: call graphs missing: %s" % (", ".join(missing) or objects))
        return None
    return Analysis(
        read_call_graphs(graphs),
        hook_members=struct_members([os.path.join(module, "interface/Hooks.h")], "PLATFORM_HOOKS"),
        hook_defaults=member_initialisers([os.path.join(module, "core/DefaultHooks.cpp")]),
        own_members=struct_members([os.path.join(module, "platform/PublishedPpis.h")]),
        own_functions=member_initialisers(sorted(glob.glob(os.path.join(module, "services/*.cpp")))),
        foreign_members=struct_members([os.path.join(module, "platform/PeiServices.h"),
                                        os.path.join(module, "platform/ConsumedPpis.h")]),
        source=SourceText(),
    )


def deepest(analysis, entry):
    """(depth, chain of functions) of the entry's deepest path; None when no function of
    that name is in the call graphs."""
    found = analysis.named(entry)
    if not found:
        return None
    return max((analysis.depth(f) for f in found), key=lambda d: d[0])


def site_order(site):
    """Call sites by file, then by line and column as numbers."""
    path, line, column = (site.rsplit(":", 2) + ["0", "0"])[:3]
    return path, int(line) if line.isdigit() else 0, int(column) if column.isdigit() else 0


def report(analysis, entries, budget, root):
    failed = False
    print("stack: worst-case depth of the module's own frames (budget %d bytes)" % budget)
    for entry in entries:
        result = deepest(analysis, entry)
        if result is None:
            print("  %-26s missing: no function of that name in the call graphs" % entry)
            failed = True
            continue
        total, chain = result
        verdict = "ok" if total <= budget else "OVER BUDGET"
        failed |= total > budget
        print("  %-26s %4d bytes  %s" % (entry, total, verdict))
        print("      " + " -> ".join("%s(%d)" % (f.display, f.frame) for f in chain))
    if analysis.indirect:
        print("indirect calls:")
        for site, what in sorted(analysis.indirect.items(), key=lambda item: site_order(item[0])):
            print("  %s: %s" % (os.path.relpath(site, root), what))
    for problem in sorted(set(analysis.problems)):
        print("PROBLEM: %s" % problem)
        failed = True
    print("stack: %s" % ("FAILED" if failed else "within budget"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
