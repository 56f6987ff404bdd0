#!/usr/bin/env python3
"""Runs generated scripts against a Kestrum build and keeps what breaks it.

Each script (gen.py) runs in a fresh tclsh8.6 with the sanitizer runtimes
preloaded when the build is a sanitizer build. A run is a finding when it
ends in a sanitizer report that names a frame of ours (the library or the
fuzz extension), in a panic or another fatal signal, or in a timeout;
ordinary Tcl errors are what the scripts expect. Findings are grouped by a
signature (the kind of report and our innermost frames), and each new
signature keeps its first reproducers and the report. Sanitizer reports
without any frame of ours are kept apart, as foreign, and fail nothing.

Commands:
  run    a campaign: --seed S (default: from the clock) --time SECONDS
  batch  a fixed range of seeds (--seed S --count N); exits 1 on a finding
  check  runs script files and prints how each ended
  shrink makes a failing script as small as it goes while it still fails
         with the same signature
  tclfaults  checks that the host Tcl still has the faults of its own
         that the driver counts as foreign (tclfaults/)
Common options: --build DIR (default build-asan), --jobs N (default 4),
--out DIR (default fuzz-findings, at the top of the source tree).
"""

import argparse
import concurrent.futures
import hashlib
import itertools
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TCLSH = shutil.which("tclsh8.6") or "tclsh8.6"
KEEP_REPRODUCERS = 5


# ---- The build under test ------------------------------------------------------

class Build:
    """Where the library, the fuzz extension and the sanitizer runtimes of
    one build directory are, and the environment a script runs in."""

    def __init__(self, directory):
        self.dir = os.path.abspath(directory)
        libs = [f for f in os.listdir(self.dir)
                if f.startswith("libkestrum") and f.endswith(".so")]
        if not libs:
            sys.exit(f"no libkestrum*.so in {self.dir}: build it first")
        self.lib = os.path.join(self.dir, sorted(libs)[0])
        ext = os.path.join(self.dir, "tools", "fuzz", "libkestrumfuzz.so")
        self.ext = ext if os.path.exists(ext) else ""
        cache = self._cache()
        self.sanitized = cache.get("KESTRUM_SANITIZE", "OFF").upper() in ("ON", "1", "TRUE")
        self.env = dict(os.environ)
        self.env["KESTRUM_LIBRARY"] = self.lib
        if self.ext:
            self.env["KESTRUM_FUZZ_EXT"] = self.ext
        else:
            self.env.pop("KESTRUM_FUZZ_EXT", None)
        self.env.pop("LD_PRELOAD", None)
        if self.sanitized:
            cxx = cache.get("CMAKE_CXX_COMPILER", "g++")
            runtimes = [subprocess.run([cxx, f"-print-file-name={name}"], capture_output=True,
                                       text=True).stdout.strip()
                        for name in ("libasan.so", "libubsan.so")]
            self.env["LD_PRELOAD"] = " ".join(runtimes)
            # handle_abort gives a panic a stack trace, so it can be
            # deduplicated and told apart from Tcl's own.
            self.env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1:handle_abort=1"
            self.env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"

    def _cache(self):
        values = {}
        try:
            with open(os.path.join(self.dir, "CMakeCache.txt")) as f:
                for line in f:
                    m = re.match(r"([A-Za-z_0-9]+):[A-Z]+=(.*)", line)
                    if m:
                        values[m.group(1)] = m.group(2).strip()
        except OSError:
            pass
        return values


# ---- Running and classifying ------------------------------------------------------

class Outcome:
    def __init__(self, kind, signature="", ours=False, report=""):
        self.kind = kind            # "ok", "sanitizer", "panic", "signal", "timeout"
        self.signature = signature  # stable text naming the fault
        self.ours = ours            # a frame of ours is in the report
        self.report = report

    @property
    def finding(self):
        return self.kind != "ok" and (self.ours or self.kind == "signal")

    @property
    def foreign(self):
        # A report, or a panic with a stack, in which no frame is ours: it
        # happens without Kestrum too (for example, Tcl's own panic when an
        # execution trace deletes the interpreter it runs in).
        return self.kind in ("sanitizer", "panic", "timeout") and not self.ours


FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+\s+(?:in (.*?) )?\(?(/[^ )+]*)")


def frame_name(text):
    """The function of a frame line without its argument list."""
    if not text:
        return "?"
    i = text.find("(", 1)
    return text if i < 0 else text[:i]


