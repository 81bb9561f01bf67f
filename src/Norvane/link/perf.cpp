/*
 * Turns finished commands and a few larger steps into events for the optional performance counter.
 * nrvApduPerfNotify maps a command to an event, and nrv_perfNotify adds the elapsed time and the
 * card's details and calls the counter. Those details are read from the card once per context and
 * kept in `facts.perf`. Without a callback, which nrv_perfStart looks up, no event goes out.
 */
#include "Norvane/link/perf.h"

#include <atomic>
#include <optional>

#include "Norvane/engine_calls.h"
#include "TOOL/base/clock.h"
#include "TOOL/base/strings.h"
#include "data/attribute.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_engine";

constexpr uint32_t kStartEvent = 0x80FF0000;
constexpr uint32_t kCardTokenKind = 14;
constexpr uint32_t kNoticeVersion = 1;

using PerfCallback = void(WINAPI*)(uint32_t event, uint32_t parameter, uint32_t value1, uint32_t value2,
                                   uint32_t elapsedMs, uint32_t tokenKind, const uint8_t* majorMinor,
                                   const uint8_t* buildRevision, uint32_t version, uint32_t value3,
                                   const char* readerName);

// Looked up at the first configuration in the process, and kept.
constinit std::atomic<PerfCallback> callback = nullptr;
// Set by the first lookup even when it finds nothing, so a counter installed later is not noticed
// by this process.
constinit std::atomic<bool> lookedUp = false;

// A text of the token-information object, cut to the snapshot's field. False when the card could not tell it.
template <size_t N>
bool takeText(NrvContext& ctx, AttrType type, FixedString<N>& text) {
    PkcsAttr attr = attrInit(type);
    // The call can succeed while the attribute itself carries an error, so both are checked.
    if (ctx.engine->readTokenText(ctx, attr) != VXR_OK || attr.error != VXR_OK) return false;
    // Cleared first because `certification` is filled twice; otherwise the second text would be
    // added to the first.
    text.clear();
    text.appendCut(textUpToNul(attr.value.view()));
    return true;
}

bool fillSnapshot(NrvContext& ctx, PerfSnapshot& snapshot) {
    // Both certifications go into one field, where the second stands.
    if (!takeText(ctx, VXCKA_PRODUCT_NAME, snapshot.productName) || !takeText(ctx, VXCKA_OS_NAME, snapshot.osName) ||
        !takeText(ctx, VXCKA_CC_CERTIFIED, snapshot.certification) ||
        !takeText(ctx, VXCKA_FIPS_CERTIFIED, snapshot.certification) || !takeText(ctx, VXCKA_MASK, snapshot.mask)) {
        return false;
    }
    // Cut to the room in the snapshot, so the copy below fits.
    const ByteView atr = atMost({ctx.slot.atr.data(), ctx.slot.atr.size()}, snapshot.atr.size());
    (void)copyBytes(snapshot.atr, atr);
    snapshot.atrSize = lowByte(atr.size());
    snapshot.readerName.appendCut(ctx.slot.name.view());
    snapshot.activeProtocol = ctx.slot.activeProtocol;
    snapshot.appVersion = ctx.facts.appVersion;
    snapshot.taken = true;
    return true;
}

bool takeSnapshot(NrvContext& ctx) {
    // Built apart, so that a failure halfway leaves `facts.perf` untouched and `taken` unset.
    PerfSnapshot snapshot;
    {
        // Reading the texts can send commands, whose own timings come back to nrv_perfNotify. This
        // flag turns them away there; they would otherwise start another snapshot within this one.
        const ScopedValue taking(ctx.facts.perf.taking, true);
        if (!fillSnapshot(ctx, snapshot)) return false;
    }
    ctx.facts.perf = snapshot;
    logMessage("Performance will be started");
    return true;
}

}  // namespace

