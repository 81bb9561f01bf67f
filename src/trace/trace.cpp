#include "trace/trace.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "TOOL/base/clock.h"
#include "TOOL/base/process_name.h"
#include "TOOL/base/strings.h"
#include "log/log_table.h"
#include "trace/trace_writer.h"
#include "windows/folders.h"
#include "windows/module.h"
#include "windows/registry.h"
#include "windows/shared_file.h"

namespace {

constexpr char kLogKey[] = R"(SOFTWARE\Quillon\Authentication\KVL\Log)";

uint32_t readNumber(const UniqueRegKey& key, const wchar_t* name, uint32_t fallback) {
    DWORD value = 0;
    return readRegistryDword(key, name, value) == ERROR_SUCCESS ? value : fallback;
}

constexpr std::string_view kUntracedProcess = "DavArozad";
constexpr std::array kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Written at process attach. Afterwards only `on` changes, when any thread finds that the time is up.
struct TraceState {
    std::atomic<bool> on = false;
    TraceSettings settings;
    int64_t expiry = kInvalidTime;
    PathString processName;
    PathString bootFolder;
};

constinit TraceState state;

// Tracing that somebody forgot ends by itself, some days after the first trace.
int64_t findExpiry(const PathString& logFolder, uint32_t days) {
    PathString path;
    if (!strPrintf(path, "%s/timestamp.log", logFolder.c_str())) return kInvalidTime;
    const UniqueHandle file = openSharedFile(path, {.open = SharedOpen::OrCreate,
                                                    .access = GENERIC_READ,
                                                    .share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE});
    FILETIME created;
    if (!file || !GetFileTime(file.get(), &created, nullptr, nullptr)) return kInvalidTime;
    return fileTimeToEpochMs(std::bit_cast<uint64_t>(created)) / kMsPerSecond + days * kSecondsPerDay;
}

// Turns logging off for the process when its time is up.
bool hasExpired(int64_t now) {
    if (state.expiry == kInvalidTime || now < state.expiry) return false;
    state.on = false;
    return true;
}

bool makeBootFolder(const PathString& logFolder) {
    TimeFields boot;
    return timeToFields((localEpochMs() - tickMs()) / kMsPerSecond, boot) &&
           strPrintf(state.bootFolder, "%s/%s_%02d_[%02d-%02d]", logFolder.c_str(), kMonths[boot.month - 1], boot.day,
                     boot.hour, boot.minute) &&
           createSharedFolder(state.bootFolder);
}

// Process and thread ids come round again, and the earlier trace is kept.
UniqueHandle createTraceFile() {
    for (const char* suffix : {"", "_x"}) {
        PathString path;
        if (!strPrintf(path, "%s/%s_P%lu_T%lu%s.trc", state.bootFolder.c_str(), state.processName.c_str(),
                       GetCurrentProcessId(), GetCurrentThreadId(), suffix)) {
            break;
        }
        if (UniqueHandle file = openSharedFile(path, {.open = SharedOpen::New, .share = FILE_SHARE_READ})) return file;
    }
    return {};
}

TraceWriter* threadWriter() {
    ThreadData* thread = state.on ? getThreadData() : nullptr;
    if (thread == nullptr) return nullptr;
    // One attempt for each thread, which also keeps a log call from within the attempt from starting another.
    if (!std::exchange(thread->traceBarred, true) && !hasExpired(std_time())) {
        if (UniqueHandle file = createTraceFile()) {
            thread->traceWriter =
                makeOwned<TraceWriter>(std::move(file), state.settings.maxFileSize, state.settings.flush).release();
        }
    }
    return thread->traceWriter;
}

template <typename Action>
void withWriter(Action action) {
    const LastErrorKeeper keeper;
    if (TraceWriter* writer = threadWriter(); writer != nullptr && writer->active()) action(*writer);
}

template <typename Action>
void withWriterNow(Action action) {
    withWriter([&](TraceWriter& writer) {
        if (!hasExpired(writer.takeTime())) action(writer);
    });
}

}  // namespace

TraceSettings readTraceSettings() {
    TraceSettings settings;
    UniqueRegKey key;
    if (openRegistryKey(HKEY_LOCAL_MACHINE, kLogKey, key) != ERROR_SUCCESS) return settings;
    const uint32_t enabled = readNumber(key, L"Enabled", 0);
    const uint32_t days = readNumber(key, L"Days", settings.days);
    const auto maxFileSize = static_cast<int32_t>(readNumber(key, L"MaxFileSize", settings.maxFileSize));
    settings.enabled = enabled != 0;
    settings.level = static_cast<int32_t>(readNumber(key, L"Level", 0));
    settings.maxFileSize = std::clamp<int32_t>(maxFileSize, kSmallestMaxFileSize, kLargestMaxFileSize);
    settings.flush = readNumber(key, L"Flush", 0) != 0;
    settings.days = days != 0 ? days : enabled;
    return settings;
}

void logInit() {
    state.on = false;
    state.settings = readTraceSettings();
    PathString logFolder;
    if (!state.settings.enabled || !getLogDir(logFolder)) return;
    state.expiry = findExpiry(logFolder, state.settings.days);
    if (hasExpired(std_time()) || !makeBootFolder(logFolder)) return;
    state.processName = getProcessBaseName();
    state.on = !equalsIgnoreCase(state.processName, kUntracedProcess);
}

void traceThreadDetach(ThreadData& thread) {
    thread.traceBarred = true;
    memDelete(std::exchange(thread.traceWriter, nullptr));
}

LogHandle traceEnterAt(const char* module, const char* function, LogLayer layer) {
    LogHandle handle = 0;
    withWriterNow([&](TraceWriter& writer) {
        // An unload would leave the files of other threads open.
        pinModule();
        handle = writer.enter(module, function, layer);
    });
    return handle;
}

void traceEnterEnd(LogHandle handle) {
    withWriter([&](TraceWriter& writer) { writer.enterEnd(handle); });
}

void traceLeave(LogHandle handle, VxResult result) {
    withWriterNow([&](TraceWriter& writer) { writer.leave(handle, result); });
}

void traceMessage(const char* text) {
    withWriterNow([&](TraceWriter& writer) { writer.message(text); });
}

void traceItems(LogItems items) {
    withWriter([&](TraceWriter& writer) {
        for (const LogItem& item : items) writer.add(item);
    });
}

void traceStruct(const char* name, LogItems fields) {
    withWriter([&](TraceWriter& writer) { writer.addStruct(name, fields); });
}

bool traceSetThreadEnabled(bool enabled) {
    const LastErrorKeeper keeper;
    TraceWriter* writer = threadWriter();
    return writer != nullptr && writer->setEnabled(enabled);
}

int32_t traceGetLevel() {
    return state.on ? state.settings.level : kLogLevelOff;
}