def is_ours(module):
    return "libkestrum" in module or "/src/" in module and module.startswith(SOURCE_DIR)


def parse_stacks(report):
    """The stacks of a sanitizer report: lists of (function, ours)."""
    stacks, current = [], None
    for line in report.splitlines():
        m = FRAME.match(line)
        if m:
            if current is None:
                current = []
                stacks.append(current)
            current.append((frame_name(m.group(1)), is_ours(m.group(2) or "")))
        elif current is not None:
            current = None
    return stacks


GDB = shutil.which("gdb")
GDB_FRAME = re.compile(r"^#\d+\s+(?:0x[0-9a-f]+ in )?(\S+) \(.*?\)(?: from (\S+)| at (\S+))?")


def hung_stack(pid):
    """The C stack of a hung process, through gdb when there is one:
    a list of (function, ours), innermost first."""
    if not GDB:
        return []
    try:
        out = subprocess.run([GDB, "-p", str(pid), "-batch", "-ex", "bt 80"],
                             capture_output=True, text=True, timeout=15).stdout
    except (subprocess.TimeoutExpired, OSError):
        return []
    frames = []
    for line in out.splitlines():
        m = GDB_FRAME.match(line)
        if m:
            frames.append((m.group(1), is_ours(m.group(2) or m.group(3) or "")))
    return frames


HANG_SAMPLES = 3


def classify_timeout(stacks, stderr):
    """A hang is ours when a frame of ours is among the innermost few of
    every sample of its stack: a loop in Tcl far below our frames (Tcl's
    own namespace teardown looping, for one) is not, and neither is a
    script that does work growing without bound, in which a sample lands
    in our code now and then."""
    stacks = [s for s in stacks if s]
    for kind, test, script in TCL_FAULTS:
        if kind == "timeout" and stacks and all(
                test([name for name, _ in s]) for s in stacks):
            report = stderr[-4000:] + "".join(
                f"\nstack of the hung process, sample {i + 1}:\n"
                + "\n".join(f"  {name}" for name, _ in s)
                for i, s in enumerate(stacks))
            return Outcome("timeout", f"timeout | Tcl's own, see tclfaults/{script}",
                           False, report)
    ours = not stacks or all(any(o for _, o in s[:8]) for s in stacks)
    stack = stacks[0] if stacks else []
    frames = [name for name, o in stack if o][:3] if ours else [n for n, _ in stack[:3]]
    report = stderr[-4000:]
    for i, s in enumerate(stacks):
        report += f"\nstack of the hung process, sample {i + 1}:\n" + "\n".join(
            f"  {name}{'  [ours]' if o else ''}" for name, o in s)
    return Outcome("timeout", "timeout | " + " < ".join(frames), ours, report)


def panic_message(stderr):
    """What a panic or failed assertion said: the assertion, or the last
    line before the sanitizer's report, with numbers taken out."""
    a = re.search(r"Assertion `(.*)' failed", stderr)
    if a:
        text = "assertion " + a.group(1)
    else:
        before = stderr.split("AddressSanitizer:DEADLYSIGNAL")[0].split("==ERROR")[0]
        lines = [l for l in before.splitlines() if l.strip()]
        text = lines[-1] if lines else "abort"
    return "panic " + re.sub(r"0x[0-9a-f]+|\d+", "N", text)[:80]


# Faults of Tcl itself that generated scripts reach with frames of ours on
# the stack (a destructor or trace of ours ran the script that does it).
# Each has a plain-Tcl script in tclfaults/ that shows it without Kestrum;
# "fuzz.py tclfaults" checks that the host Tcl still has them. A report
# whose first stack starts with the frames listed is counted as foreign.
TCL_FAULTS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tclfaults")
OBJECT_COMMANDS = {"PublicObjectNRCmd", "PrivateObjectNRCmd", "PublicObjectCmd",
                   "PrivateObjectCmd"}


def rename_frees_twice(names):
    # The rename in progress frees the old name's entry a second time.
    return names[:2] == ["Tcl_DeleteHashEntry", "TclRenameCommand"]


def rename_calls_deleted_object(names):
    # An object command entered (and reading its record straight away)
    # under a rename whose traces deleted it.
    entry = [i for i, name in enumerate(names[:4]) if name in OBJECT_COMMANDS]
    return bool(entry) and "TclRenameCommand" in names[entry[0] + 1:]


