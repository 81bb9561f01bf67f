#include "service/service_request.h"

#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"
#include "TOOL/base/file.h"
#include "TOOL/base/global_lock.h"
#include "TOOL/base/strings.h"
#include "TOOL/base/thread_data.h"
#include "log/log.h"
#include "service/service_client.h"
#include "windows/object_security.h"
#include "windows/pkcs_thread.h"
#include "windows/process.h"
#include "windows/remote_session.h"

namespace {

constexpr char kLiveMutexName[] = "Global\\F7125321-6639-4339-B3EE-D12760A2A83A_VXSRV_LIVE";
constexpr char kClientMutexName[] = "Global\\F7125321-6639-4339-B3EE-D12760A2A83A_VXSRV_MUTEX";
constexpr char kPipeName[] = R"(\\.\pipe\F7125321-6639-4339-B3EE-D12760A2A83A_VXSRV_PIPE)";

constexpr uint32_t kMagic = 0x4B564C32;
constexpr size_t kHeaderSize = 5 * sizeof(uint32_t);
constexpr uint32_t kNoSession = 0xFFFFFFFF;
constexpr size_t kMaxContextName = 260;

// Clients take turns, so a pipe that is snatched away this often is not being used by one.
constexpr int kMaxPipeAttempts = 100;

// A request takes the service milliseconds. Every account may wait on the client mutex, and so hold it: a client that
// has waited this long goes on as if there were no service.
constexpr DWORD kMaxTurnWaitMs = 3000;
constexpr DWORD kMaxPipeWaitMs = 3000;

struct Caller {
    FixedString<kMaxContextName + 1> contextName;
    uint32_t session = kNoSession;
};

// Guarded by the global lock.
struct ClientState {
    HANDLE liveMutex = nullptr;
    HANDLE clientMutex = nullptr;
    Caller caller;
    bool remoteDefaultApplied = false;
};

constinit ClientState client;

// The logon services work for many sessions, so their own says nothing about the caller.
Caller currentCaller() {
    const GlobalLockScope lock;
    const bool first = !std::exchange(client.remoteDefaultApplied, true);
    if (first && !isLsassProcess() && !isSvchostProcess() && isRemoteSession()) {
        srvSetContextName(getWtsClientName(getSessionId()));
    }
    return client.caller;
}

// Anybody may make a mutex of these names before the service does, and then hold it. Only the system's, which the
// service runs as, or one of this process's own user counts.
bool isServiceMutex(HANDLE mutex) {
    PSID owner = nullptr;
    UniqueLocal<void> descriptor;
    if (GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        descriptor.put()) != ERROR_SUCCESS ||
        owner == nullptr) {
        return false;
    }
    return IsWellKnownSid(owner, WinLocalSystemSid) || isProcessUser(owner);
}

// Null while the service has not made the mutex, or while another has made it.
HANDLE openOnce(HANDLE& kept, const char* name) {
    const GlobalLockScope lock;
    if (kept == nullptr) {
        UniqueHandle opened(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL, FALSE, name));
        if (!opened) {
            logMessage("OpenMutex failed", {logString("name", name), logInt("rv2", GetLastError())});
        } else if (!isServiceMutex(opened.get())) {
            logMessage("Mutex of another user", {logString("name", name)});
        } else {
            kept = opened.release();
        }
    }
    return kept;
}

// A mutex whose holder has died is ours too.
bool wasAcquired(DWORD waitResult) {
    return waitResult == WAIT_OBJECT_0 || waitResult == WAIT_ABANDONED;
}

VxResult takeTurn(SrvRequest& request) {
    HANDLE mutex = openOnce(client.clientMutex, kClientMutexName);
    if (mutex == nullptr) return VXR_NO_SERVICE;
    if (const DWORD outcome = WaitForSingleObject(mutex, kMaxTurnWaitMs); !wasAcquired(outcome)) {
        logMessage("WaitMutex failed", {logInt("rv2", outcome)});
        return VXR_NO_SERVICE;
    }
    request.turn.reset(mutex);
    return VXR_OK;
}

// Anybody may serve a pipe of that name before the service does, and the logon processes would then hand the PINs of
// everybody to them. A pipe counts only when it belongs to the system, which the service is installed to run as, or to
// the user of this process at no lower an integrity level: a program that the user runs in a sandbox gains by serving
// it, the user's own programs do not.
bool isTrustedServer(HANDLE pipe) {
    PSID owner = nullptr;
    UniqueLocal<void> descriptor;
    const DWORD error = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                        nullptr, descriptor.put());
    if (error != ERROR_SUCCESS || owner == nullptr) {
        logMessage("GetSecurityInfo failed", {logInt("rv", error)});
        return false;
    }
    if (IsWellKnownSid(owner, WinLocalSystemSid)) return true;
    if (isProcessUser(owner) && hasIntegrityOfProcess(pipe, SE_KERNEL_OBJECT)) return true;
    logMessage("Pipe of another user");
    return false;
}

