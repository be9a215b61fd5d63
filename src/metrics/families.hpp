/*
 * Constant definitions of metric families, with an array of pointers for code that walks the whole
 * set. Names carry the unit as a suffix where there is one, such as _volts or _seconds, and the
 * counters end in _total, as Prometheus naming expects. Everything is constexpr and refers to
 * string literals, so nothing is allocated and no initialization order has to be respected.
 */
#pragma once
// Every metric family the bench exposes: name, type and help in one table,
// so the exposition and the shipped dashboard draw on the same names.
#include <string_view>

namespace korvel::metrics {

// The views do not own their text. They must refer to literals or other storage that lasts as long
// as the definition.
struct FamilyDef {
  std::string_view name;
  std::string_view type;  // "gauge", "counter" or "histogram"
  std::string_view help;
};

// Per channel; labels channel, label, device.
inline constexpr FamilyDef kChannelVoltage{"korvel_channel_voltage_volts", "gauge",
                                           "Measured output voltage."};
inline constexpr FamilyDef kChannelCurrent{"korvel_channel_current_amperes", "gauge",
                                           "Measured output current."};
inline constexpr FamilyDef kChannelPower{"korvel_channel_power_watts", "gauge",
                                         "Output power, voltage times current."};
inline constexpr FamilyDef kChannelOutput{"korvel_channel_output_on", "gauge",
                                          "1 while the output is switched on."};
// A state family: the present mode reads 1 and the others 0, so a channel in CV gives CC 0, CV 1,
// UR 0.
inline constexpr FamilyDef kChannelMode{
    "korvel_channel_mode", "gauge", "1 for the regulation mode the channel is in (CC, CV or UR)."};
// The value asked for, as opposed to the measured kChannelVoltage; while the current limit holds
// the voltage down, the two differ.
inline constexpr FamilyDef kVoltageSetpoint{"korvel_channel_voltage_setpoint_volts", "gauge",
                                            "Voltage setting read from the instrument."};
inline constexpr FamilyDef kCurrentSetpoint{"korvel_channel_current_setpoint_amperes", "gauge",
                                            "Current limit setting read from the instrument."};
// Per device; label device.
inline constexpr FamilyDef kConnected{"korvel_connected", "gauge",
                                      "1 while the instrument is connected and identified."};
// Like kChannelMode, one sample per state, told apart by an added label.
inline constexpr FamilyDef kConnectionState{"korvel_connection_state", "gauge",
                                            "1 for the connection's present state."};
// Starts again from zero with the program; Prometheus rate functions allow for such resets.
inline constexpr FamilyDef kReconnects{"korvel_reconnects_total", "counter",
                                       "Reconnections since the program started."};
// The base name: the samples appear under it with _bucket, _sum and _count added. Values are
// seconds, not milliseconds.
inline constexpr FamilyDef kCycleDuration{"korvel_cycle_duration_seconds", "histogram",
                                          "Duration of answered measurement cycles."};
inline constexpr FamilyDef kCyclesAnswered{"korvel_cycles_answered_total", "counter",
                                           "Measurement cycles the instrument answered."};
// Together with kCyclesAnswered this gives the total number of cycles.
inline constexpr FamilyDef kCyclesFailed{"korvel_cycles_failed_total", "counter",
                                         "Measurement cycles without any answer."};
inline constexpr FamilyDef kMonitoring{"korvel_monitoring", "gauge",
                                       "1 while the measurement cycle runs."};
inline constexpr FamilyDef kLoggingActive{"korvel_logging_active", "gauge",
                                          "1 while a logging run records."};
// A ratio, not a percentage: 15 minutes into a 60 minute run is 0.25.
inline constexpr FamilyDef kLoggingProgress{
    "korvel_logging_progress_ratio", "gauge",
    "Share of the active logging run's time elapsed, 0 to 1."};
// In seconds, so a time held in milliseconds has to be divided by 1000.
inline constexpr FamilyDef kLoggingPlannedEnd{"korvel_logging_planned_end_timestamp_seconds",
                                              "gauge",
                                              "Planned end of the active logging run, Unix time."};
inline constexpr FamilyDef kWarningsActive{"korvel_warnings_active", "gauge",
                                           "Warnings in force."};
inline constexpr FamilyDef kDatabaseRows{"korvel_database_rows", "gauge",
                                         "Readings stored in the database."};
inline constexpr FamilyDef kDatabaseSize{"korvel_database_size_bytes", "gauge",
                                         "Size of the database file."};

// Maintained by hand: a definition added above is missed by a walk over this array until its
// address is entered here.
inline constexpr const FamilyDef* kFamilies[] = {
    &kChannelVoltage, &kChannelCurrent,   &kChannelPower,      &kChannelOutput,  &kChannelMode,
    &kVoltageSetpoint, &kCurrentSetpoint, &kConnected,         &kConnectionState, &kReconnects,
    &kCycleDuration,  &kCyclesAnswered,   &kCyclesFailed,      &kMonitoring,     &kLoggingActive,
    &kLoggingProgress, &kLoggingPlannedEnd, &kWarningsActive,  &kDatabaseRows,   &kDatabaseSize,
};

}  // namespace korvel::metrics