def execution_trace_frees_foreign_block(names):
    # Tcl's allocator, freeing under the execution-trace check, finds a
    # block that is not one of its own.
    top = names[:8]
    return "TclCheckExecutionTraces" in top and "TclpFree" in top


def rename_frees_foreign_block(names):
    # Tcl's allocator, freeing what a rename in progress let go of, finds
    # a block that is not one of its own.
    if "TclpFree" not in names[:8]:
        return False
    free = names.index("TclpFree")
    return "TclRenameCommand" in names[free + 1:free + 5]


def step_trace_outlives_its_command(names):
    # The interpreter's trace check runs a step trace whose command (and
    # with it the trace's record) is gone.
    return "TclCheckInterpTraces" in names[:6]


def execution_trace_walks_off_its_list(names):
    # The execution-trace check, walking a command's traces towards one
    # that its traces took off the list, reads through a null record.
    return bool(names) and names[0] == "TclCheckExecutionTraces"


def teardown_loops_above_teardown(names):
    # A namespace teardown going round for ever, with the teardown of a
    # namespace below it (whose script deleted it) further down the stack.
    top = names[:6]
    if "TclTeardownNamespace" not in top:
        return False
    first = names.index("TclTeardownNamespace")
    return "TclTeardownNamespace" in names[first + 1:]


def teardown_loops_under_rename(names):
    # A namespace teardown going round for ever while a command is being
    # renamed further down the stack (out of that namespace).
    top = names[:4]
    if "TclTeardownNamespace" not in top:
        return False
    return "TclRenameCommand" in names[names.index("TclTeardownNamespace") + 1:]


def panic_raised_by_tcl(names):
    # Tcl_Panic called from Tcl itself (its frames below are unnamed in the
    # stripped host library), not an assertion or a check of ours.
    return names[:2] == ["Tcl_PanicVA", "Tcl_Panic"]


def tcl_table_used_after_deletion(names):
    # Tcl_Panic raised by a deleted table's create procedure, with Tcl's own
    # unnamed internals (the variable lookup) calling it: one of our tables,
    # or a Tcl call of ours on a dead namespace, would put a frame of ours
    # among the first few.
    return panic_raised_by_tcl(names) and len(names) > 8 and \
        all(name == "?" for name in names[2:8])


TCL_FAULTS = [
    # (report kind, test on the frames of the first stack, script in tclfaults/)
    # A kind is the first word of what the report says ("panic", "SEGV"), or
    # more of it where the message names the fault.
    ("SEGV", rename_frees_twice, "rename-trace.tcl"),
    ("heap-use-after-free", rename_calls_deleted_object, "rename-trace-call.tcl"),
    ("panic", execution_trace_frees_foreign_block,
     "exec-trace-deletes-traced.tcl"),
    ("panic", rename_frees_foreign_block, "rename-trace-delete-twice.tcl"),
    ("SEGV", execution_trace_walks_off_its_list, "exec-trace-list-changed.tcl"),
    ("panic", step_trace_outlives_its_command,
     "exec-step-trace-outlives-command.tcl"),
    ("SEGV", step_trace_outlives_its_command,
     "exec-step-trace-outlives-command.tcl"),
    ("timeout", teardown_loops_above_teardown, "teardown-deletes-parent.tcl"),
    ("timeout", teardown_loops_under_rename, "rename-trace-deletes-source.tcl"),
    # The execution-trace procedure puts back the interpreter flags that a
    # deletion under its script marked; the panic comes at the last release.
    ("panic DeleteInterpProc called on interpreter not marked deleted",
     panic_raised_by_tcl, "trace-deletes-interp.tcl"),
    # [namespace delete ::] whose teardown deletes the interpreter leaves the
    # global variable table deleted while the interpreter still runs.
    ("panic called Tcl_CreateHashEntry on deleted table",
     tcl_table_used_after_deletion, "global-ns-delete-deletes-interp.tcl"),
]


def known_tcl_fault(what, stacks):
    if not stacks:
        return None
    names = [name for name, _ in stacks[0]]
    for kind, test, script in TCL_FAULTS:
        if (what == kind or what.startswith(kind + " ")) and test(names):
            return script
    return None


