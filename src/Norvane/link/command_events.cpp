#include "Norvane/link/command_events.h"

#include <optional>

#include "Norvane/context.h"
#include "Norvane/link/perf.h"

namespace {

constexpr uint32_t kCommandEventBase = 0x8000;
constexpr TlvTag kTagKeyTemplate = 0xA5;
constexpr TlvTag kTagFileControl = 0x62;
constexpr TlvTag kTagFileSize = 0x81;

struct CommandEvent {
    uint32_t id;
    bool flag = false;
};

constexpr uint32_t eventId(Ins ins, uint8_t p1 = 0, uint8_t p2 = 0) {
    return (kCommandEventBase + valueOf(ins)) << 16 | makeWord(p1, p2);
}

std::optional<CommandEvent> createFileEvent(ByteView data) {
    ByteView control;
    ByteView size;
    if (tlvFind(data, kTagFileControl, control) != VXR_OK || tlvFind(control, kTagFileSize, size) != VXR_OK) return {};
    if (size.size() != sizeof(uint16_t)) return {};
    return CommandEvent{eventId(Ins::CreateEf), !allBytesAre(size, 0)};
}

std::optional<CommandEvent> eventOf(const Apdu& command) {
    const CommandEvent plain{eventId(command.ins)};
    ByteView value;
    switch (command.ins) {
        case Ins::Verify:
        case Ins::VerifyOdd: return CommandEvent{eventId(Ins::VerifyOdd, command.p1), !command.data().empty()};
        case Ins::ExternalAuthenticate: return CommandEvent{eventId(command.ins, command.p1, command.p2)};
        case Ins::Select: return CommandEvent{eventId(command.ins, command.p1)};
        case Ins::CreateEf: return createFileEvent(command.data());
        case Ins::PerformSecurityOperation:
            if (command.p1 != 0) return {};
            return plain;
        case Ins::PutData:
            if (tlvFind(command.data(), kTagKeyTemplate, value) != VXR_OK) return {};
            return plain;
        case Ins::ManageSecurityEnvironment:
        case Ins::ChangeReferenceData:
        case Ins::ResetRetryCounter:
        case Ins::GetChallenge:
        case Ins::GeneralAuthenticate:
        case Ins::InternalAuthenticate:
        case Ins::CheckApplet:
        case Ins::ReadBinary:
        case Ins::GetData:
        case Ins::GetDataOdd:
        case Ins::UpdateBinary:
        case Ins::DeleteEf:
        case Ins::DeleteKey: return plain;
        default: return {};
    }
}

}  // namespace

void nrvApduPerfNotify(NrvContext& ctx, const Apdu& command, int64_t start) {
    if (const std::optional<CommandEvent> event = eventOf(command)) {
        nrv_perfNotify(ctx, {.event = event->id, .parameter = event->flag, .start = start, .value3 = ctx.sm.isOnMA});
    }
}
