// The alarm watch keeps its place in a probe's log through what a running probe goes
// through: each case scripts one situation against a simulated probe and holds what
// the watch announced against the probe's journal of the records it added.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "protocol/Opcodes.h"
#include "support/AlarmModel.h"

using namespace kerrova;
using model::JournaledProbe;
using model::RecordKey;

namespace {

// The watch announces code 17 as "VOLTAGE HIGH ALARM", the text that the first case demands.
constexpr uint16_t kVoltageHigh = 17;
constexpr uint16_t kPeak = 20;

// Keeps two accounts that a test compares: told holds the records the watch announced, owed() the
// records the probe's journal gained since owe() was last called.
struct Watched {
    Watched(size_t records, sim::SimModel model) : probe(4711, records, 7, model) {}

    // Every text is kept, but only Logged events go into told. Notices such as "stopped answering"
    // have no record in the journal and would spoil the comparison.
    std::vector<AlarmEvent> poll() {
        std::vector<AlarmEvent> events = watch.poll({probe.device.get()});
        for (const AlarmEvent& e : events) {
            texts.push_back(e.text);
            if (e.kind == AlarmEvent::Kind::Logged) told.push_back(model::keyOf(e));
        }
        return events;
    }
    // The first contact may take several polls; the limit of 100 turns a watch that never finds
    // its place into a failure instead of an endless loop.
    void pollUntilPositioned() {
        for (int i = 0; i < 100 && !watch.positioned(probe.device.get()); ++i) poll();
        ASSERT_TRUE(watch.positioned(probe.device.get()));
    }
    // What the watch owes from now on: every record the probe adds.
    void owe() {
        // Marks the journal's present end as the starting point: with 2 entries now and 5 later,
        // owed() returns the last 3. Both lists are emptied so that they cover the same span.
        owedFrom = probe.journal().size();
        told.clear();
        texts.clear();
    }
    std::vector<RecordKey> owed() {
        std::vector<RecordKey> keys;
        std::vector<model::Logged> journal = probe.journal();
        for (size_t i = owedFrom; i < journal.size(); ++i) keys.push_back(journal[i].key);
        return keys;
    }
    // Installs a fresh Faults object, so faults set earlier are dropped and not added to.
    void lose(int answers) {
        sim::Faults faults;
        faults.loseFirst = answers;
        probe.simulator.setFaults(faults);
    }
    void control(const std::string& line) {
        std::string error;
        ASSERT_TRUE(probe.simulator.control(line, error)) << error;
    }

    JournaledProbe probe;
    AlarmWatch watch;
    size_t owedFrom = 0;
    std::vector<RecordKey> told;
    std::vector<std::string> texts;
};

struct PlaceCase {
    const char* name;
    size_t records;  // the log at first contact
    sim::SimModel model;
    std::function<void(Watched&)> script;
    bool inOrder;  // always: records are announced in log order
    std::vector<std::string> mustSay;  // texts the watch must have said, besides the records
};

// gtest finds this by argument lookup, so it must stay in the namespace of PlaceCase. It prints
// the case by its name where gtest would otherwise dump the bytes of the struct.
void PrintTo(const PlaceCase& c, std::ostream* out) {
    *out << c.name;
}

class AlarmPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(AlarmPlace, EveryAddedRecordOnceNoneOld) {
    const PlaceCase& c = GetParam();
    Watched w(c.records, c.model);
    w.pollUntilPositioned();
    w.owe();
    c.script(w);
    // A script may end with faults still in force, as IdenticalRecordsAfterAShortOutage does after
    // lose(3). The probe must answer again before the watch can be held to what it owes.
    w.probe.simulator.setFaults({});
    w.probe.simulator.setSilent(false);
    // The extra polls let a late record arrive and also give a record the chance to be announced
    // twice, which the comparison would then show.
    for (int i = 0; i < 3; ++i) w.poll();

