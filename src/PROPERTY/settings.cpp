#include "PROPERTY/settings.h"

#include "PROPERTY/catalogue.h"
#include "PROPERTY/key_memo.h"
#include "PROPERTY/registry_reader.h"
#include "TOOL/base/errors.h"
#include "TOOL/base/process_name.h"
#include "TOOL/base/win32.h"
#include "log/log.h"

// Only integers can be overridden.
struct PropOverrides {
    std::optional<uint32_t>& of(const PropSetting& setting) { return values[&setting - propCatalogue().data()]; }

    std::array<std::optional<uint32_t>, kMaxSettings> values{};
};

namespace {

constexpr char kModule[] = "PROPERTY";

constexpr PropTarget kLookupOrder[] = {PropTarget::PoliciesLocalMachine, PropTarget::PoliciesCurrentUser,
                                       PropTarget::CurrentUser, PropTarget::LocalMachine};

struct Store {
    bool ready = false;
    PathString processFileName;
    CRITICAL_SECTION lock{};
    PropOverrides overrides;  // under the lock
};

constinit Store store;

const PropSetting* findSetting(std::string_view name) {
    return store.ready ? propFind(name) : nullptr;
}

// Null when the name is unknown, or the thread has never had an override.
std::optional<uint32_t>* threadOverride(const PropSetting* setting) {
    const ThreadData* thread = tlsGetThreadData();
    return setting && thread && thread->propOverrides ? &thread->propOverrides->of(*setting) : nullptr;
}

std::optional<uint32_t> findOverride(const PropSetting& setting) {
    if (const auto* own = threadOverride(&setting); own != nullptr && own->has_value()) return *own;
    const CriticalScope locked(store.lock);
    return store.overrides.of(setting);
}

bool isMachineTarget(PropTarget target) {
    return target == PropTarget::PoliciesLocalMachine || target == PropTarget::LocalMachine;
}

// Where the setting's mode lets it be read from, in the order of the lookup.
BoundedVector<PropTarget, std::size(kLookupOrder)> targetsOf(const PropSetting& setting) {
    BoundedVector<PropTarget, std::size(kLookupOrder)> targets;
    for (const PropTarget target : kLookupOrder) {
        if (has(setting.mode, PropMode::MachineOnly) && target != PropTarget::LocalMachine) continue;
        if (has(setting.mode, PropMode::MachineKeys) && !isMachineTarget(target)) continue;
        static_cast<void>(targets.push(target));
    }
    return targets;
}

VxResult readRegistry(const PropSetting& setting, PropValue& value) {
    const auto targets = targetsOf(setting);
    // Most settings are set nowhere. Once the memo knows that every key that could hold this one is missing, the
    // answer is the one that each read would give, without sixteen reads to learn it.
    if (propRegKnownMissing(setting.section, targets)) return recordWin32Error(ERROR_FILE_NOT_FOUND);

    const bool perProcess = !has(setting.mode, PropMode::NoProcessKey) && !store.processFileName.empty();
    VxResult result = VXR_NOT_FOUND;
    for (const PropTarget target : targets) {
        if (perProcess && propRegRead(setting, target, store.processFileName, value) == VXR_OK) return VXR_OK;
        result = propRegRead(setting, target, {}, value);
        if (result == VXR_OK) break;
    }
    return result;
}

VxResult readOwnValue(const PropSetting& setting, PropValue& found) {
    if (const std::optional<uint32_t> number = findOverride(setting)) {
        found.number = number;
        return VXR_OK;
    }
    return has(setting.mode, PropMode::NoRegistry) ? VXR_NOT_FOUND : readRegistry(setting, found);
}

uint32_t numberIn(ByteView value) {
    uint32_t number = 0;
    return copyBytes(mutableBytesOf(number), value) ? number : 0;
}

LogItem logValue(const PropSetting& setting, ByteView value) {
    if (has(setting.mode, PropMode::Secret)) return logSecretBytes("value", value);
    if (setting.type == PropType::Int) return logInt("value", numberIn(value));
    return setting.type == PropType::String ? logString("value", asText(value)) : logBytes("value", value);
}

VxResult useDefault(const PropSetting& setting, PropType type, PropValue& found) {
    if (type != PropType::Int) return found.bytes.assign(asBytes(setting.defaultBytes));
    found.number = setting.defaultNumber;
    return VXR_OK;
}

// Without a type, any will do and the default does not count.
VxResult propGetValue(std::string_view name, std::optional<PropType> type, PropValue& found) {
    LogScope log(kModule, __func__, {logString("name", name)});
    const PropSetting* setting = findSetting(name);
    if (setting == nullptr) return log.leave(VXR_UNKNOWN_SETTING);
    if (type && *type != setting->type) return log.leave(VXR_WRONG_TYPE);
    if (has(setting->mode, PropMode::Unreadable)) return log.leave(VXR_BAD_ARGUMENT);

    VxResult result = readOwnValue(*setting, found);
    if (result != VXR_OK && type && !has(setting->mode, PropMode::NoDefault))
        result = useDefault(*setting, *type, found);
    if (result == VXR_OK) log.add({logValue(*setting, found.view())});
    return log.leave(result);
}

// Texts and binaries come from the registry or a default, never from an override.
VxResult propGetBytes(std::string_view name, PropType type, Buffer& value) {
    PropValue found;
    VX_TRY(propGetValue(name, type, found));
    if (found.number) return value.assign(found.view());
    value = std::move(found.bytes);
    return VXR_OK;
}

bool isSetByPolicy(const PropSetting& setting) {
    if (has(setting.mode, PropMode::NoRegistry | PropMode::MachineOnly)) return false;
    PropValue value;
    if (propRegRead(setting, PropTarget::PoliciesLocalMachine, {}, value) == VXR_OK) return true;
    return !has(setting.mode, PropMode::MachineKeys) &&
           propRegRead(setting, PropTarget::PoliciesCurrentUser, {}, value) == VXR_OK;
}

VxResult setForThread(const PropSetting& setting, uint32_t value) {
    ThreadData* thread = getThreadData();
    if (thread == nullptr) return VXR_NO_MEMORY;
    if (thread->propOverrides == nullptr) thread->propOverrides = makeOwned<PropOverrides>().release();
    if (thread->propOverrides == nullptr) return VXR_NO_MEMORY;
    thread->propOverrides->of(setting) = value;
    return VXR_OK;
}

VxResult setForProcess(const PropSetting& setting, uint32_t value) {
    const CriticalScope locked(store.lock);
    store.overrides.of(setting) = value;
    return VXR_OK;
}

VxResult propSetValue(bool perThread, std::string_view name, uint32_t value) {
    LogScope log(kModule, __func__, {logString("name", name), logInt("perThread", perThread)});
    const PropSetting* setting = findSetting(name);
    if (setting == nullptr) return log.leave(VXR_UNKNOWN_SETTING);
    if (setting->type != PropType::Int) return log.leave(VXR_WRONG_TYPE);
    if (has(setting->mode, PropMode::ReadOnly)) return log.leave(VXR_BAD_STATE);
    if (isSetByPolicy(*setting)) return log.leave(VXR_ACCESS_DENIED);
    log.add({logValue(*setting, bytesOf(value))});
    return log.leave(perThread ? setForThread(*setting, value) : setForProcess(*setting, value));
}

}  // namespace