def classify(rc, stderr):
    m = re.search(r"ERROR: AddressSanitizer: ([\w-]+)", stderr)
    u = re.search(r"runtime error: (.*)", stderr)
    if not m and not u and rc >= 0:
        return Outcome("ok")
    stacks = parse_stacks(stderr)
    ours = any(o for s in stacks for _, o in s)
    if m and m.group(1) == "ABRT" or (not m and not u and rc == -signal.SIGABRT):
        kind = "panic"
        what = panic_message(stderr)
    elif m:
        kind = "sanitizer"
        access = re.search(r"(READ|WRITE) of size", stderr)
        what = m.group(1) + (" " + access.group(1) if access else "")
    elif u:
        kind = "sanitizer"
        what = "ubsan " + re.sub(r"0x[0-9a-f]+|\d+", "N", u.group(1))[:80]
    else:
        kind = "signal"
        what = f"signal {-rc}"
    # Our innermost frames, from the first stack that has any.
    frames = []
    for stack in stacks:
        frames = [name for name, o in stack if o][:3]
        if frames:
            break
    if not frames and stacks:
        frames = [name for name, _ in stacks[0]][:3]
    signature = what + " | " + " < ".join(frames)
    tcl_fault = known_tcl_fault(what, stacks)
    if tcl_fault:
        return Outcome(kind, f"{what} | Tcl's own, see tclfaults/{tcl_fault}", False, stderr)
    return Outcome(kind, signature, ours, stderr)


