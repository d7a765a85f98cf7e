/*
 * Clears a probe's log and, by the chosen mode, either suspends logging afterwards or lets it go
 * on. The result carries the texts and view request for the caller, with the opcodes that went
 * unanswered. An unanswered command does not end the series; only the stop checks do.
 */
#include "operations/LogClearing.h"

#include <mutex>

#include "base/TraceLog.h"
#include "devices/ProbeDevice.h"
#include "operations/OperationTexts.h"
#include "operations/PendingViewRequest.h"
#include "operations/WriteSeries.h"
#include "protocol/Opcodes.h"

namespace kerrova {

ClearLogResult clearLog(ProbeDevice& device, ClearMode mode, const OperationContext& context) {
    std::lock_guard guard(device.lock);
    ClearLogResult result;
    WriteSeries series(context);
    if (series.stopped()) {
        result.cancelled = true;
        return result;
    }
    ProbeProtocol& p = device.protocol;
    // From here a plain cancel no longer stops the series, so it cannot split the clearing from
    // the hold.
    series.beginWrite();
    if (mode == ClearMode::HoldUntilPowerOn) {
        result.statusText = optext::ReadyToPowerDown;
        result.notice = optext::ClearedHold;
        if (p.ClearLog() != 0) result.failed.push_back(opcode::ClearLog);
        // Only a forced end leaves the log cleared without the hold.
        if (series.stopped()) {
            result.cancelled = true;
            result.forced = true;
            return result;
        }
        // Sent even when ClearLog went unanswered, so both opcodes can end up in failed.
        if (p.SuspendLogging() != 0) result.failed.push_back(opcode::SuspendLogging);
        result.viewRequest = request::LogClearedPowerDown;
    } else {
        result.statusText = optext::Reinitializing;
        result.notice = optext::Reinitializing;
        TraceLog("%s", optext::ClearingLogTrace);
        if (p.ClearLog() != 0) result.failed.push_back(opcode::ClearLog);
        result.viewRequest = request::LogClearedRestart;
        result.rereadLog = true;
    }
    return result;
}

}  // namespace kerrova
