"""The Prometheus metrics listener of the built program in demo mode."""
import re
import time
import urllib.error
import urllib.request

import pytest
from prometheus_client.parser import text_string_to_metric_families

from korvel_client import build_dir, wait_until

pytestmark = pytest.mark.skipif(build_dir() is None, reason="KORVEL_BUILD is not set")

METRICS_LINE = re.compile(r"^metrics: (http://127\.0\.0\.1:\d+/metrics)$", re.MULTILINE)
DEMO = 'demo: true\nupdate_interval_sec: 1\nnickname: "Bench 7"\n'


def scrape(url):
    with urllib.request.urlopen(url, timeout=10) as res:
        assert res.headers["Content-Type"].startswith("text/plain; version=0.0.4")
        return {f.name: f for f in text_string_to_metric_families(res.read().decode("utf-8"))}


def samples(family, name=None):
    return [s for s in family.samples if name is None or s.name == name]


def test_metrics_follow_the_instrument_state(start_korvel):
    korvel = start_korvel(DEMO + 'metrics:\n  listen: "127.0.0.1:0"\n')
    m = wait_until(lambda: METRICS_LINE.search(korvel.stdout()), 10, "the metrics address")
    url = m.group(1)
    korvel.wait_state(lambda s: s["state"] == "connected", 15, "demo connected")
    state = wait_until(
        lambda: (lambda s: s if s["timeMs"] and all(c["vOk"] for c in s["channels"]) else None)(
            korvel.call("GetInstrumentState")
        ),
        15,
        "a measured cycle",
    )
    result = korvel.call("ApplySetpoint", {"channel": 2, "voltage": 4.2, "current": 0.35})
    assert result["ok"], result
    korvel.call("SetMonitoring", False)  # hold the readings still while comparing
    state = korvel.call("GetInstrumentState")
    set_values = korvel.call("GetChannelSetValues")
    families = scrape(url)

    for name in [
        "korvel_channel_voltage_volts", "korvel_channel_current_amperes",
        "korvel_channel_power_watts", "korvel_channel_output_on", "korvel_channel_mode",
        "korvel_connected", "korvel_connection_state", "korvel_reconnects",
        "korvel_cycle_duration_seconds", "korvel_cycles_answered", "korvel_cycles_failed",
        "korvel_monitoring", "korvel_logging_active", "korvel_database_rows",
        "korvel_database_size_bytes", "korvel_channel_voltage_setpoint_volts",
        "korvel_channel_current_setpoint_amperes", "korvel_logging_progress_ratio",
        "korvel_logging_planned_end_timestamp_seconds", "korvel_warnings_active",
    ]:
        assert name in families, name

    volts = {s.labels["channel"]: s for s in samples(families["korvel_channel_voltage_volts"])}
    amps = {s.labels["channel"]: s.value for s in samples(families["korvel_channel_current_amperes"])}
    outputs = {s.labels["channel"]: s.value for s in samples(families["korvel_channel_output_on"])}
    for ch in state["channels"]:
        key = str(ch["channel"])
        assert volts[key].value == pytest.approx(ch["voltage"])
        assert volts[key].labels["device"] == "Bench 7"
        assert amps[key] == pytest.approx(ch["current"])
        if ch["outputKnown"]:
            assert outputs[key] == (1.0 if ch["output"] else 0.0)
    set_volts = {s.labels["channel"]: s for s in samples(families["korvel_channel_voltage_setpoint_volts"])}
    set_amps = {s.labels["channel"]: s for s in samples(families["korvel_channel_current_setpoint_amperes"])}
    assert set(set_volts) == set(set_amps) == {str(v["channel"]) for v in set_values}
    for value in set_values:
        key = str(value["channel"])
        assert set_volts[key].value == pytest.approx(value["voltage"])
        assert set_amps[key].value == pytest.approx(value["current"])
        assert set_volts[key].labels == volts[key].labels
    assert set_volts["2"].value == pytest.approx(4.2)
    assert set_amps["2"].value == pytest.approx(0.35)
    # No run: the run's progress and end have no sample.
    assert samples(families["korvel_logging_active"])[0].value == 0.0
    active = sum(1 for w in korvel.call("GetWarnings") if w["triggered"])
    assert samples(families["korvel_warnings_active"])[0].value == active
    assert samples(families["korvel_logging_progress_ratio"]) == []
    assert samples(families["korvel_logging_planned_end_timestamp_seconds"]) == []
    assert samples(families["korvel_connected"])[0].value == 1.0
    assert samples(families["korvel_monitoring"])[0].value == 0.0
    cycles = families["korvel_cycle_duration_seconds"]
    count = [s for s in cycles.samples if s.name.endswith("_count")][0].value
    answered = samples(families["korvel_cycles_answered"])[0].value
    assert count == answered >= 1
    assert samples(families["korvel_database_rows"])[0].value >= len(state["channels"])

    # Read-only: nothing but GET /metrics.
    post = urllib.request.Request(url, data=b"", method="POST")
    with pytest.raises(urllib.error.HTTPError) as refused:
        urllib.request.urlopen(post, timeout=10)
    assert refused.value.code == 405
    with pytest.raises(urllib.error.HTTPError) as missing:
        urllib.request.urlopen(url.replace("/metrics", "/api/call/AllOutputsOn"), timeout=10)
    assert missing.value.code == 404


def test_metrics_follow_the_logging_run(start_korvel):
    korvel = start_korvel(DEMO + 'metrics:\n  listen: "127.0.0.1:0"\n')
    url = wait_until(lambda: METRICS_LINE.search(korvel.stdout()), 10, "the metrics address").group(1)
    korvel.wait_state(lambda s: s["state"] == "connected", 15, "demo connected")
    events = korvel.events()
    assert korvel.call("StartLoggingWith", {"hours": "0,5", "outputsOff": False, "sendMail": False}) == "ok"
    before = events.wait("progress-update", timeout=15)
    received = time.monotonic()
    families = scrape(url)
    elapsed = time.monotonic() - received

    assert korvel.call("GetInstrumentState")["logging"] is True
    assert samples(families["korvel_logging_active"])[0].value == 1.0
    [progress] = samples(families["korvel_logging_progress_ratio"])
    [end] = samples(families["korvel_logging_planned_end_timestamp_seconds"])
    assert progress.labels["device"] == end.labels["device"] == "Bench 7"
    # Half an hour: a second is 1/1800 of the run; a few seconds of slack for the event's way.
    assert before["progress"] / 100 <= progress.value <= before["progress"] / 100 + (elapsed + 5) / 1800
    assert end.value == before["endMs"] / 1000


def test_metrics_are_off_by_default(start_korvel):
    korvel = start_korvel(DEMO)
    korvel.wait_state(lambda s: s["state"] == "connected", 15, "demo connected")
    assert "metrics:" not in korvel.stdout()
