#!/usr/bin/env python3
"""Generates hostile Kestrum scripts from a seed.

Each script builds a small world of classes and objects and then acts on it
with statements drawn from a grammar of everything the package offers:
classes and objects, every definition subcommand, relations, next and self in
all forms, forwards, unknown handlers, export lists, copies, introspection,
the built-in methods and the C interface of the fuzz extension. Bodies are
hostile: they destroy, rename, redefine and re-enter what is running, delete
object namespaces and ::kestrum itself, add traces, yield from coroutines,
delete child interpreters from inside and lower the recursion limit.

Every body and every trace script starts with a call of ::fz::G, the budget
guard: once a script has run that many bodies every further one fails, so
runaway re-entry ends in an error instead of a timeout. Every top-level statement runs under catch.

Layout rules the minimizer relies on (see shrink.py): one command per line,
or a command whose last word opens a brace that a later line closes; no
other line leaves a brace open.

Usage: gen.py SEED            prints the script for SEED
"""

import random
import sys

# Bodies that one top-level statement, and the whole script, may run.
BUDGET = 300
TOTAL_BUDGET = 20000
CHILD_COST = 100
TRACE_COST = 20		# Budget each trace added spends (see s_trace).

CLASSES = ["::C0", "::C1", "::C2", "::ns0::C3"]
OBJECTS = ["::o0", "::o1", "::o2", "::ns0::o3", "::ns1::o4"]
RENAMED = ["::r0", "::r1", "::ns1::r2"]
# Names in namespaces that no script makes: creation and copying refuse them.
UNHOUSED = ["::nons::o5", "nons::o6"]
ROOTS = ["::kestrum::object", "::kestrum::class"]
METHODS = ["m0", "m1", "m2", "M3", "unknown", "f0", "f1"]
BUILTINS = ["destroy", "eval", "unknown", "variable", "varname", "configure",
            "cget", "callback"]
CLASS_BUILTINS = ["create", "new", "createWithNamespace"]
VARS = ["v0", "v1", "v2"]
ARGLISTS = ["{}", "a", "{a b}", "args", "{a args}", "{{a 1}}", "{a {b 2} args}"]
SELF_SUBS = ["call", "caller", "class", "filter", "method", "namespace", "next",
             "object", "target", "", "ca", "n", "bogus", "object extra"]
INFO_OBJECT = ["call", "class", "definition", "filters", "forward", "isa", "methods", "namespace",
               "mixins", "variables", "vars", "properties"]
INFO_CLASS = ["call", "constructor", "definition", "destructor", "filters", "forward",
              "instances", "methods", "mixins", "subclasses", "superclasses",
              "variables"]
ISA = ["class", "metaclass", "mixin", "object", "typeof", "bogus"]
NAMESPACES = ["::ns0", "::ns1", "::ns2"]
CORO = ["::fz::k0", "::fz::k1", "::fz::k2"]
# Tcl's commands that read or change the current call frame or namespace,
# for every kind of frame a statement can run in.
FRAME_CMDS = [
    "info vars", "info vars v*", "info locals", "info locals a*", "info level",
    "info level 0", "info level -1", "info level 1", "info frame", "info frame 0",
    "info frame -1", "info exists v0", "info coroutine",
    "uplevel 1 {info vars}", "uplevel #0 {info locals}", "uplevel 1 {info level 0}",
    "upvar 1 v0 up; set up 1", "upvar #0 ::fz::v1 up; info vars",
    "global fzg; set fzg 1; info vars", "::variable v1; info vars",
    "namespace upvar :: fzg nu; info locals", "namespace current",
    "namespace which -command my", "namespace which -variable v0",
    "namespace eval [namespace current] {info vars}", "namespace code {info vars}",
    "namespace inscope [namespace current] {info level}",
    "set loc 1; trace add variable loc {write unset} {::fz::G;#}; set loc 2; unset loc",
    "array set loc {a 1}; array names loc; info vars",
    "apply {{} {list [info vars] [info level] [uplevel 1 {info vars}]}}",
    "eval {info vars; info locals}", "interp eval {} {info vars}",
    "coroutine ::fz::k0 apply {{} {yield [info vars]; info locals}}",
    "yield [info vars]", "tailcall info vars", "yieldto info vars",
    "tailcall uplevel 1 {info vars}",
]
# Commands of the system that a hostile script may rename or delete.
SYSTEM_CMDS = ["::kestrum::define", "::kestrum::copy", "::kestrum::Helpers::next",
               "::kestrum::Helpers::self", "::kestrum::define::method",
               "::kestrum::define::superclass", "::kestrum::InfoObject::class",
               "::kestrum::InfoClass::instances"]