void nrv_perfNotify(NrvContext& ctx, const PerfEvent& event) {
    const PerfCallback notify = callback;
    if (notify == nullptr || ctx.driver == nullptr || ctx.facts.perf.taking) return;
    const LogScope log(kModule, __func__, {logHex("event", event.event)});
    // When the snapshot fails this event is dropped, and the next one tries again.
    if (!ctx.facts.perf.taken && !takeSnapshot(ctx)) return;

    const PerfSnapshot& snapshot = ctx.facts.perf;
    // The callback gets pointers to these local arrays, so they hold only for the length of the
    // call.
    const ByteArray<2> majorMinor = {snapshot.appVersion.major, snapshot.appVersion.minor};
    const ByteArray<2> buildRevision = {snapshot.appVersion.build, snapshot.appVersion.revision};
    const auto elapsed = static_cast<uint32_t>(tickMs() - event.start);
    notify(event.event, event.parameter, event.value1, event.value2, elapsed, kCardTokenKind, majorMinor.data(),
           buildRevision.data(), kNoticeVersion, event.value3, snapshot.readerName.c_str());
}

void nrv_perfStart(NrvContext& ctx) {
    // The exchange lets a single caller do the lookup, even when several contexts are configured
    // at once.
    if (!lookedUp.exchange(true)) callback = reinterpret_cast<PerfCallback>(getPerfCounterFn());
    // The notification takes the snapshot itself, so a later configuration of the same context
    // finds `taken` set and stays silent.
    if (callback != nullptr && !ctx.facts.perf.taken) nrv_perfNotify(ctx, {.event = kStartEvent, .start = tickMs()});
}

namespace {

constexpr uint32_t kCommandEventBase = 0x8000;
constexpr TlvTag kTagKeyTemplate = 0xA5;
constexpr TlvTag kTagFileControl = 0x62;
constexpr TlvTag kTagFileSize = 0x81;

struct CommandEvent {
    uint32_t id;
    bool flag = false;
};

// The upper half is 0x8000 plus the instruction, the lower half P1 and P2. Instruction 0xB0 with
// both left at zero gives 0x80B00000.
constexpr uint32_t eventId(Ins ins, uint8_t p1 = 0, uint8_t p2 = 0) {
    return (kCommandEventBase + valueOf(ins)) << 16 | makeWord(p1, p2);
}

std::optional<CommandEvent> createFileEvent(ByteView data) {
    ByteView control;
    ByteView size;
    if (tlvFind(data, kTagFileControl, control) != VXR_OK || tlvFind(control, kTagFileSize, size) != VXR_OK) return {};
    // Only a two-byte size is reported. The flag then tells whether it is other than zero: 00 80
    // sets it, 00 00 does not.
    if (size.size() != sizeof(uint16_t)) return {};
    return CommandEvent{eventId(Ins::CreateEf), !allBytesAre(size, 0)};
}

std::optional<CommandEvent> eventOf(const Apdu& command) {
    const CommandEvent plain{eventId(command.ins)};
    ByteView value;
    switch (command.ins) {
        case Ins::Verify:
        // Both forms of VERIFY share one event, told apart by P1. The flag says whether the
        // command carried any data.
        case Ins::VerifyOdd: return CommandEvent{eventId(Ins::VerifyOdd, command.p1), !command.data().empty()};
        // P1 and P2 stay in the id, so the command that ends a session, with P1 FF, is a different
        // event from a real authentication.
        case Ins::ExternalAuthenticate: return CommandEvent{eventId(command.ins, command.p1, command.p2)};
        case Ins::Select: return CommandEvent{eventId(command.ins, command.p1)};
        case Ins::CreateEf: return createFileEvent(command.data());
        case Ins::PerformSecurityOperation:
            if (command.p1 != 0) return {};
            return plain;
        case Ins::PutData:
            // Only a PUT DATA that holds a key template is of interest.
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
        // The event's parameter is the command's flag as 0 or 1. `value3` tells whether a session
        // is on at the time of the report, which comes after the command.
        nrv_perfNotify(ctx, {.event = event->id, .parameter = event->flag, .start = start, .value3 = ctx.sm.isOnMA});
    }
}