VxResult openPipe(SrvRequest& request) {
    // The server may learn who asks, but may not act as the caller.
    constexpr DWORD kIdentifyOnly = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
    for (int attempt = 0; attempt < kMaxPipeAttempts; ++attempt) {
        request.pipe = fileHandle(
            CreateFileA(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, kIdentifyOnly, nullptr));
        if (request.pipe) return isTrustedServer(request.pipe.get()) ? VXR_OK : VXR_NO_SERVICE;
        if (const DWORD error = GetLastError(); error != ERROR_PIPE_BUSY) {
            logMessage("CreateFile failed", {logString("name", kPipeName), logInt("rv", error)});
            break;
        }
        if (!WaitNamedPipeA(kPipeName, kMaxPipeWaitMs)) {
            logMessage("WaitNamedPipe failed", {logInt("rv2", GetLastError())});
            break;
        }
    }
    return VXR_NO_SERVICE;
}

VxResult srvConnect(SrvRequest& request, SrvCommand command, uint32_t session) {
    VX_TRY(srvIsLive());
    VX_TRY(takeTurn(request));
    VX_TRY(openPipe(request));
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(request.pipe.get(), &mode, nullptr, nullptr)) return VXR_NO_SERVICE;

    ByteArray<kHeaderSize> header{};
    ByteWriter out(header);
    out.le32(kMagic).le32(GetCurrentProcessId()).le32(GetCurrentThreadId()).le32(session);
    out.le32(static_cast<uint32_t>(command));
    return srvWriteBytes(request, header);
}

}  // namespace

SrvCallMemo::SrvCallMemo() {
    ThreadData* thread = getThreadData();
    if (thread != nullptr && thread->srvCallMemo == nullptr) thread->srvCallMemo = this;
}

SrvCallMemo::~SrvCallMemo() {
    ThreadData* thread = tlsGetThreadData();
    if (thread != nullptr && thread->srvCallMemo == this) thread->srvCallMemo = nullptr;
}

VxResult srvIsLive() {
    const ThreadData* thread = tlsGetThreadData();
    SrvCallMemo* memo = thread != nullptr ? thread->srvCallMemo : nullptr;
    if (memo != nullptr && memo->serviceMissing_) return VXR_NO_SERVICE;
    const auto missing = [memo] {
        if (memo != nullptr) memo->serviceMissing_ = true;
        return VXR_NO_SERVICE;
    };

    HANDLE mutex = openOnce(client.liveMutex, kLiveMutexName);
    if (mutex == nullptr) return missing();
    const DWORD outcome = WaitForSingleObject(mutex, 0);
    if (outcome == WAIT_TIMEOUT) return VXR_OK;
    if (wasAcquired(outcome)) ReleaseMutex(mutex);
    logMessage("WaitMutex failed", {logInt("rv2", outcome)});
    return missing();
}

void srvFinal() {
    for (HANDLE mutex : {client.liveMutex, client.clientMutex}) {
        if (mutex != nullptr) CloseHandle(mutex);
    }
    client = {};
}

void srvSetContextName(std::string_view name) {
    const GlobalLockScope lock;
    static_cast<void>(client.caller.contextName.assign(name.substr(0, kMaxContextName)));
}

void srvSetSessionValue(uint32_t session) {
    const GlobalLockScope lock;
    client.caller.session = session;
}

VxResult srvBeginCommand(SrvRequest& request, SrvCommand command, std::string_view subject) {
    const PkcsThreadRec* thread = pkcsGetThreadRec();
    if (thread == nullptr) return VXR_NO_MEMORY;
    const Caller caller = currentCaller();
    VX_TRY(srvConnect(request, command, caller.session));
    VX_TRY(srvWriteString(request, thread->contextName ? thread->contextName : caller.contextName.c_str()));
    return srvWriteString(request, subject);
}

VxResult srvWriteBytes(const SrvRequest& request, ByteView bytes) {
    return bytes.empty() || fileWrite(request.pipe.get(), bytes) ? VXR_OK : VXR_NO_SERVICE;
}

VxResult srvWriteU32(const SrvRequest& request, uint32_t value) {
    ByteArray<sizeof value> field{};
    ByteWriter(field).le32(value);
    return srvWriteBytes(request, field);
}

VxResult srvWriteCounted(const SrvRequest& request, ByteView bytes) {
    VX_TRY(srvWriteU32(request, static_cast<uint32_t>(bytes.size())));
    return srvWriteBytes(request, bytes);
}

VxResult srvWriteString(const SrvRequest& request, std::string_view text) {
    text = textUpToNul(text);
    Buffer terminated;
    VX_TRY(terminated.resize(text.size() + 1));
    std::ranges::copy(asBytes(text), terminated.begin());
    return srvWriteCounted(request, terminated);
}

VxResult srvReadBytes(const SrvRequest& request, MutableBytes bytes) {
    if (bytes.empty()) return VXR_OK;
    DWORD size = 0;
    // The service may put several fields into one message.
    const bool read = ReadFile(request.pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &size, nullptr) ||
                      GetLastError() == ERROR_MORE_DATA;
    return read && size == bytes.size() ? VXR_OK : VXR_NO_SERVICE;
}

VxResult srvReadU32(const SrvRequest& request, uint32_t& value) {
    ByteArray<sizeof value> field{};
    VX_TRY(srvReadBytes(request, field));
    return ByteReader(field).le32(value) ? VXR_OK : VXR_NO_SERVICE;
}