class Gen:
    def __init__(self, seed, cext=True, debug=False):
        self.r = random.Random(seed)
        self.seed = seed
        self.cext = cext
        self.debug = debug
        # Scripts that wreck the system itself (delete ::kestrum, rename its
        # commands) do so in the middle of the action only now and then, so
        # that most scripts keep a working system to the end.
        self.wreck = self.r.random() < 0.35
        # Method names the script has defined so far: calls favour them.
        self.defined = []

    # ---- choices ------------------------------------------------------------

    def pick(self, seq):
        return self.r.choice(seq)

    def chance(self, p):
        return self.r.random() < p

    def cls(self, in_body=False):
        x = self.r.random()
        if in_body and x < 0.25:
            return self.pick(["[self class]", "[info object class [self]]"])
        if x < 0.05:
            return self.pick(ROOTS)
        if x < 0.08:
            return self.pick(["$::fz::last", "nosuch"])
        return self.pick(CLASSES)

    def obj(self, in_body=False):
        x = self.r.random()
        if in_body and x < 0.3:
            return self.pick(["[self]", "[self object]", "[lindex [self caller] 1]",
                              "[lindex [self target] 0]"])
        if x < 0.1:
            return self.pick(CLASSES)
        if x < 0.14:
            return self.pick(RENAMED + ["$::fz::last"])
        if x < 0.16:
            return self.pick(ROOTS)
        return self.pick(OBJECTS)

    def target(self, in_body=False):
        return self.cls(in_body) if self.chance(0.6) else self.obj(in_body)

    def meth(self):
        x = self.r.random()
        if x < 0.4 and self.defined:
            return self.pick(self.defined)
        x = self.r.random()
        if x < 0.3:
            return self.pick(["m0", "m1", "m2"])
        x = self.r.random()
        if x < 0.15:
            return self.pick(BUILTINS)
        if x < 0.2:
            return self.pick(CLASS_BUILTINS + ["nosuch", "<constructor>"])
        return self.pick(METHODS)

    def words(self, lo=0, hi=3):
        return " ".join(self.pick(["x", "y", "{}", "1", "{a b}", "-all", "z"])
                        for _ in range(self.r.randint(lo, hi)))

    def arglist(self):
        return self.pick(ARGLISTS)

    def declared(self):
        """Names for a variable declaration: mostly the variables bodies
        use, now and then a formal argument's name, one twice, or a name
        the declaration refuses."""
        names = [self.pick(VARS + VARS + ["a", "args", "v0", "arr"])
                 for _ in range(self.r.randint(0, 3))]
        if self.chance(0.1):
            names.append(self.pick(["{}", "a::b", "a(b)", "::v0"]))
        return " ".join(names)

    def property(self):
        """The words of a property declaration: a name bodies use, and now
        and then options that refuse values or run a method of the object."""
        words = [self.pick(VARS + ["v0", "a", "-bad", "a::b"])]
        for _ in range(self.r.randint(0, 2)):
            words.append(self.pick([
                "-default 1", "-default x", "-type integer", "-type object",
                "-type ::C0", "-readonly", "-required", f"-check {self.meth()}",
                "-bogus"]))
        return " ".join(words)

    def pairs(self):
        """Option words for configure or creation: pairs, mostly."""
        return " ".join(f"-{self.pick(VARS + ['nosuch'])} {self.pick(['1', 'x', '::o0', '{}'])}"
                        for _ in range(self.r.randint(0, 2)))

    def ctor_arglist(self):
        # Mostly lists that take any words, so that objects get made.
        return self.pick(ARGLISTS) if self.chance(0.3) else self.pick(["args", "{{a 1} args}", "{}"])

    def hostile_oneliner(self, in_body):
        """A short script for a trace or a callback: one line, no braces left
        open."""
        opts = [
            lambda: f"catch {{{self.obj(in_body)} destroy}}",
            lambda: f"catch {{{self.wrecker()}}}",
            lambda: f"catch {{rename {self.obj()} {{}}}}",
            lambda: f"catch {{{self.cls()} destroy}}",
            lambda: f"catch {{{self.obj()} {self.meth()}}}",
            lambda: f"catch {{::kestrum::define {self.target()} method {self.meth()} args {{::fz::G}}}}",
            lambda: f"catch {{::kestrum::define {self.target()} {self.pick(['superclass', 'mixin', 'self.mixin', 'filter', 'self.filter'])} {self.cls()}}}",
            lambda: f"catch {{namespace delete {self.pick(NAMESPACES)}}}",
            lambda: f"catch {{interp recursionlimit {{}} {self.r.randint(20, 200)}}}",
            lambda: f"catch {{{self.pick(CORO)}}}",
            lambda: "catch {yield}",
            lambda: f"catch {{::kestrum::copy {self.obj()} {self.pick(RENAMED)}}}",
            lambda: "catch {::fz::kill}",
            lambda: f"catch {{info object class {self.obj()}}}",
        ]
        return self.pick(opts)()

    # ---- bodies ----------------------------------------------------------------

    def next_form(self):
        return self.pick([
            "next", "next x", "next {*}$args", "next x y z", "return [next]",
            "next {*}[lrange [info level 0] 1 end]", "set ::fz::nx [next]",
            "tailcall next", "uplevel 1 next", "uplevel 1 [list next x]",
            "::kestrum::Helpers::next", "catch next", "return [next {*}$args]",
            "if {[self next] ne {}} {next}",
            f"coroutine {self.pick(CORO)} next",
            "apply {{} {next}}",
            "namespace eval :: next",
        ])

    def body(self, depth, kind, lines_lo=1, lines_hi=4):
        """Lines of a method, filter, constructor, destructor or unknown
        handler body."""
        out = ["::fz::G"]
        if kind == "filter":
            if self.chance(0.8):
                out.append(self.pick(["set ::fz::f [self filter]", "self target",
                                      "set ::fz::f [self next]"]))
        for _ in range(self.r.randint(lines_lo, lines_hi)):
            out.extend(self.stmt(depth - 1, True, kind))
        if kind == "filter" and self.chance(0.85):
            out.append(self.pick(["return [next {*}$args]", "next {*}$args",
                                  "next", "tailcall next {*}$args"]))
        elif kind in ("method", "ctor", "dtor", "unknown") and self.chance(0.4):
            out.append(self.next_form())
        if self.chance(0.3):
            out.append(self.pick(["return ok", "return -code break", "return -code continue",
                                  "return -level 2 up", "error boom", "return -code 7 odd",
                                  "break", "continue", "return [self]", "yield r"]))
        return out

    def block(self, head, lines, indent="    "):
        """A command whose last word is a multi-line braced script."""
        return [head + " {"] + [indent + line for line in lines] + ["}"]

    # ---- definitions -------------------------------------------------------------

    def defitem(self, depth, on_class, in_body):
        """Lines of one definition-script command."""
        r = self.r.random()
        prefix = "" if (not on_class or self.chance(0.75)) else "self."
        if r < 0.15:
            name = self.pick(['m0', 'm1', 'm2'])
            self.defined.append(name)
            private = "private " if self.chance(0.2) else ""
            return self.block(f"{private}{prefix}method {name} {self.arglist()}",
                              self.body(depth, "method"))
        r = self.r.random()
        if r < 0.04 and on_class:
            name = self.meth()
            self.defined.append(name)
            return self.block(f"typemethod {name} {self.arglist()}",
                              self.body(depth, "method"))
        if r < 0.30:
            kind = "unknown" if self.chance(0.15) else "method"
            name = "unknown" if kind == "unknown" else self.meth()
            self.defined.append(name)
            return self.block(f"{prefix}method {name} {self.arglist()}",
                              self.body(depth, kind))
        if r < 0.38 and on_class:
            return self.block(f"constructor {self.ctor_arglist()}", self.body(depth, "ctor"))
        if r < 0.46 and on_class:
            return self.block("destructor", self.body(depth, "dtor"))
        if r < 0.54:
            fname = self.pick(["Fl", "Fm", "m0"])
            return (self.block(f"{prefix}method {fname} args", self.body(depth, "filter"))
                    + [f"{prefix}filter {fname}" + (" m1" if self.chance(0.2) else "")])
        if r < 0.60:
            return [f"{prefix}filter" + "".join(" " + self.pick(["Fl", "Fm", "m0", "nosuch"])
                                                for _ in range(self.r.randint(0, 2)))]
        if r < 0.68:
            return [f"{prefix}mixin" + "".join(" " + self.cls(in_body)
                                               for _ in range(self.r.randint(0, 2)))]
        if r < 0.76 and on_class:
            return ["superclass " + " ".join(self.cls(in_body)
                                              for _ in range(self.r.randint(1, 2)))]
        if r < 0.82:
            fwd = self.pick([
                "list fwd", "::fz::fwd", f"{self.obj()} {self.meth()}",
                "my m1", "my destroy", "::kestrum::define", "self", "next",
                f"{self.cls()} new", "string toupper", "::kestrum::copy",
                "namespace delete ::ns1"])
            name = self.meth() if self.chance(0.3) else self.pick(["f0", "f1"])
            private = "private " if self.chance(0.2) else ""
            return [f"{private}{prefix}forward {name} {fwd}"]
        if r < 0.85:
            if self.chance(0.5):
                return [f"{prefix}property {self.property()}"]
            private = "private " if self.chance(0.3) else ""
            return [f"{private}{prefix}variable {self.declared()}".rstrip()]
        if r < 0.88:
            return [f"{prefix}{self.pick(['export', 'unexport'])} "
                    + " ".join(self.meth() for _ in range(self.r.randint(1, 3)))]
        if r < 0.91:
            return [f"self.class {self.cls(in_body)}"]
        if r < 0.92:
            return [self.hostile_oneliner(in_body)]
        if r < 0.94:
            return [self.pick(FRAME_CMDS)]
        if r < 0.97:
            return ["catch {" + self.pick(["method", "superclass", "self.class",
                                          "constructor", "destructor x y",
                                          "forward", "export"]) + "}"]
        return [self.pick(["return", "break", "error inside-define",
                           "set ::fz::d [info level]", "uplevel 1 {method q {} {}}"])]

    def defscript(self, depth, on_class, in_body, lo=1, hi=5, careful=0.8):
        """A definition script. Most items run under catch, so that one
        failing item does not cost the whole class."""
        out = []
        for _ in range(self.r.randint(lo, hi)):
            item = self.defitem(depth, on_class, in_body)
            if self.chance(careful):
                item = [f"catch {{{item[0]}}}"] if len(item) == 1 else self.block("catch", item)
            out.extend(item)
        return out

    # ---- statements -----------------------------------------------------------------

    def stmt(self, depth, in_body, kind="top"):
        """Lines of one statement. Inside bodies some statements run without
        catch, so errors travel through chains."""
        lines = self.raw_stmt(depth, in_body, kind)
        if not in_body:
            return self.top(lines)
        if self.chance(0.95 if kind == "ctor" else 0.8):
            if len(lines) == 1:
                return [f"catch {{{lines[0]}}}"]
            return self.block("catch", lines)
        return lines

    def raw_stmt(self, depth, in_body, kind):
        if depth <= 0:
            return [self.hostile_oneliner(in_body)]
        choices = [
            (12, self.s_call), (3, self.s_create), (3, self.s_define),
            (2, self.s_define_single), (2, self.s_destroy), (1, self.s_copy),
            (3, self.s_info), (2, self.s_trace), (1, self.s_coro),
            (1, self.s_child), (1, self.s_system), (1, self.s_misc),
        ]
        if in_body:
            choices += [(4, self.s_self), (3, self.s_my), (2, self.s_next),
                        (3, self.s_selfhostile), (1, self.s_yield),
                        (3, self.s_frame)]
        else:
            choices.append((1, self.s_frame))
        if self.cext:
            choices.append((2, self.s_cext))
        total = sum(w for w, _ in choices)
        x = self.r.uniform(0, total)
        for w, f in choices:
            x -= w
            if x <= 0:
                return f(depth, in_body)
        return choices[-1][1](depth, in_body)

    def s_call(self, depth, in_body):
        o = self.obj(in_body)
        if self.chance(0.1):
            return [f"{o} eval {{{self.hostile_oneliner(in_body)}}}"]
        if self.chance(0.1):
            return [f"{o} {self.pick(['variable', 'varname'])} {self.pick(VARS)}"]
        if self.chance(0.1):
            return [f"{o} {self.pick(['unknown', 'unknown m0', 'unknown nosuch x'])}"]
        if self.chance(0.1):
            return [self.pick([f"{o} configure {self.pairs()}".rstrip(),
                               f"{o} cget -{self.pick(VARS)}",
                               f"catch {{{{*}}$::fz::cb {self.words(0, 1)}}}".replace(" }", "}")])]
        return [f"{o} {self.meth()} {self.words()}".rstrip()]

    def s_create(self, depth, in_body):
        c = self.cls(in_body)
        how = self.r.random()
        if how < 0.25 and depth > 1:
            name = self.pick(CLASSES)
            meta = self.pick(["::kestrum::class", "::kestrum::class", "::C0"])
            return self.block(f"{meta} create {name}",
                              self.defscript(depth - 1, True, in_body))
        if how < 0.5:
            words = self.words(0, 2) if self.chance(0.6) else self.pairs()
            return [f"{c} create {self.pick(OBJECTS + CLASSES + UNHOUSED)} {words}".rstrip()]
        if how < 0.65:
            return [f"set ::fz::last [{c} new {self.words(0, 2)}]"]
        if how < 0.75:
            return [f"{c} createWithNamespace {self.pick(OBJECTS + UNHOUSED)} "
                    f"{self.pick(NAMESPACES + ['::ns0::deep', '::kestrum'])} {self.words(0, 1)}".rstrip()]
        if how < 0.85:
            return [f"::kestrum::object create {self.pick(OBJECTS)}"]
        return [f"::kestrum::class create {self.pick(CLASSES)}"]

    def list_edit(self):
        """An optional operation word of a relation subcommand."""
        return self.pick(["", "-set", "-append", "-prepend", "-remove",
                          "-clear", "-bogus"])

    def s_define(self, depth, in_body):
        t = self.target(in_body)
        on_class = t in CLASSES or t.startswith("[self class") or t in ROOTS \
            or t.startswith("[info object class")
        return self.block(f"::kestrum::define {t}", self.defscript(depth - 1, on_class, in_body, 1, 3))

    def s_define_single(self, depth, in_body):
        t = self.target(in_body)
        sub = self.pick(["method", "self.method", "constructor", "destructor",
                         "export", "self.export", "unexport", "self.unexport",
                         "filter", "self.filter", "forward", "self.forward",
                         "mixin", "self.mixin", "superclass", "self.class",
                         "variable", "self.variable", "renamemethod",
                         "self.renamemethod", "deletemethod",
                         "self.deletemethod", "typemethod", "nosuch"])
        if sub in ("method", "self.method", "typemethod"):
            return self.block(f"::kestrum::define {t} {sub} {self.meth()} {self.arglist()}",
                              self.body(depth - 1, "method", 0, 2))
        if sub == "constructor":
            return self.block(f"::kestrum::define {t} constructor {self.ctor_arglist()}",
                              self.body(depth - 1, "ctor", 0, 2))
        if sub == "destructor":
            return self.block(f"::kestrum::define {t} destructor", self.body(depth - 1, "dtor", 0, 2))
        if sub in ("mixin", "self.mixin", "superclass", "self.class"):
            return [f"::kestrum::define {t} {sub} {self.list_edit()} {self.cls(in_body)}".replace("  ", " ")]
        if sub in ("renamemethod", "self.renamemethod"):
            return [f"::kestrum::define {t} {sub} {self.meth()} {self.meth()}"]
        if sub in ("forward", "self.forward"):
            return [f"::kestrum::define {t} {sub} {self.meth()} {self.obj()} {self.meth()}"]
        if sub in ("variable", "self.variable"):
            return [f"::kestrum::define {t} {sub} {self.declared()}".rstrip()]
        return [f"::kestrum::define {t} {sub} {self.meth()}"]

    def s_destroy(self, depth, in_body):
        o = self.obj(in_body)
        return [self.pick([
            f"{o} destroy", f"rename {o} {{}}", f"rename {o} {self.pick(RENAMED)}",
            f"namespace delete [{o} eval namespace current]",
            f"namespace delete {self.pick(NAMESPACES)}",
            f"{self.cls(in_body)} destroy",
            f"unset {self.pick(['::fz::last', '::fz::nx'])}",
        ])]

    def s_copy(self, depth, in_body):
        return [f"::kestrum::copy {self.obj(in_body)} {self.pick(RENAMED + OBJECTS + UNHOUSED + [''])}".rstrip()]

    def s_info(self, depth, in_body):
        if self.chance(0.5):
            sub = self.pick(INFO_OBJECT)
            o = self.obj(in_body)
            if sub == "isa":
                return [f"info object isa {self.pick(ISA)} {o} {self.cls(in_body) if self.chance(0.5) else ''}".rstrip()]
            if sub in ("definition", "forward", "call"):
                return [f"info object {sub} {o} {self.meth()}"]
            if sub == "methods":
                return [f"info object methods {o} {self.pick(['', '-all', '-private', '-recurse', '-all -recurse', '-bogus'])}".rstrip()]
            if sub in ("class", "vars"):
                return [f"info object {sub} {o} {self.pick(['', self.cls(in_body), 'v*'])}".rstrip()]
            return [f"info object {sub} {o}"]
        sub = self.pick(INFO_CLASS)
        c = self.cls(in_body)
        if sub in ("definition", "forward", "call"):
            return [f"info class {sub} {c} {self.meth()}"]
        if sub == "methods":
            return [f"info class methods {c} {self.pick(['', '-private', '-pr', '-localprivate'])}".rstrip()]
        if sub in ("instances", "subclasses"):
            return [f"info class {sub} {c} {self.pick(['', '*', '::o*'])}".rstrip()]
        return [f"info class {sub} {c}"]

    def s_trace(self, depth, in_body):
        x = self.r.random()
        script = self.hostile_oneliner(in_body)
        while "::fz::kill" in script:
            # Tcl itself panics when an execution trace deletes the
            # interpreter it runs in.
            script = self.hostile_oneliner(in_body)
        # Each trace added spends budget of its own: Tcl walks a command's
        # traces over and over on every traced call (quadratic in their
        # number), so a body that adds one per call would otherwise pile up
        # thousands and run for minutes within its budget of calls.
        if x < 0.4:
            return [f"::fz::G {TRACE_COST}; trace add command {self.obj(in_body)} {self.pick(['rename', 'delete', '{rename delete}'])} "
                    f"{{::fz::G; {script};#}}"]
        if x < 0.7:
            ops = self.pick(['write', 'unset', 'read', '{write unset}'])
            while "unset" in ops and "namespace delete" in script:
                # Tcl itself loops for ever when an unset trace run by a
                # namespace's teardown deletes a namespace above it.
                script = self.hostile_oneliner(in_body)
            var = self.pick([f"::fz::{v}" for v in VARS]
                            + [f"[{self.obj(in_body)} varname {self.pick(VARS)}]"])
            return [f"::fz::G {TRACE_COST}; trace add variable {var} {ops} "
                    f"{{::fz::G; {script};#}}"]
        return [f"::fz::G {TRACE_COST}; trace add execution {self.obj(in_body)} {self.pick(['enter', 'leave', '{enter leave}', 'enterstep'])} "
                f"{{::fz::G; {script};#}}"]

    def s_coro(self, depth, in_body):
        k = self.pick(CORO)
        x = self.r.random()
        if x < 0.5:
            return [f"coroutine {k} {self.obj(in_body)} {self.meth()} {self.words(0, 1)}".rstrip()]
        if x < 0.6:
            return [f"coroutine {k} {self.cls(in_body)} {self.pick(['new', 'create ' + self.pick(OBJECTS)])}"]
        if x < 0.7:
            # Destructors that yield.
            return [f"coroutine {k} {self.target(in_body)} destroy"]
        if x < 0.9:
            return [f"{k} {self.words(0, 1)}".rstrip()]
        return [f"rename {k} {{}}"]

    def s_child(self, depth, in_body):
        inner = self.stmt(max(depth - 2, 1), False)
        kill = self.chance(0.5)
        return self.block(f"::fz::child {1 if kill else 0}", inner)

    def wrecker(self):
        """A command that deletes or renames part of the system, in a
        wrecking script; elsewhere one that deletes a namespace of ours."""
        if not self.wreck:
            return f"namespace delete {self.pick(NAMESPACES)}"
        return self.pick([
            "namespace delete ::kestrum", f"rename {self.pick(SYSTEM_CMDS)} {{}}",
            "namespace delete ::kestrum::define", f"{self.pick(ROOTS)} destroy"])

    def s_system(self, depth, in_body):
        if not self.wreck:
            return [f"interp recursionlimit {{}} {self.r.randint(30, 400)}"]
        return [self.pick([
            "namespace delete ::kestrum", f"rename {self.pick(SYSTEM_CMDS)} {{}}",
            f"rename {self.pick(SYSTEM_CMDS)} ::fz::moved",
            "proc ::kestrum::Helpers::next args {::fz::G; uplevel 1 ::fz::moved {*}$args}",
            f"{self.pick(ROOTS)} destroy", "namespace delete ::kestrum::define",
            "namespace delete ::kestrum::Helpers", "rename info {}",
            f"interp recursionlimit {{}} {self.r.randint(30, 400)}",
            "namespace delete ::kestrum::InfoObject",
        ])]

    def s_misc(self, depth, in_body):
        return [self.pick([
            "update", f"set ::fz::{self.pick(VARS)} {self.r.randint(0, 9)}",
            f"unset ::fz::{self.pick(VARS)}", f"namespace eval {self.pick(NAMESPACES)} {{}}",
            f"interp recursionlimit {{}} {self.r.randint(50, 1000)}",
            f"{self.obj(in_body)} eval {{set {self.pick(VARS)} 1}}",
            f"array set [{self.obj(in_body)} varname arr] {{a 1}}",
            "uplevel #0 {::o0 m0}", f"namespace delete {self.pick(NAMESPACES)}",
        ])]

    def s_self(self, depth, in_body):
        sub = self.pick(SELF_SUBS)
        return [f"set ::fz::s [self {sub}]".replace(" ]", "]")]

    def s_my(self, depth, in_body):
        return [self.pick([
            f"my {self.meth()} {self.words(0, 2)}".rstrip(),
            f"my variable {self.pick(VARS)} {self.pick(VARS)}",
            f"set [my varname {self.pick(VARS)}] 1",
            f"my eval {{{self.hostile_oneliner(True)}}}",
            f"my unknown {self.meth()}", "my destroy",
            f"[self] {self.pick(['[self method]', self.meth()])} {self.words(0, 2)}".rstrip(),
            "rename my {}", "rename my ::fz::mine",
            f"upvar 1 {self.pick(VARS)} up; set up 1",
            # Declared variables: plain names a declaration may link.
            f"set {self.pick(VARS)} [info exists {self.pick(VARS)}]",
            f"unset -nocomplain {self.pick(VARS)}",
            f"append {self.pick(VARS)} x",
            f"array set {self.pick(VARS + ['arr'])} {{k 1}}",
            # Properties and callbacks.
            f"my configure {self.pairs()}".rstrip(),
            f"my cget -{self.pick(VARS)}",
            f"set ::fz::cb [my callback {self.meth()} {self.words(0, 1)}]".replace(" ]", "]"),
            f"after 0 [my callback {self.meth()}]; update",
        ])]

    def s_next(self, depth, in_body):
        return [self.next_form()]

    def s_selfhostile(self, depth, in_body):
        return [self.pick([
            "[self] destroy", "rename [self] {}", f"rename [self] {self.pick(RENAMED)}",
            "namespace delete [self namespace]", "[self class] destroy",
            self.wrecker(), "::fz::kill",
            f"::kestrum::define [self class] method [self method] {self.arglist()} {{::fz::G}}",
            "::kestrum::define [self] self.method [self method] args {::fz::G; next {*}$args}",
            f"::kestrum::define [self class] {self.pick(['superclass', 'mixin', 'filter'])}",
            f"::kestrum::define [self class] {self.pick(['superclass', 'mixin', 'self.mixin'])} {self.list_edit()} {self.cls(True)}".replace("  ", " "),
            f"::kestrum::define [self class] filter {self.list_edit()} [self method]".replace("  ", " "),
            f"::kestrum::define [self class] renamemethod [self method] {self.meth()}",
            "::kestrum::define [self class] deletemethod [self method]",
            f"catch {{::kestrum::define [self] {self.pick(['renamemethod', 'deletemethod'])} [self method] {self.meth()}}}",
            f"catch {{::kestrum::define [self] typemethod [self method] {self.pick(['{}', 'args'])} {{::fz::G; next {{*}}$args}}}}",
            f"::kestrum::define [self] self.deletemethod {self.meth()}",
            "::fz::G; set ::fz::last [self call]",
            f"info object call [self] {self.meth()}",
            f"::kestrum::define [self] self.class {self.cls(True)}",
            f"::kestrum::define [self class] destructor {{::fz::G; {self.hostile_oneliner(True)}}}",
            "::kestrum::define [self class] unexport [self method]",
            "::kestrum::define [self class] private method [self method] {} {}",
            f"::kestrum::define [self class] private method [self method] {self.arglist()} {{::fz::G; {self.hostile_oneliner(True)}}}",
            f"::kestrum::define [self] private self.method {self.meth()} args {{::fz::G; {self.wrecker()}}}",
            f"::kestrum::define [self class] variable {self.declared()}".rstrip(),
            f"::kestrum::define [self] self.variable {self.declared()}".rstrip(),
            f"::kestrum::define [self class] property {self.property()}",
            f"::kestrum::define [self] self.property {self.property()}",
            # No unset trace here: Tcl loops for ever when one that a
            # namespace's teardown runs deletes a namespace (see s_trace).
            f"::fz::G {TRACE_COST}; trace add variable [my varname {self.pick(VARS)}] {{read write}} {{::fz::G; {self.hostile_oneliner(True)};#}}",
            "::kestrum::copy [self]",
            f"interp recursionlimit {{}} [expr {{[info level] + {self.r.randint(1, 5)}}}]",
            f"::fz::G {TRACE_COST}; trace add command [self] delete {{::fz::G; [self] destroy;#}}",
            f"::fz::G {TRACE_COST}; trace add variable [my varname {self.pick(VARS)}] write {{::fz::G; {self.wrecker()};#}}",
        ])]

    def s_frame(self, depth, in_body):
        cmd = self.pick(FRAME_CMDS)
        if self.chance(0.2):
            # After what the call runs on is gone.
            cmd = self.pick(["catch {[self] destroy}; ", "catch {[self class] destroy}; ",
                             "catch {rename [self] {}}; "]) + cmd
        return [cmd]

    def s_yield(self, depth, in_body):
        return [self.pick(["yield", "yield [self]", "yieldto [self] m0",
                           f"coroutine {self.pick(CORO)} [self] {self.meth()}"])]

    def s_cext(self, depth, in_body):
        """The C interface, through the commands of the fuzz extension."""
        t = self.target(in_body)
        return [self.pick([
            f"::fz::c::method {t} {self.pick(['0', '1'])} {self.meth()} "
            f"{self.pick(['next', 'words', 'eval', 'skip0', 'skipall'])} "
            f"{{{self.hostile_oneliner(in_body)}}}",
            f"::fz::c::meta {self.obj(in_body)} {{{self.hostile_oneliner(in_body)}}}",
            f"::fz::c::meta {self.cls(in_body)} {{{self.hostile_oneliner(in_body)}}}",
            f"::fz::c::getmeta {self.target(in_body)} {self.pick(['0', '1'])}",
            f"::fz::c::new {self.cls(in_body)} {self.pick(OBJECTS + ['{}'])} {self.words(0, 2)}".rstrip(),
            f"::fz::c::copy {self.obj(in_body)} {self.pick(RENAMED + ['{}'])}",
        ] + ([f"::fz::c::next {self.r.randint(0, 3)} {self.words(0, 2)}".rstrip(),
              "::fz::c::context"] if in_body else []))]

    # ---- the script -----------------------------------------------------------------

    def top(self, lines):
        """A top-level statement: under catch, or printing its error in a
        debug script."""
        if len(lines) == 1:
            return [f"::fz::T {{{lines[0]}}}"]
        return self.block("::fz::T", lines)

    def world(self, round=0):
        out = []
        for c in CLASSES:
            if round and self.chance(0.6):
                continue
            body = self.defscript(3, True, False, 3, 7, careful=0.95)
            out += self.top(self.block(f"::kestrum::class create {c}", body))
        for o in OBJECTS:
            out += self.top([f"{self.pick(CLASSES)} create {o} {self.words(0, 2)}".rstrip()])
        out += self.top([f"set ::fz::last [{self.pick(CLASSES)} new]"])
        return out

    def script(self):
        # Rounds of building the world (making again whatever the previous
        # round destroyed) and acting on it.
        main = []
        for round in range(self.r.randint(2, 6)):
            main += self.world(round)
            for _ in range(self.r.randint(4, 15)):
                main += self.stmt(self.r.randint(2, 4), False)
        tail = self.pick(["", "", "catch {namespace delete ::kestrum}",
                          "foreach o [info class instances ::kestrum::object] {catch {$o destroy}}",
                          "catch {::kestrum::object destroy}", "catch {exit 0}"])
        if tail:
            main.append(tail)
        in_child = self.chance(0.35)
        limit = self.r.choice([None, None, 200, 80, 1000])
        head = [
            f"# Kestrum fuzz script, seed {self.seed}",
            "namespace eval ::fz {",
            "    variable n 0",
            "    variable last ::o0",
            f"    variable debug {1 if self.debug else 0}",
            "    variable lib $::env(KESTRUM_LIBRARY)",
            "    variable ext {}",
            "    if {[info exists ::env(KESTRUM_FUZZ_EXT)]} {set ext $::env(KESTRUM_FUZZ_EXT)}",
            "}",
            "namespace eval ::ns0 {}",
            "namespace eval ::ns1 {}",
            # The prelude that every interpreter of the script gets: the
            # budget guard, a forward target and a way to make children.
            "set ::fz::prelude {",
            "    namespace eval ::fz {variable n 0 total 0}",
            "    proc ::fz::G {{cost 1}} {",
            f"        if {{[incr ::fz::n $cost] > {BUDGET} || [incr ::fz::total $cost] > {TOTAL_BUDGET}}} {{",
            "            error \"fuzz budget spent\"",
            "        }",
            "    }",
            "    proc ::fz::T {script} {",
            "        set ::fz::n 0",
            "        if {$::fz::debug} {puts stderr \"T [string range [string map {\\n { }} $script] 0 70]\"}",
            "        if {[catch {uplevel #0 $script} msg] && $::fz::debug} {",
            "            puts stderr \"[string range [string map {\\n { }} $script] 0 70]\\n    -> $msg\"",
            "        }",
            "    }",
            # Tcl itself panics on a yieldto once a yieldto from a busy C
            # stack has failed in the same coroutine (the failed one leaves
            # its command spliced into the caller), so a coroutine whose
            # yieldto met a busy stack gets an error from then on.
            "    rename ::yieldto ::fz::yieldto",
            "    proc ::yieldto {args} {",
            "        set k [info coroutine]",
            "        if {[info exists ::fz::busy($k)]} {error \"yieldto after a busy C stack\"}",
            "        set code [catch {::fz::yieldto {*}$args} msg opts]",
            "        if {$code == 1 && $msg eq {cannot yield: C stack busy}} {set ::fz::busy($k) 1}",
            "        return -options $opts $msg",
            "    }",
            "    proc ::fz::fwd {args} {::fz::G; return $args}",
            "    proc ::fz::kill {} {}",
            # A child interpreter costs as much as many bodies: loading
            # the package into one is slow under the sanitizers.
            "    proc ::fz::child {kill script} {",
            f"        ::fz::G {CHILD_COST}",
            "        set c [interp create]",
            "        $c eval [list set ::env(KESTRUM_LIBRARY) $::fz::lib]",
            "        $c eval [list namespace eval ::fz [list variable lib $::fz::lib ext $::fz::ext debug $::fz::debug]]",
            "        $c eval [list set ::fz::prelude $::fz::prelude]",
            "        $c eval $::fz::prelude",
            "        $c eval {namespace eval ::ns0 {}; namespace eval ::ns1 {}}",
            "        $c eval [list load $::fz::lib Kestrum]",
            "        if {$::fz::ext ne {}} {$c eval [list load $::fz::ext Kestrumfuzz]}",
            "        if {$kill} {$c alias ::fz::kill interp delete $c}",
            "        catch {$c eval $script}",
            "        catch {interp delete $c}",
            "    }",
            "}",
            "eval $::fz::prelude",
            "load $::fz::lib Kestrum",
            "if {$::fz::ext ne {}} {load $::fz::ext Kestrumfuzz}",
        ]
        if limit:
            head.append(f"interp recursionlimit {{}} {limit}")
        if in_child:
            body = self.block("::fz::child 1", main)
            return "\n".join(head + body + ["puts \"fuzz-end $::fz::total\"", ""])
        return "\n".join(head + main + ["puts \"fuzz-end $::fz::total\"", ""])


def generate(seed, cext=True, debug=False):
    return Gen(seed, cext, debug).script()


if __name__ == "__main__":
    debug = "--debug" in sys.argv
    rest = [a for a in sys.argv[1:] if a != "--debug"]
    if len(rest) != 1:
        sys.exit("usage: gen.py ?--debug? SEED")
    sys.stdout.write(generate(int(rest[0]), debug=debug))
