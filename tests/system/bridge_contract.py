"""The bridge contract (resources/bridge/contract.json) for the tests: its
operations and events by status, the check of a JSON value against a contract
type, and the operation and event names the backend's source binds and emits.

Type expressions: string, number, integer, boolean, null, 'literal', a record
or alias name, T[], map<K, V> and unions A | B (see the contract's "about").
"""
import json
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
CONTRACT_PATH = ROOT / "resources" / "bridge" / "contract.json"
SOURCE_DIR = ROOT / "src"

_TOKEN = re.compile(r"'[^']*'|[A-Za-z_][A-Za-z0-9_]*|\[\]|[<>,|]|\S")
# Names are written as literals where they are bound and emitted.
_BIND = re.compile(r'\.bind\(\s*"([^"]+)"')
_EMIT = re.compile(r'\bemit\(\s*"([^"]+)"')


def parse_type(text):
    """The tree of a type expression: ("name", n), ("literal", v), ("list", t),
    ("map", key, value) or ("union", [t, ...])."""
    tokens = _TOKEN.findall(text)
    pos = 0

    def fail(why):
        raise ValueError(f"type {text!r}: {why}")

    def take(want):
        nonlocal pos
        if pos >= len(tokens) or tokens[pos] != want:
            fail(f"expected {want}")
        pos += 1

    def union():
        nonlocal pos
        alternatives = [postfix()]
        while pos < len(tokens) and tokens[pos] == "|":
            pos += 1
            alternatives.append(postfix())
        return alternatives[0] if len(alternatives) == 1 else ("union", alternatives)

    def postfix():
        nonlocal pos
        node = atom()
        while pos < len(tokens) and tokens[pos] == "[]":
            pos += 1
            node = ("list", node)
        return node

    def atom():
        nonlocal pos
        if pos >= len(tokens):
            fail("ends too early")
        token = tokens[pos]
        pos += 1
        if token.startswith("'"):
            return ("literal", token[1:-1])
        if token == "map":
            take("<")
            key = union()
            take(",")
            value = union()
            take(">")
            return ("map", key, value)
        return ("name", token)

    tree = union()
    if pos != len(tokens):
        fail(f"unexpected {tokens[pos]}")
    return tree


class Contract:
    def __init__(self, data):
        self.aliases = data.get("types", {})
        self.records = data.get("records", {})
        self.operations = data["operations"]
        self.events = data["events"]

    def operation_names(self, status):
        return {name for name, op in self.operations.items() if op["status"] == status}

    def event_names(self, status):
        return {name for name, ev in self.events.items() if ev["status"] == status}

    def arguments(self, operation):
        """[(name, type text)] of a bound operation."""
        out = []
        for text in self.operations[operation]["args"]:
            name, _, type_text = text.partition(":")
            out.append((name.strip(), type_text.strip()))
        return out

    def problems(self, value, type_text, where="value"):
        """Why value does not fit the type; an empty list when it does."""
        return self._check(value, parse_type(type_text), where)

    def _check(self, value, tree, where):
        kind = tree[0]
        if kind == "literal":
            return [] if value == tree[1] else [f"{where}: {value!r} is not {tree[1]!r}"]
        if kind == "list":
            if not isinstance(value, list):
                return [f"{where}: expected a list, got {value!r:.80}"]
            return [p for i, item in enumerate(value) for p in self._check(item, tree[1], f"{where}[{i}]")]
        if kind == "map":
            if not isinstance(value, dict):
                return [f"{where}: expected an object, got {value!r:.80}"]
            out = []
            for key, item in value.items():
                if tree[1] == ("name", "integer") and not re.fullmatch(r"-?\d+", key):
                    out.append(f"{where}: key {key!r} is not an integer")
                out += self._check(item, tree[2], f"{where}[{key!r}]")
            return out
        if kind == "union":
            results = [self._check(value, alt, where) for alt in tree[1]]
            if any(not r for r in results):
                return []
            return [f"{where}: fits none of the alternatives: " + "; ".join(r[0] for r in results)]
        return self._check_name(value, tree[1], where)

    def _check_name(self, value, name, where):
        primitive = {
            "string": lambda v: isinstance(v, str),
            "boolean": lambda v: isinstance(v, bool),
            "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
            "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
            "null": lambda v: v is None,
        }
        if name in primitive:
            return [] if primitive[name](value) else [f"{where}: expected {name}, got {value!r:.80}"]
        if name in self.aliases:
            return self._check(value, parse_type(self.aliases[name]), where)
        fields = self.records.get(name)
        if fields is None:
            return [f"{where}: {name} is not a written record"]
        if not isinstance(value, dict):
            return [f"{where}: expected a {name} record, got {value!r:.80}"]
        out = []
        known = set()
        for field, type_text in fields.items():
            optional = field.endswith("?")
            key = field.rstrip("?")
            known.add(key)
            if key not in value:
                if not optional:
                    out.append(f"{where}: {name} lacks {key}")
                continue
            out += self._check(value[key], parse_type(type_text), f"{where}.{key}")
        out += [f"{where}: {name} has no field {key}" for key in value if key not in known]
        return out


def load():
    return Contract(json.loads(CONTRACT_PATH.read_text(encoding="utf-8")))


def _scan(pattern):
    """{name: [file:line, ...]} for every match in the backend's sources."""
    found = {}
    for path in sorted(SOURCE_DIR.rglob("*")):
        if path.suffix not in {".cpp", ".hpp"}:
            continue
        text = path.read_text(encoding="utf-8")
        for m in pattern.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            found.setdefault(m.group(1), []).append(f"{path.relative_to(ROOT)}:{line}")
    return found


def bound_in_source():
    return _scan(_BIND)


def emitted_in_source():
    return _scan(_EMIT)
