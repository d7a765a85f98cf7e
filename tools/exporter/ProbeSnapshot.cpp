/*
 * Turns the values of one scrape into a page for Prometheus. metricsText writes kerrova_up first,
 * calls readings only when the probe answered, then adds the event counters and the duration, so a
 * failed scrape still gives a valid page. A family is opened before its samples are added, and a
 * value the probe did not give is left out instead of being written as zero.
 */
#include "ProbeSnapshot.h"

#include "MetricsText.h"

namespace kerrova {

namespace {

const char* modelName(ProbeModel model) {
    return model == ProbeModel::Original ? "original" : "net";
}

// The member pointer picks the end of the range to print, so the high and the low family share one
// loop and list the measures in the same order.
void alarmFamily(MetricsText& out, const std::vector<AlarmRange>& alarms, const char* name,
                 const char* help, double AlarmRange::*field) {
    out.family(name, "gauge", help);
    for (const AlarmRange& alarm : alarms)
        out.sample(name, alarm.*field, {{"measure", alarm.measure}});
}

void readings(MetricsText& out, const ProbeSnapshot& s) {
    out.family("kerrova_probe_info", "gauge",
               "The probe's serial number, firmware version, location and model; always 1.");
    // The facts sit in the labels and the value carries nothing. Labels are string views, so the
    // temporary from to_string has to live until sample returns; it does, as part of the same full
    // expression.
    out.sample("kerrova_probe_info", 1,
               {{"serial", std::to_string(s.serialNumber)},
                {"firmware", s.firmwareVersion},
                {"location", s.location},
                {"model", modelName(s.model)}});
    out.family("kerrova_voltage_volts", "gauge", "AC mains voltage measured by the probe.");
    out.sample("kerrova_voltage_volts", s.volts);
    out.family("kerrova_frequency_hertz", "gauge", "Line frequency measured by the probe.");
    out.sample("kerrova_frequency_hertz", s.hertz);
    // Without this test a probe with no temperature at all would leave a family header with no
    // samples.
    if (s.internalCelsius || s.externalCelsius) {
        out.family("kerrova_temperature_celsius", "gauge",
                   "Temperature of the probe's internal sensor and of its external sensor.");
        if (s.internalCelsius)
            out.sample("kerrova_temperature_celsius", *s.internalCelsius, {{"sensor", "internal"}});
        if (s.externalCelsius)
            out.sample("kerrova_temperature_celsius", *s.externalCelsius, {{"sensor", "external"}});
    }
    out.family("kerrova_alarm_enabled", "gauge",
               "Whether the probe raises alarms for the measure (1) or not (0).");
    for (const AlarmRange& alarm : s.alarms)
        out.sample("kerrova_alarm_enabled", alarm.enabled ? 1 : 0, {{"measure", alarm.measure}});
    alarmFamily(out, s.alarms, "kerrova_alarm_high",
                "Upper end of the probe's alarm range (volts, hertz or degrees Celsius).",
                &AlarmRange::high);
    alarmFamily(out, s.alarms, "kerrova_alarm_low",
                "Lower end of the probe's alarm range (volts, hertz or degrees Celsius).",
                &AlarmRange::low);
    out.family("kerrova_logging_suspended", "gauge",
               "Whether the probe's logging is suspended until its next power-on.");
    out.sample("kerrova_logging_suspended", s.loggingSuspended ? 1 : 0);
}

}  // namespace

double fahrenheitToCelsius(int32_t fahrenheit) {
    // The 5.0 keeps the fraction: 75 gives 43 * 5.0 / 9.0 = 23.89, where whole numbers would give
    // 23.
    return (fahrenheit - 32) * 5.0 / 9.0;
}

std::string ProbeSnapshot::metricsText() const {
    MetricsText out;
    out.family("kerrova_up", "gauge", "Whether the probe answered every read of this scrape.");
    out.sample("kerrova_up", up ? 1 : 0);
    if (up) readings(out, *this);
    // Counting may be on with nothing logged yet; an empty map then writes no family.
    if (events && !events->empty()) {
        out.family("kerrova_events_total", "counter",
                   "Events the probe logged since the exporter began counting them.");
        for (const auto& [event, count] : *events)
            out.sample("kerrova_events_total", static_cast<double>(count), {{"event", event}});
    }
    out.family("kerrova_scrape_duration_seconds", "gauge",
               "How long the exporter took to read the probe.");
    out.sample("kerrova_scrape_duration_seconds", durationSeconds);
    return out.text();
}

}  // namespace kerrova
