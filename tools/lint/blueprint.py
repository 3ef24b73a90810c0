"""A parser of the Blueprint language (Android.bp) as far as a description
can use it: modules, maps, lists, strings, booleans, integers, variables and
"+". Any text it cannot read is an error, never a guess.

    Parser(text).file() -> [(module_type, {property: value})]"""
import re

TOKEN = re.compile(r'''
    (?P<space>\s+|//[^\n]*|/\*.*?\*/)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<int>-?\d+)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<op>\+=|[{}\[\]():,=+])
''', re.VERBOSE | re.DOTALL)


class BlueprintError(Exception):
    pass


def tokens(text):
    pos = 0
    out = []
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            line = text.count("\n", 0, pos) + 1
            raise BlueprintError(f"line {line}: cannot read {text[pos:pos + 20]!r}")
        pos = m.end()
        if m.lastgroup != "space":
            out.append((m.lastgroup, m.group(), text.count("\n", 0, m.start()) + 1))
    out.append(("end", "", text.count("\n") + 1))
    return out


class Parser:
    def __init__(self, text):
        self.toks = tokens(text)
        self.i = 0
        self.variables = {}
        self.modules = []

    def peek(self):
        return self.toks[self.i]

    def take(self, kind=None, value=None):
        tok = self.toks[self.i]
        if (kind and tok[0] != kind) or (value and tok[1] != value):
            raise BlueprintError(f"line {tok[2]}: expected {value or kind}, found {tok[1]!r}")
        self.i += 1
        return tok

    def file(self):
        while self.peek()[0] != "end":
            name = self.take("ident")[1]
            op = self.peek()[1]
            if op in ("=", "+="):
                self.take()
                value = self.expression()
                if op == "+=":
                    value = self.add(self.variables[name], value)
                self.variables[name] = value
            elif op in ("{", "("):
                self.modules.append((name, self.map("}" if op == "{" else ")")))
            else:
                raise BlueprintError(f"line {self.peek()[2]}: unexpected {op!r}")
        return self.modules

    def map(self, close):
        self.take("op")
        props = {}
        while self.peek()[1] != close:
            key = self.take("ident")[1]
            sep = self.take("op")[1]
            if sep not in (":", "="):
                raise BlueprintError(f"line {self.peek()[2]}: expected ':' after {key}")
            if key in props:
                raise BlueprintError(f"line {self.peek()[2]}: {key} given twice")
            props[key] = self.expression()
            if self.peek()[1] != ",":
                break
            self.take()
        self.take("op", close)
        return props

    def expression(self):
        value = self.operand()
        while self.peek()[1] == "+":
            self.take()
            value = self.add(value, self.operand())
        return value

    def operand(self):
        kind, text, line = self.peek()
        if kind == "string":
            self.take()
            return bytes(text[1:-1], "utf-8").decode("unicode_escape")
        if kind == "int":
            self.take()
            return int(text)
        if kind == "ident":
            self.take()
            if text in ("true", "false"):
                return text == "true"
            if text not in self.variables:
                raise BlueprintError(f"line {line}: unknown variable {text}")
            return self.variables[text]
        if text == "[":
            self.take()
            items = []
            while self.peek()[1] != "]":
                items.append(self.expression())
                if self.peek()[1] != ",":
                    break
                self.take()
            self.take("op", "]")
            return items
        if text == "{":
            return self.map("}")
        raise BlueprintError(f"line {line}: unexpected {text!r}")

    @staticmethod
    def add(a, b):
        if type(a) is not type(b) or isinstance(a, (bool, dict)):
            raise BlueprintError("'+' of values that do not add")
        return a + b
