// The configuration handshake that eloConfig runs once the port is enabled.

#include "elo_internal.h"

namespace elo {
namespace {

constexpr int kReplyDelay = 100000;
constexpr int kResetAttempts = 10;

constexpr uint8_t kAcknowledgeRequest[kBodySize] = {kAcknowledgeRequestLetter, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kReset[kBodySize] = {kResetLetter, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kModeCommand[kBodySize] = {kModeLetter, 0, 0x07, 0, 0, 0, 0, 0};
constexpr uint8_t kEmulateCommand[kBodySize] = {kEmulateLetter, '1', '4', 0, 0, 0, 0, 0};

// One step of the handshake: discard pending input, then send the command up
// to `attempts` times until a reply comes. A step that awaits no reply passes
// once sent; one that needs an acknowledge fails on any other letter.
struct Step {
    const uint8_t *command;
    bool awaitsReply;
    int attempts;
    bool needsAcknowledge;
    const char *failureLine;  // nullptr: the step fails silently
};

constexpr Step kSteps[] = {
    {kAcknowledgeRequest, true, 1, true,
     "ELO: Failed to Configure EloTouch device.  Bad Acknowledge response. \n"},
    {kReset, false, 1, false, nullptr},
    {kAcknowledgeRequest, true, kResetAttempts, false,
     "ELO: Failed to Configure EloTouch device.  Bad Acknowledge response after reset. \n"},
    {kModeCommand, true, 1, true, nullptr},
    {kEmulateCommand, true, 1, true,
     "ELO: Failed to Configure EloTouch device.  Bad Acknowledge response after Emulate "
     "command. \n"},
};

bool runStep(InputDriverRecord *record, const Step &step) {
    for (int attempt = 0; attempt < step.attempts; ++attempt) {
        eloSendPacket(record, step.command);
        if (!step.awaitsReply) {
            return true;
        }
        dovDelay(kReplyDelay);
        uint8_t reply[kBodySize] = {};
        if (eloWaitReply(record, reply) == kResultOk) {
            return !step.needsAcknowledge || reply[0] == kAcknowledgeLetter;
        }
    }
    return false;
}

}  // namespace

int32_t eloHandshake(InputDriverRecord *record, SerialPort *port, const SerialPortOps *ops) {
    if (ops == nullptr) {
        return kResultFailed;
    }
    for (const Step &step : kSteps) {
        ops->control(port, PORT_CONTROL_DISCARD_INPUT, nullptr);
        if (!runStep(record, step)) {
            if (step.failureLine != nullptr) {
                ErrorF(step.failureLine);
            }
            return kResultFailed;
        }
    }
    ops->control(port, PORT_CONTROL_DISCARD_INPUT, nullptr);
    record->disable(record);
    return kResultOk;
}

}  // namespace elo
