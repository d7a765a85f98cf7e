// bench_alarms --minutes N [--seed S] [--trace]: the alarm watch against three
// simulated probes through a random schedule of events, outages, lost exchanges,
// clears, clock steps, restarts, replacements, identical records and long logs,
// judged by the probes' journals. Ends with the line
//   alarms: expected=N announced=N lost=N doubled=N old=N out_of_order=N late=N max_delay_s=X
// max_delay_s is the longest wait counted against the bound (from when a record was
// logged, or from the end of an outage, of lost exchanges or of a search after it).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "support/AlarmModel.h"

int main(int argc, char** argv) {
    kerrova::model::ModelOptions options;
    options.seed = std::random_device{}();
    double minutes = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--minutes" && i + 1 < argc) {
            minutes = std::strtod(argv[++i], nullptr);
        } else if (arg == "--seed" && i + 1 < argc) {
            options.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--trace") {
            options.trace = stderr;
        } else {
            std::fprintf(stderr, "usage: bench_alarms --minutes N [--seed S] [--trace]\n");
            return 2;
        }
    }
    options.seconds = minutes * 60;
    std::printf("seed %u, %.1f minutes\n", options.seed, minutes);
    std::fflush(stdout);
    const kerrova::model::Verdict verdict = kerrova::model::runAlarmModel(options);
    for (const std::string& note : verdict.notes) std::printf("  %s\n", note.c_str());
    std::printf("%s\n", verdict.line().c_str());
    return verdict.clean() ? 0 : 1;
}
