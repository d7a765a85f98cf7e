// The window's alarms against the simulators' journals: the model of
// support/WindowAlarmModel.h with a fixed seed (KERROVA_ALARM_SEED tries another).
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "GuiTestSupport.h"
#include "support/WindowAlarmModel.h"

using namespace kerrova;

class AlarmModelWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { test::isolateSettings(); }

    void everyEventIsAnnouncedOnceInOrderAndInTimeWhateverTheUserClicks() {
        model::WindowModelOptions options;
        options.seed = 20270102;
        if (const char* seed = std::getenv("KERROVA_ALARM_SEED"))
            options.seed = static_cast<uint32_t>(std::strtoul(seed, nullptr, 10));
        options.seconds = 45;
        options.recorderScript = QStringLiteral(KERROVA_GUI_TEST_DIR "/notification_recorder.py");
        const model::WindowVerdict result = model::runWindowAlarmModel(options);
        QVERIFY2(!result.harnessFailed, result.harnessError.c_str());
        std::string message = "seed " + std::to_string(options.seed) + ": " +
                              result.verdict.line() +
                              " other_reader=" + std::to_string(result.falseOtherReader);
        for (const std::string& note : result.verdict.notes) message += "\n  " + note;
        if (!result.clean()) {
            // Longer than a failure message holds: the faults, then what led to them.
            std::fprintf(stderr, "%s\nwhat happened:\n", message.c_str());
            for (const std::string& step : result.steps) std::fprintf(stderr, "%s\n", step.c_str());
        }
        QVERIFY2(result.clean(), message.c_str());
        QVERIFY2(result.verdict.expected > 30, message.c_str());
    }
};

QTEST_MAIN(AlarmModelWindowTest)
#include "test_gui_alarm_model.moc"