void prop_Init() {
    InitializeCriticalSection(&store.lock);
    store.processFileName = getProcessFileName();
    store.ready = true;
    // A minidriver has one card for each context, unless a policy says otherwise.
    vxPropSetInt("MultiSlotSupport", 0);
}

void prop_Final() {
    if (!store.ready) return;
    propKeyMemoFinal();
    DeleteCriticalSection(&store.lock);
    store = {};
}

void propThreadDetach(ThreadData& thread) {
    memDelete(std::exchange(thread.propOverrides, nullptr));
}

VxResult vxPropGetInt(std::string_view name, uint32_t& value) {
    PropValue found;
    VX_TRY(propGetValue(name, PropType::Int, found));
    value = numberIn(found.view());
    return VXR_OK;
}

VxResult vxPropGetStr(std::string_view name, PropString& value) {
    Buffer text;
    VX_TRY(vxPropGetStr(name, text));
    return value.assign(asText(text)) ? VXR_OK : VXR_BUFFER_TOO_SMALL;
}

VxResult vxPropGetStr(std::string_view name, Buffer& value) {
    return propGetBytes(name, PropType::String, value);
}

VxResult vxPropGetBinary(std::string_view name, Buffer& value) {
    return propGetBytes(name, PropType::Binary, value);
}

uint32_t propGetIntOrZero(std::string_view name) {
    uint32_t value = 0;
    return vxPropGetInt(name, value) == VXR_OK ? value : 0;
}

VxResult vxPropCheckNoDefault(std::string_view name) {
    PropValue found;
    return propGetValue(name, std::nullopt, found);
}

VxResult vxPropSetInt(std::string_view name, uint32_t value) {
    return propSetValue(false, name, value);
}

VxResult vxPropSetThreadInt(std::string_view name, uint32_t value) {
    return propSetValue(true, name, value);
}

ScopedSetting::ScopedSetting(std::string_view name, uint32_t value) : name_(name) {
    if (const auto* own = threadOverride(findSetting(name))) previous_ = *own;
    result_ = vxPropSetThreadInt(name, value);
}

ScopedSetting::~ScopedSetting() {
    if (auto* own = threadOverride(findSetting(name_))) *own = previous_;
}