def run_script(build, text, timeout):
    """Runs one script in a fresh tclsh; returns (Outcome, stdout)."""
    with tempfile.NamedTemporaryFile("w", suffix=".tcl", prefix="kfuzz", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        proc = subprocess.Popen([TCLSH, path], env=build.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            stacks = []
            for i in range(HANG_SAMPLES):
                if i:
                    time.sleep(0.5)
                stacks.append(hung_stack(proc.pid))
                if not stacks[-1]:
                    break       # gdb could not attach: it will not now
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            return (classify_timeout(stacks, err.decode("utf-8", "replace")),
                    out.decode("utf-8", "replace"))
        outcome = classify(proc.returncode, err.decode("utf-8", "replace"))
        return outcome, out.decode("utf-8", "replace")
    finally:
        os.unlink(path)


# ---- Keeping findings ---------------------------------------------------------------

def slug(signature):
    head = re.sub(r"[^A-Za-z0-9]+", "-", signature.split("|")[0]).strip("-")[:40]
    return head + "-" + hashlib.sha1(signature.encode()).hexdigest()[:10]


class Findings:
    """The findings directory: one subdirectory per signature (under
    foreign/ for reports without frames of ours) holding the signature, the
    first reproducers and their reports, and after shrinking min.tcl."""

    def __init__(self, out):
        self.out = os.path.abspath(out)
        self.lock = threading.Lock()
        self.counts = {}
        self.ours = set()           # the signatures that are findings
        self.new = []

    def record(self, seed, text, outcome):
        base = os.path.join(self.out, "foreign") if outcome.foreign else self.out
        d = os.path.join(base, slug(outcome.signature))
        with self.lock:
            self.counts[outcome.signature] = self.counts.get(outcome.signature, 0) + 1
            if outcome.finding:
                self.ours.add(outcome.signature)
            fresh = not os.path.exists(d)
            os.makedirs(d, exist_ok=True)
            if fresh:
                with open(os.path.join(d, "signature"), "w") as f:
                    f.write(outcome.signature + "\n")
                self.new.append((d, outcome))
            kept = [n for n in os.listdir(d) if n.startswith("seed-")]
            if len(kept) < KEEP_REPRODUCERS:
                with open(os.path.join(d, f"seed-{seed}.tcl"), "w") as f:
                    f.write(text)
                with open(os.path.join(d, f"seed-{seed}.report"), "w") as f:
                    f.write(outcome.report)
        return fresh


def run_seeds(build, seeds, jobs, timeout, findings, deadline=None, verbose=True):
    """Runs the scripts of the given seeds (an iterator) until it ends or the
    deadline passes. Returns (scripts run, findings, foreign reports)."""
    ran = found = foreign = 0
    lock = threading.Lock()
    seeds = iter(seeds)

    def worker():
        nonlocal ran, found, foreign
        while True:
            if deadline is not None and time.time() >= deadline:
                return
            with lock:
                seed = next(seeds, None)
            if seed is None:
                return
            text = gen.generate(seed, cext=bool(build.ext))
            outcome, _ = run_script(build, text, timeout)
            with lock:
                ran += 1
            if outcome.kind == "ok":
                continue
            fresh = findings.record(seed, text, outcome)
            with lock:
                if outcome.finding:
                    found += 1
                elif outcome.foreign:
                    foreign += 1
            if verbose and (fresh or outcome.finding):
                label = "finding" if outcome.finding else "foreign"
                print(f"seed {seed}: {label}{' (new)' if fresh else ''}: {outcome.signature}",
                      flush=True)

    threads = [threading.Thread(target=worker) for _ in range(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return ran, found, foreign


# ---- Shrinking ----------------------------------------------------------------------

def parse_tree(lines):
    """Splits a script into a tree of commands. A node is a list of its own
    lines and, for a command whose last word opens a brace closed on a later
    line, the children between. Returns the top-level node list."""
    root = []
    stack = [root]
    for line in lines:
        delta = line.count("{") - line.count("}")
        stripped = line.lstrip()
        if stripped.startswith("}") and len(stack) > 1:
            # Closes the open command (a "} {" line both closes and reopens).
            node = stack.pop()
            node_owner = stack[-1][-1]
            node_owner["tail"].append(line)
            if delta >= 0 and line.rstrip().endswith("{"):
                node_owner["parts"].append([])
                stack.append(node_owner["parts"][-1])
            continue
        if delta > 0 and line.rstrip().endswith("{"):
            node = {"head": line, "parts": [[]], "tail": []}
            stack[-1].append(node)
            stack.append(node["parts"][0])
        else:
            stack[-1].append({"head": line, "parts": [], "tail": []})
    return root


def render(nodes, out=None):
    out = [] if out is None else out
    for node in nodes:
        out.append(node["head"])
        for i, part in enumerate(node["parts"]):
            render(part, out)
            if i < len(node["tail"]):
                out.append(node["tail"][i])
    return out


def all_lists(nodes):
    """Every list of sibling commands in the tree, outermost first."""
    result = [nodes]
    for node in nodes:
        for part in node["parts"]:
            result.extend(all_lists(part))
    return result


def count_lines(nodes):
    return len(render(nodes))


def shrink(build, text, signature, timeout, budget_seconds=600, log=print,
           progress=None):
    """Removes commands from the script, from whole top-level statements
    down to single lines of bodies, while the run still ends with the same
    signature. Returns the smallest script found; progress, when given, is
    a file that holds the smallest one so far (a long shrink of a hang can
    be read, or cut short, on the way)."""
    tree = parse_tree(text.splitlines())
    deadline = time.time() + budget_seconds

    def still_fails(candidate_tree):
        outcome, _ = run_script(build, "\n".join(render(candidate_tree)) + "\n", timeout)
        return outcome.signature == signature

    changed = True
    while changed and time.time() < deadline:
        changed = False
        for siblings in all_lists(tree):
            chunk = max(1, len(siblings) // 2)
            while chunk >= 1 and time.time() < deadline:
                i = 0
                while i < len(siblings) and time.time() < deadline:
                    removed = siblings[i:i + chunk]
                    del siblings[i:i + chunk]
                    if still_fails(tree):
                        changed = True
                        log(f"  {count_lines(tree)} lines")
                        if progress is not None:
                            with open(progress, "w") as f:
                                f.write("\n".join(render(tree)) + "\n")
                    else:
                        siblings[i:i] = removed
                        i += chunk
                chunk //= 2
    return "\n".join(render(tree)) + "\n"


# ---- Commands --------------------------------------------------------------------------

def summary_line(findings, ran, found, foreign, seconds, first_seed, note):
    ours = len(findings.ours)
    return (f"{time.strftime('%Y-%m-%d %H:%M:%S')} {note}: seeds from {first_seed}, "
            f"{ran} scripts in {seconds:.0f} s, {found} findings in {ours} signatures, "
            f"{foreign} foreign reports in {len(findings.counts) - ours} signatures\n")


def signature_lines(findings):
    return [f"  {count:5d}  {'ours   ' if signature in findings.ours else 'foreign'}  {signature}"
            for signature, count in sorted(findings.counts.items())]


def report_findings(findings, build, timeout, do_shrink, budget):
    for line in signature_lines(findings):
        print(line)
    if not do_shrink:
        return
    for d, outcome in findings.new:
        if not outcome.finding or outcome.kind == "timeout":
            continue
        seeds = sorted(n for n in os.listdir(d) if n.endswith(".tcl") and n.startswith("seed-"))
        with open(os.path.join(d, seeds[0])) as f:
            text = f.read()
        print(f"shrinking {os.path.basename(d)} ({seeds[0]})", flush=True)
        small = shrink(build, text, outcome.signature, timeout, budget,
                       progress=os.path.join(d, "min.tcl"))
        with open(os.path.join(d, "min.tcl"), "w") as f:
            f.write(small)
        print(f"  -> {os.path.join(d, 'min.tcl')} ({len(small.splitlines())} lines)", flush=True)


def check_tcl_faults():
    """Runs each script of tclfaults/ in a plain tclsh: each should still
    crash there; one that no longer does means the host Tcl has mended it
    and its entry in TCL_FAULTS can go."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    mended = 0
    for name in sorted(os.listdir(TCL_FAULTS_DIR)):
        try:
            proc = subprocess.run([TCLSH, os.path.join(TCL_FAULTS_DIR, name)],
                                  env=env, capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=10)
            broke = proc.returncode < 0
        except subprocess.TimeoutExpired:
            broke = True		# A hang of Tcl's own.
        mended += not broke
        print(f"{name}: {'still breaks plain Tcl' if broke else 'runs clean: mended in this Tcl'}")
    return 1 if mended else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command", choices=["run", "batch", "check", "shrink", "tclfaults"])
    ap.add_argument("files", nargs="*", help="scripts (check, shrink)")
    ap.add_argument("--build", default=os.path.join(SOURCE_DIR, "build-asan"))
    ap.add_argument("--out", default=os.path.join(SOURCE_DIR, "fuzz-findings"))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--count", type=int, default=100)
    ap.add_argument("--time", type=float, default=1800, help="seconds a campaign runs")
    ap.add_argument("--timeout", type=float, default=60, help="seconds one script may run")
    ap.add_argument("--no-shrink", action="store_true", help="keep new findings unshrunk")
    ap.add_argument("--shrink-time", type=float, default=600, help="seconds per shrink")
    args = ap.parse_intermixed_args()
    if args.command == "tclfaults":
        sys.exit(check_tcl_faults())
    build = Build(args.build)

    if args.command == "check":
        bad = 0
        for path in args.files:
            with open(path) as f:
                outcome, _ = run_script(build, f.read(), args.timeout)
            print(f"{path}: {outcome.kind} {outcome.signature}".rstrip())
            bad += outcome.finding
        sys.exit(1 if bad else 0)

    if args.command == "shrink":
        for path in args.files:
            with open(path) as f:
                text = f.read()
            outcome, _ = run_script(build, text, args.timeout)
            if outcome.kind == "ok":
                print(f"{path}: runs clean, nothing to shrink")
                continue
            print(f"{path}: {outcome.signature}")
            target = re.sub(r"\.tcl$", "", path) + ".min.tcl"
            small = shrink(build, text, outcome.signature, args.timeout, args.shrink_time,
                           progress=target)
            with open(target, "w") as f:
                f.write(small)
            print(f"  -> {target} ({len(small.splitlines())} lines)")
        return

    first = args.seed if args.seed is not None else int(time.time()) % 1000000007
    findings = Findings(args.out)
    started = time.time()
    if args.command == "batch":
        seeds = range(first, first + args.count)
        ran, found, foreign = run_seeds(build, seeds, args.jobs, args.timeout, findings)
        note = "batch"
    else:
        seeds = itertools.count(first)
        ran, found, foreign = run_seeds(build, seeds, args.jobs, args.timeout, findings,
                                        deadline=started + args.time)
        note = "campaign"
    seconds = time.time() - started
    line = summary_line(findings, ran, found, foreign, seconds, first, note)
    print(line, end="")
    if findings.counts:
        os.makedirs(findings.out, exist_ok=True)
        with open(os.path.join(findings.out, "log.txt"), "a") as f:
            f.write(line)
            for sigline in signature_lines(findings):
                f.write(f"  {sigline}\n")
        print(f"findings are in {findings.out}")
    report_findings(findings, build, args.timeout, not args.no_shrink and note == "campaign",
                    args.shrink_time)
    if args.command == "batch" and found:
        print(f"FUZZ BATCH FAILED: {found} scripts broke the build under test in "
              f"{len(findings.ours)} ways; reproducers are in {findings.out}", file=sys.stderr)
        sys.exit(1)
    if args.command == "batch":
        print(f"fuzz batch passed: {ran} scripts, no finding")


if __name__ == "__main__":
    main()