    std::vector<RecordKey> owed = w.owed();
    std::vector<RecordKey> told = w.told;
    // Sorting gives up the order but not the counts: a missing or doubled record still makes the
    // lists differ.
    if (!c.inOrder) {
        std::sort(owed.begin(), owed.end());
        std::sort(told.begin(), told.end());
    }
    EXPECT_EQ(told, owed) << c.name;
    for (const std::string& text : c.mustSay)
        EXPECT_NE(std::find(w.texts.begin(), w.texts.end(), text), w.texts.end()) << text;
    // A watch that loses its own answers finds the read position moved and must not blame another
    // program for it.
    EXPECT_EQ(std::find(w.texts.begin(), w.texts.end(), AlarmWatch::kOtherReader), w.texts.end())
        << "no other program read the log";
}

const PlaceCase kCases[] = {
    {"NewEventsAfterFirstContact",
     30,
     sim::SimModel::Net,
     [](Watched& w) {
         w.probe.log(kVoltageHigh, 131);
         w.poll();
         w.probe.log(kPeak, 140, 2);
         w.poll();
     },
     true,
     {"VOLTAGE HIGH ALARM"}},
    {"OutageOverALongLogResumesWithoutRereading",
     20000,
     sim::SimModel::Net,
     [](Watched& w) {
         // Two silent polls are needed, since the watch reports "stopped answering" only at the
         // second one without an answer.
         w.probe.simulator.setSilent(true);
         w.poll();
         w.poll();
         w.probe.log(kVoltageHigh, 132);
         w.probe.simulator.setSilent(false);
         const long before = w.probe.simulator.requestCount();
         w.poll();
         // The place held: a few exchanges, not a read of 20,000 records.
         EXPECT_LT(w.probe.simulator.requestCount() - before, 40);
         EXPECT_EQ(w.told.size(), 1u) << "announced in the first poll that reached it";
     },
     true,
     {"stopped answering", "answering again"}},
    {"CutReadIsAnsweredAgain",
     30,
     sim::SimModel::Net,
     [](Watched& w) {
         w.probe.log(kVoltageHigh, 133);
         w.probe.log(kPeak, 141);
         w.lose(3);  // the read is carried out, its answer and the resends' lost
         w.poll();
         w.probe.simulator.setFaults({});
         w.poll();
     },
     true,
     {}},
    {"CutReadIsAnsweredAgainOriginalModel",
     30,
     sim::SimModel::Original,
     [](Watched& w) {
         w.probe.log(kVoltageHigh, 133);
         w.probe.log(kPeak, 141);
         w.lose(3);
         w.poll();
         w.probe.simulator.setFaults({});
         w.poll();
     },
     true,
     {}},
    {"IdenticalRecordsAfterAShortOutage",
     30,
     sim::SimModel::Net,
     [](Watched& w) {
         // The same code and value come before, during and after the outage, so the watch cannot
         // tell new records from announced ones by these alone.
         w.probe.log(kPeak, 150, 3);
         w.poll();
         w.probe.simulator.setSilent(true);
         w.poll();
         w.probe.log(kPeak, 150, 2);
         w.probe.simulator.setSilent(false);
         w.poll();
         w.lose(3);
         w.probe.log(kPeak, 150, 2);
         w.poll();
     },
     true,
     {}},
    {"ClockSetBack",
     30,
     sim::SimModel::Net,
     [](Watched& w) {
         // The record with 134 is stamped with the clock set ahead, so 142 and 143 follow it in
         // the log with earlier times. A watch that took only later stamps for new would miss
         // them.
         w.control("clock 3600");
         w.probe.log(kVoltageHigh, 134);
         w.poll();
         w.control("clock -3600");
         w.probe.log(kPeak, 142);
         w.probe.log(kPeak, 143);
         w.poll();
     },
     true,
     {}},
    {"ClearedWhileOutOfReach",
     30,
     sim::SimModel::Net,
     [](Watched& w) {
         // A single silent poll stays below the outage limit, which is why "stopped answering" is
         // not among the texts this case demands.
         w.probe.simulator.setSilent(true);
         w.poll();
         w.control("clear");
         w.probe.log(kVoltageHigh, 135);
         w.probe.simulator.setSilent(false);
         w.poll();
     },
     true,
     {"LOG HAS BEEN CLEARED"}},
    {"ClearedWithTheClockSetBack",
     30,
     sim::SimModel::Net,
     [](Watched& w) {
         // The clock goes back two hours before the log is cleared, so the time stamps do not show
         // that the new log is the newer one.
         w.control("clock -7200");
         w.control("clear");
         w.probe.log(kVoltageHigh, 136);
         w.poll();
     },
     true,
     {"LOG HAS BEEN CLEARED"}},
    {"RestartKeepingTheReadPosition",
     30,
     sim::SimModel::Net,
     [](Watched& w) {
         w.probe.simulator.restart(true);
         w.poll();
     },
     true,
     {"POWER OFF", "POWER ON"}},
    {"RestartResettingTheReadPosition",
     3000,
     sim::SimModel::Net,
     [](Watched& w) {
         w.probe.log(kPeak, 144);
         w.poll();
         // With its read position reset, the probe offers its 3000 old records again. The watch
         // has to pass over them and announce just the restart's own records and the one with 145.
         w.probe.simulator.restart(false);
         w.probe.log(kPeak, 145);
         w.poll();
         w.poll();
     },
     true,
     {"POWER OFF", "POWER ON"}},
    // The clock set back a day: the log's start (no clearing: it overflowed), read
    // again, is stamped later than the last record, and the records themselves tell
    // that the log went back.
    {"RestartResettingAfterTheClockWasSetBackADay",
     30,
     sim::SimModel::Net,
     [](Watched& w) {
         w.probe.simulator.withState([](sim::ProbeState& s) {
             s.log.erase(s.log.begin());
             s.logCursor = s.log.size();
         });
         w.control("clock -86400");
         w.probe.log(kPeak, 170);
         w.poll();
         w.poll();
         w.probe.simulator.restart(false);
         w.probe.log(kPeak, 171);
         w.poll();
         w.poll();
     },
     true,
     {"POWER OFF", "POWER ON"}},
    // The log's one record handed out again is no copy of itself: the log went back.
    {"RestartResettingALogOfOneRecord",
     1,
     sim::SimModel::Net,
     [](Watched& w) {
         w.probe.simulator.restart(false);
         w.poll();
         w.poll();
     },
     true,
     {"POWER OFF", "POWER ON"}},
    {"RestartAfterACutRead",
     30,
     sim::SimModel::Net,
     [](Watched& w) {
         w.probe.log(kVoltageHigh, 137);
         w.probe.log(kPeak, 146);
         w.lose(3);
         w.poll();
         // The probe forgets the request it was to answer again: the resend reads on.
         w.probe.simulator.restart(true);
         w.probe.simulator.setFaults({});
         w.poll();
         w.poll();
     },
     true,
     {"POWER ON"}},
    {"RestartResettingAfterACutRead",
     30,
     sim::SimModel::Net,
     [](Watched& w) {
         // Unlike the case before, the restart puts the read position back to the start, so the
         // records of the cut read come by again and can be announced in order.
         w.probe.log(kVoltageHigh, 138);
         w.probe.log(kPeak, 147);
         w.lose(3);
         w.poll();
         w.probe.simulator.restart(false);
         w.probe.simulator.setFaults({});
         w.poll();
         w.poll();
     },
     true,
     {"POWER ON"}},
    {"CutReadNeverAnsweredAgain",
     30,
     sim::SimModel::Net,
     [](Watched& w) {
         w.probe.log(kVoltageHigh, 138);
         w.probe.log(kPeak, 148);
         w.lose(3);
         w.poll();
         // The resend goes unanswered while other commands are answered: the place
         // is found again by the records.
         sim::Faults deaf;
         // Only this opcode is affected, so the device does not look like one that is out of
         // reach.
         deaf.lose = {opcode::ReadLogRecord};
         w.probe.simulator.setFaults(deaf);
         w.poll();
         w.probe.simulator.setFaults({});
         w.poll();
     },
     true,
     {}},
    {"AStalledProbeAnswersLate",
     30,
     sim::SimModel::Net,
     [](Watched& w) {
         // Busy: every request is carried out as it comes, its answer goes out late, and
         // the requests queue up meanwhile; three events come as it stalls.
         sim::Faults busy;
         busy.delayMs = 250;
         w.probe.simulator.setFaults(busy);
         w.probe.log(kVoltageHigh, 160);
         w.probe.log(kPeak, 161);
         w.probe.log(kVoltageHigh, 162);
         for (int i = 0; i < 4; ++i) w.poll();
         w.probe.simulator.setFaults({});
         w.poll();
     },
     true,
     {}},
    {"AStalledProbeIsClearedAsItResumes",
     30,
     sim::SimModel::Net,
     [](Watched& w) {
         sim::Faults busy;
         busy.delayMs = 250;
         w.probe.simulator.setFaults(busy);
         w.probe.log(kPeak, 163);
         w.poll();
         w.control("clear");
         w.probe.log(kVoltageHigh, 164);
         for (int i = 0; i < 3; ++i) w.poll();
         w.probe.simulator.setFaults({});
         w.poll();
     },
     true,
     {"LOG HAS BEEN CLEARED"}},
    {"EmptyLogAtFirstContact",
     0,
     sim::SimModel::Net,
     [](Watched& w) {
         // An empty log gives the first contact no record to remember as its place, yet the first
         // record added afterwards counts as new.
         w.probe.log(kVoltageHigh, 139);
         w.poll();
     },
     true,
     {}},
};

// The case name becomes the end of the test name, as in
// AlarmPlace.EveryAddedRecordOnceNoneOld/ClockSetBack, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Situations, AlarmPlace, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// owe() is not called here: owedFrom stays 0, so everything in the journal is owed. The check that
// before is empty confirms that the 10000 old records are not in it.
TEST(AlarmPlace, RecordsLoggedDuringALongFirstContactAreAnnounced) {
    Watched w(10000, sim::SimModel::Net);
    std::atomic<bool> done{false};
    std::vector<model::Logged> before = w.probe.journal();
    // Events keep coming once the first contact has read the clock and the log.
    std::thread logger([&] {
        // Holds the logger back until 200 requests have gone by, so that its records fall into the
        // running first contact. done also ends this wait, or join() could block for ever.
        while (!done && w.probe.simulator.requestCount() < 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The values run from 200 to 399 at most, each used once, so a lost or doubled record can
        // be told from its neighbours.
        for (uint16_t i = 0; i < 200 && !done; ++i) {
            w.probe.log(kPeak, 200 + i);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int i = 0; i < 100 && !w.watch.positioned(w.probe.device.get()); ++i) w.poll();
    done = true;
    // The journal is final only after the join; owed() must not be read while the logger still
    // adds to it.
    logger.join();
    for (int i = 0; i < 2; ++i) w.poll();
    EXPECT_TRUE(before.empty());
    EXPECT_EQ(w.told, w.owed()) << "every record logged during the read, none of the old log";
    // Without this the test would pass with two empty lists if the logger never got its turn.
    EXPECT_FALSE(w.told.empty());
}

// A link that drops out now and then: every read of the log from its start has a
// read cut and answered on its resend. A power cycle long before, in the old log,
// cannot have made the probe forget any of them, and the first contact comes to its
// end.
TEST(AlarmPlace, AFirstContactOnAFlakyLinkEndsWhenTheOldLogHoldsAPowerCycle) {
    Watched w(1000, sim::SimModel::Net);
    w.control("restart keep");
    std::atomic<bool> done{false};
    std::thread outages([&] {
        while (!done) {
            const long from = w.probe.simulator.requestCount();
            while (!done && w.probe.simulator.requestCount() < from + 300)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            w.probe.simulator.setSilent(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            w.probe.simulator.setSilent(false);
        }
    });
    for (int i = 0; i < 60 && !w.watch.positioned(w.probe.device.get()); ++i) w.poll();
    done = true;
    outages.join();
    ASSERT_TRUE(w.watch.positioned(w.probe.device.get())) << "the first contact never ends";
    w.owe();
    w.probe.log(kVoltageHigh, 150);
    for (int i = 0; i < 5 && w.told.empty(); ++i) w.poll();
    EXPECT_EQ(w.told, w.owed());
    EXPECT_EQ(w.told.size(), 1u);
}

// A read from the start holds every record it has read: once the place is found in
// it, that room goes, whether the read was a first contact or the log read again.
TEST(AlarmPlace, AReadFromTheStartLetsGoOfTheLogOnceThePlaceIsFound) {
    Watched w(5000, sim::SimModel::Net);
    w.pollUntilPositioned();
    const LogPlace& place = w.probe.device->place;
    EXPECT_EQ(place.memory().scan, 0u) << "after the first contact";
    // The rest is the ring of the last records placed, full with this log, and tails.
    EXPECT_LE(place.memory().kept, LogPlace::kRecentRecords * sizeof(uint32_t) + 4096);
    w.owe();
    w.control("restart reset");
    for (int i = 0; i < 5; ++i) w.poll();
    w.pollUntilPositioned();
    EXPECT_EQ(w.told, w.owed()) << "the power cycle's records";
    EXPECT_EQ(place.memory().scan, 0u) << "after the log was read again";
}

// A first contact through what can happen while it reads: each case starts a
// watch on a probe it never saw; `during` runs beside the polls once the first
// contact has read the probe's clock and begun the log.
struct ContactCase {
    const char* name;
    size_t records;
    std::function<void(Watched&)> before;
    std::function<void(Watched&)> during;
};

void PrintTo(const ContactCase& c, std::ostream* out) {
    *out << c.name;
}

// A record of the log before the watch came, stamped now (the journal does not owe it).
void oldRecordNow(Watched& w) {
    w.probe.simulator.withState(
        [](sim::ProbeState& s) { s.log.push_back({sim::probeNow(s), kVoltageHigh, 131, 75}); });
}

class FirstContact : public ::testing::TestWithParam<ContactCase> {};

TEST_P(FirstContact, AnnouncesWhatWasLoggedFromItsStartAndNothingOlder) {
    const ContactCase& c = GetParam();
    Watched w(c.records, sim::SimModel::Net);
    if (c.before) c.before(w);
    std::atomic<bool> done{false};
    std::thread beside([&] {
        while (!done && w.probe.simulator.requestCount() < 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done && c.during) c.during(w);
    });
    for (int i = 0; i < 100 && !w.watch.positioned(w.probe.device.get()); ++i) w.poll();
    done = true;
    beside.join();
    w.probe.simulator.setSilent(false);
    for (int i = 0; i < 3; ++i) w.poll();
    w.probe.log(kVoltageHigh, 150);
    w.poll();
    EXPECT_TRUE(w.watch.positioned(w.probe.device.get()));
    EXPECT_EQ(w.told, w.owed()) << c.name << ": every record logged since it began, in order";
    EXPECT_FALSE(w.told.empty());
}

const ContactCase kContacts[] = {
    // The old log's last record is stamped later than the clock reads at the contact.
    {"ClockSetBackJustBefore", 30,
     [](Watched& w) {
         oldRecordNow(w);
         w.control("clock -3");
     },
     nullptr},
    // The record logged during the read, stamped earlier than the old ones, tells them
    // apart.
    {"ClockSetBackJustBeforeAndAnEventDuringTheRead", 3000,
     [](Watched& w) {
         oldRecordNow(w);
         w.control("clock -4");
     },
     [](Watched& w) { w.probe.log(kPeak, 149); }},
    {"ClockSteppedForwardDuringALongRead", 10000, nullptr,
     [](Watched& w) {
         w.probe.log(kPeak, 151);
         w.control("clock 3600");
         w.probe.log(kPeak, 152);
         w.probe.log(kVoltageHigh, 153);
     }},
    {"ClockSteppedBackDuringALongRead", 10000, nullptr,
     [](Watched& w) {
         w.probe.log(kPeak, 154);
         w.control("clock -3600");
         w.probe.log(kPeak, 155);
         w.probe.log(kVoltageHigh, 156);
     }},
    // Nothing logged after the step: what was logged before it is stamped later than
    // the clock after it, and is new all the same.
    {"ClockSteppedBackDuringALongReadAfterAnEvent", 10000, nullptr,
     [](Watched& w) {
         w.probe.log(kPeak, 162);
         w.probe.log(kVoltageHigh, 163);
         w.control("clock -3600");
     }},
    // The clock question at the read's end goes unanswered: the step is not seen
    // then, and the record logged after it is not taken for old.
    {"ClockSteppedBackDuringALongReadAndTheClockUnansweredAtItsEnd", 10000, nullptr,
     [](Watched& w) {
         w.probe.log(kPeak, 164);
         w.control("clock -3600");
         w.probe.log(kVoltageHigh, 165);
         sim::Faults faults;
         faults.lose = {opcode::GetTime};
         w.probe.simulator.setFaults(faults);
         std::this_thread::sleep_for(std::chrono::milliseconds(4000));
         w.probe.simulator.setFaults(sim::Faults{});
     }},
    // Nothing logged after the step: the old log's last records, stamped later than
    // the clock after it, stay old.
    {"ClockSteppedBackDuringALongReadWithNothingLogged", 10000, nullptr,
     [](Watched& w) { w.control("clock -3600"); }},
    {"LongReadCutByAnOutage", 10000, nullptr,
     [](Watched& w) {
         w.probe.log(kPeak, 157);
         w.probe.log(kVoltageHigh, 158);
         w.probe.simulator.setSilent(true);
         std::this_thread::sleep_for(std::chrono::milliseconds(2500));
         w.probe.log(kPeak, 159);
         w.probe.simulator.setSilent(false);
     }},
    {"LongReadCutByAnOutageAndAStepBack", 10000, nullptr,
     [](Watched& w) {
         w.probe.log(kPeak, 166);
         w.probe.simulator.setSilent(true);
         std::this_thread::sleep_for(std::chrono::milliseconds(1200));
         w.control("clock -2797");
         std::this_thread::sleep_for(std::chrono::milliseconds(1300));
         w.probe.simulator.setSilent(false);
     }},
    {"LongReadCutByAnOutageAndAStepForward", 10000, nullptr,
     [](Watched& w) {
         w.probe.log(kPeak, 160);
         w.probe.simulator.setSilent(true);
         std::this_thread::sleep_for(std::chrono::milliseconds(2500));
         w.control("clock 3600");
         w.probe.log(kPeak, 161);
         w.probe.simulator.setSilent(false);
     }},
};

INSTANTIATE_TEST_SUITE_P(Situations, FirstContact, ::testing::ValuesIn(kContacts),
                         [](const auto& info) { return std::string(info.param.name); });

// Another probe at the same address, whatever its log: with or without an outage
// between, with a log of its own, one that ends with the old probe's last records,
// or an empty one.
enum class NewLog { Own, SharedTail, Empty };
struct Replacement {
    bool outage;
    NewLog log;
};

std::string replacementName(const Replacement& r) {
    const char* logs[] = {"OwnLog", "SharedTail", "EmptyLog"};
    return std::string(r.outage ? "AfterAnOutage" : "NoOutage") + logs[static_cast<int>(r.log)];
}

class AnotherProbe : public ::testing::TestWithParam<Replacement> {};

TEST_P(AnotherProbe, AtTheSameAddressIsAFirstContact) {
    const Replacement r = GetParam();
    Watched w(30, sim::SimModel::Net);
    w.pollUntilPositioned();
    w.probe.simulator.setSilent(r.outage);
    w.poll();
    std::vector<sim::SimLogEntry> oldTail;
    w.probe.simulator.withState([&](sim::ProbeState& s) {
        oldTail.assign(s.log.end() - 8, s.log.end());
    });
    w.probe.simulator.replace(815, r.log == NewLog::Empty ? 0 : 500);
    w.probe.simulator.withState([&](sim::ProbeState& s) {
        if (r.log == NewLog::Empty) s.log.clear();
        if (r.log == NewLog::SharedTail) s.log.insert(s.log.end(), oldTail.begin(), oldTail.end());
    });
    if (r.log != NewLog::Empty)
        w.probe.log(kVoltageHigh, 140);  // in the new probe's log before the watch reached it
    w.probe.simulator.setSilent(false);
    for (int i = 0; i < 3; ++i) w.poll();
    EXPECT_TRUE(w.watch.positioned(w.probe.device.get()));
    EXPECT_TRUE(w.told.empty()) << "its old log stays unannounced";
    w.owe();
    w.probe.log(kPeak, 148);
    std::vector<AlarmEvent> events = w.poll();
    EXPECT_EQ(w.told, w.owed());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().serialNumber, 815);
    EXPECT_EQ(w.probe.device->serialNumber, 815);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, AnotherProbe,
    ::testing::Values(Replacement{true, NewLog::Own}, Replacement{false, NewLog::Own},
                      Replacement{false, NewLog::SharedTail}, Replacement{false, NewLog::Empty},
                      Replacement{true, NewLog::SharedTail}),
    [](const auto& info) { return replacementName(info.param); });

}  // namespace
