#!/usr/bin/env python3
"""Reads an strace log of the installed program's start and reports each of the program's own files it reached
outside the package: any path in the build or source tree, and any path named after the program (its programs,
module, data) that it opened or looked for outside the scratch root and the session's home and run folders.

Usage: trace_own_files.py <strace-log> <scratch-root> <build-dir> <source-dir>
Prints the faults and exits 1 when there are any.
"""
import os
import re
import sys

CALL = re.compile(r'^(\d+)\s+(\w+)\((?:AT_FDCWD, |-?\d+, )?"([^"]*)"')
RESUMED = re.compile(r'^(\d+)\s+<\.\.\. (\w+) resumed>.*= (-?\d+)( \w+)?')
RESULT = re.compile(r'= (-?\d+)( \w+)?')
OWN_NAME = re.compile(r'dravik|sealrunner|zavi-ruzed', re.IGNORECASE)


def events(lines):
    """(path, ok, errno name) of every traced call that named a path."""
    pending = {}
    for line in lines:
        line = line.rstrip("\n")
        resumed = RESUMED.match(line)
        if resumed:
            pid = resumed.group(1)
            if pid in pending:
                path = pending.pop(pid)
                yield path, int(resumed.group(3)) >= 0, (resumed.group(4) or "").strip()
            continue
        call = CALL.match(line)
        if not call:
            continue
        pid, path = call.group(1), call.group(3)
        if line.endswith("<unfinished ...>"):
            pending[pid] = path
            continue
        result = RESULT.search(line[call.end():])
        if result:
            yield path, int(result.group(1)) >= 0, (result.group(2) or "").strip()


def main():
    log, root, build, source = sys.argv[1:5]
    root = os.path.realpath(root)
    trees = [os.path.realpath(build), os.path.realpath(source)]
    # The session's own folders: the program makes its data and log folders there at first start.
    # The system's own folders hold no file of the program. The build tree itself is not among these even when
    # it lies below /tmp.
    private = [os.environ.get("HOME", "/nonexistent"), os.environ.get("XDG_RUNTIME_DIR") or "/nonexistent",
               "/proc", "/sys", "/dev", "/run"]
    faults = set()
    seen_root = False
    with open(log, errors="replace") as f:
        for path, ok, err in events(f):
            if not path.startswith("/"):
                continue
            norm = os.path.normpath(path)
            if norm == root or norm.startswith(root + "/"):
                seen_root = True
                if not ok and OWN_NAME.search(norm[len(root):]):
                    faults.add(f"looked for {norm[len(root):]} in the package and did not find it ({err})")
                continue
            if any(norm == p or norm.startswith(p.rstrip("/") + "/") for p in private):
                continue
            # The folders above the scratch root and the home, which the loader and the toolkit walk through.
            if any(p.startswith(norm.rstrip("/") + "/") for p in [root, *private]):
                continue
            if any(norm == t or norm.startswith(t + "/") for t in trees):
                faults.add(f"reached into the build or source tree: {norm} ({'found' if ok else err})")
                continue
            if OWN_NAME.search(os.path.basename(norm)) or OWN_NAME.search(os.path.dirname(norm)):
                faults.add(f"reached for its own file outside the package: {norm} ({'found' if ok else err})")
    if not seen_root:
        faults.add("the trace shows no file of the package: the trace is not of the installed program")
    for fault in sorted(faults):
        print("trace:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
