"""The backend held to the bridge contract (resources/bridge/contract.json):
its sources bind and emit exactly what the contract marks bound and emitted,
and the running program (demo mode) knows exactly the bound operations, takes
their arguments by the contract's names and kinds, and answers and emits the
contract's records. The page side is checked by frontend/test/contract.test.ts."""
import json

import bridge_contract
import pytest

CONTRACT = bridge_contract.load()
BOUND = CONTRACT.operation_names("bound")
PLANNED = CONTRACT.operation_names("planned")
EMITTED = CONTRACT.event_names("emitted") | CONTRACT.event_names("external")

# A value of each kind for an argument that is not the one under test.
VALID = {"integer": 1, "number": 1.5, "string": "", "boolean": False}
# A value of another kind, and the words of the refusal that names it.
WRONG = {
    "integer": ("x", "expected an integer"),
    "number": ("x", "expected a number"),
    "string": (0, "expected a text"),
    "boolean": ("x", "expected a boolean"),
}


def where(found, names):
    return {name: found.get(name, []) for name in sorted(names)}


def test_sources_bind_what_the_contract_marks_bound():
    bound = bridge_contract.bound_in_source()
    unknown = set(bound) - set(CONTRACT.operations)
    assert not unknown, f"bound but not in the contract: {where(bound, unknown)}"
    planned = set(bound) & PLANNED
    assert not planned, f"bound but marked planned in the contract: {where(bound, planned)}"
    unbound = BOUND - set(bound)
    assert not unbound, f"marked bound in the contract but bound nowhere: {sorted(unbound)}"


def test_sources_emit_what_the_contract_marks_emitted():
    emitted = bridge_contract.emitted_in_source()
    unknown = set(emitted) - set(CONTRACT.events)
    assert not unknown, f"emitted but not in the contract: {where(emitted, unknown)}"
    retired = set(emitted) & CONTRACT.event_names("retired")
    assert not retired, f"retired events (nothing listens) still emitted: {where(emitted, retired)}"
    planned = set(emitted) & CONTRACT.event_names("planned")
    assert not planned, f"emitted but marked planned in the contract: {where(emitted, planned)}"
    silent = EMITTED - set(emitted)
    assert not silent, f"marked emitted in the contract but emitted nowhere: {sorted(silent)}"


@pytest.fixture
def demo(start_korvel):
    """The program in demo mode as the page meets it: served to a browser,
    which also binds the page's answer to backend questions."""
    korvel = start_korvel("demo: true\nupdate_interval_sec: 1\n", env={"KORVEL_UI": "browser"})
    korvel.wait_state(lambda s: s["state"] == "connected", 15, "demo connected")
    return korvel


def probe(korvel, operation):
    """The status of a call whose body is not JSON: 404 for an operation the
    program does not know, 400 for one it knows (which then does not run)."""
    status, _ = korvel.request(
        "POST", f"/api/call/{operation}", "not json", {"Content-Type": "application/json"}
    )
    return status


def test_program_knows_exactly_the_bound_operations(demo):
    statuses = {op: probe(demo, op) for op in sorted(CONTRACT.operations)}
    missing = [op for op in sorted(BOUND) if statuses[op] == 404]
    assert not missing, f"marked bound in the contract, unknown to the program: {missing}"
    assert all(statuses[op] == 400 for op in BOUND), statuses
    built = [op for op in sorted(PLANNED) if statuses[op] != 404]
    assert not built, f"marked planned in the contract, known to the program: {built}"
    extra = sorted(set(bridge_contract.bound_in_source()) - set(CONTRACT.operations))
    assert [op for op in extra if probe(demo, op) != 404] == [], extra


def test_bound_operations_take_the_contract_arguments(demo):
    """Each argument in turn gets a value of the wrong kind while the others
    are valid: the refusal must name that argument (and, for a plain value,
    the kind it expected). Nothing runs, as the arguments are read first."""
    problems = []
    for op in sorted(BOUND):
        arguments = CONTRACT.arguments(op)
        for index, (name, type_text) in enumerate(arguments):
            args = [VALID.get(t, {}) for _, t in arguments]
            wrong, words = WRONG.get(type_text, ("x", ""))
            args[index] = wrong
            status, text = demo.request(
                "POST", f"/api/call/{op}", json.dumps(args), {"Content-Type": "application/json"}
            )
            error = json.loads(text).get("error", "") if status == 400 else text
            if status != 400:
                problems.append(f"{op} {name}: HTTP {status} {error}")
            elif type_text in WRONG and (f"({name})" not in error or words not in error):
                problems.append(f"{op} {name}: refusal does not name it as {type_text}: {error}")
    assert not problems, "\n".join(problems)


def test_results_and_events_carry_the_contract_records(demo):
    events = demo.events()
    problems = []

    def check(op, *args):
        result = demo.call(op, *args)
        problems.extend(CONTRACT.problems(result, CONTRACT.operations[op]["result"], op))

    # Every reading operation, and a few that change something harmless.
    for op in sorted(BOUND):
        if op.startswith(("Get", "Is")) and not CONTRACT.arguments(op):
            check(op)
    check("SetOutput", 1, False)
    check("AllOutputsOff")
    check("SetMonitoring", True)
    check("SetChannelLabel", 1, "LOAD")
    profile = "device:\n  name: N\n"
    check("GetProfileForEdit", "")
    check("CheckProfileText", profile)
    check("ApplyProfileForm", profile, demo.call("CheckProfileText", profile)["form"])
    check("TryProfileCommand", {"text": profile, "template": "*IDN?", "channel": 1, "key": "read_idn"})
    check("SaveProfile", {"file": "", "saveAs": "no/folders.yaml", "text": profile})

    # The label change announces the device again; cycles go on.
    events.wait("profile", timeout=10)
    events.wait("measurement", lambda s: s["connected"], timeout=10)
    events.wait("graph-refresh", timeout=10)
    for name, payload in events.drain():
        event = CONTRACT.events.get(name)
        if event is None or event["status"] not in ("emitted", "external"):
            problems.append(f"event {name}: {event['status'] if event else 'not in the contract'}")
            continue
        problems.extend(CONTRACT.problems(payload, event["payload"], f"event {name}"))
    assert not problems, "\n".join(dict.fromkeys(problems))
