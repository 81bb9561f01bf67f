#include "sim/service/companion_service.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace sim {
namespace {

using Bytes = CompanionService::Bytes;
using Command = CompanionService::Command;
using Request = CompanionService::Request;

constexpr uint32_t kMagic = 0x4B564C32;
constexpr size_t kIdSize = 16;
constexpr uint32_t kMaxField = 1 << 20;
constexpr DWORD kPipeBufferSize = 4096;

using Handle = std::unique_ptr<void, decltype([](HANDLE handle) { CloseHandle(handle); })>;

struct Malformed {};

Bytes littleEndian(size_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

void require(bool condition) {
    if (!condition) throw Malformed{};
}

// Reads the fields of a request, wherever the client's messages end.
class RequestReader {
public:
    explicit RequestReader(HANDLE pipe) : pipe_(pipe) {}

    // Waits for another byte, or for the client to close the pipe.
    bool hasMore() {
        while (pending_.empty()) {
            Bytes chunk(kPipeBufferSize);
            DWORD size = 0;
            if (!ReadFile(pipe_, chunk.data(), kPipeBufferSize, &size, nullptr)) return false;
            pending_.assign(chunk.rend() - size, chunk.rend());
        }
        return true;
    }

    uint32_t number() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{byte()} << shift;
        return value;
    }

    Bytes counted() {
        const uint32_t size = number();
        require(size <= kMaxField);
        Bytes bytes(size);
        for (uint8_t& each : bytes) each = byte();
        return bytes;
    }

    std::string text() {
        const Bytes bytes = counted();
        std::string text(bytes.begin(), bytes.end());
        require(!text.empty() && text.find('\0') == text.size() - 1);
        text.pop_back();
        return text;
    }

    Bytes optionalId() {
        Bytes id = counted();
        require(id.empty() || id.size() == kIdSize);
        return id;
    }

private:
    uint8_t byte() {
        require(hasMore());
        const uint8_t next = pending_.back();
        pending_.pop_back();
        return next;
    }

    HANDLE pipe_;
    Bytes pending_;  // the next byte comes last
};

Request readRequest(RequestReader& in) {
    Request request;
    require(in.number() == kMagic);
    request.processId = in.number();
    request.threadId = in.number();
    request.session = in.number();
    request.command = static_cast<Command>(in.number());
    request.contextName = in.text();
    request.slotName = in.text();
    switch (request.command) {
        case Command::GetMarker:
        case Command::GetPin: return request;
        case Command::GetSerial: request.cardState = in.number(); return request;
        case Command::SetSerial:
            request.value = in.optionalId();
            request.cardState = in.number();
            return request;
        case Command::SetMarker: request.value = in.optionalId(); return request;
        case Command::SetPin:
            request.user = in.text();
            request.value = in.counted();
            for (uint32_t left = in.number(); left > 0; --left) request.records.push_back({in.text(), in.counted()});
            return request;
        case Command::Balloon:
            require(request.slotName == "BALLOON_NOTIFY");
            request.titleId = in.number();
            request.value = in.optionalId();
            return request;
    }
    throw Malformed{};
}

// Gives the messages of the answer.
std::vector<Bytes> carryOut(const Request& request, CompanionService::Slot& slot) {
    const Bytes found = littleEndian(0);
    const Bytes nothing = littleEndian(CompanionService::kNothingStored);
    switch (request.command) {
        case Command::GetSerial:
            if (slot.serial.empty() || slot.cardState != request.cardState) return {nothing};
            return {found, slot.serial};
        case Command::GetMarker:
            if (slot.marker.empty()) return {nothing};
            return {found, slot.marker};
        case Command::GetPin:
            if (slot.pin.empty()) return {nothing};
            return {found, littleEndian(slot.pinStoredAt), littleEndian(slot.pin.size()), slot.pin};
        case Command::SetSerial:
            slot.serial = request.value;
            slot.cardState = request.cardState;
            break;
        case Command::SetMarker: slot.marker = request.value; break;
        case Command::SetPin:
            slot.pin = request.value;
            slot.pinStoredAt = static_cast<uint32_t>(std::time(nullptr));
            break;
        case Command::Balloon: break;
    }
    return {};
}

struct State {
    std::vector<Request> requests;
    std::map<std::string, CompanionService::Slot> slots;
    int malformedRequests = 0;
    std::optional<Bytes> nextAnswer;
    bool hangUp = false;
};

}  // namespace

class CompanionService::Server {
public:
    explicit Server(const std::string& suffix)
        : pipeName_(kPipe + suffix),
          liveMutex_(CreateMutexA(nullptr, FALSE, (kLiveMutex + suffix).c_str())),
          clientMutex_(CreateMutexA(nullptr, FALSE, (kClientMutex + suffix).c_str())) {
        // The service runs as the system, which owns what it makes. Clients believe no pipe of another owner.
        PSECURITY_DESCRIPTOR security = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("O:SYD:(A;;GA;;;WD)", SDDL_REVISION_1, &security,
                                                                  nullptr)) {
            throw std::runtime_error("cannot describe " + pipeName_);
        }
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, security, FALSE};
        HANDLE pipe = CreateNamedPipeA(pipeName_.c_str(), PIPE_ACCESS_DUPLEX | WRITE_OWNER,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE, 1, kPipeBufferSize, kPipeBufferSize, 0,
                                       &attributes);
        LocalFree(security);
        if (pipe == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + pipeName_);
        pipe_.reset(pipe);

        // A mutex belongs to a thread, and a client on the owning thread would find it free.
        const Handle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        thread_ = std::thread([this, event = started.get()] {
            WaitForSingleObject(liveMutex_.get(), INFINITE);
            SetEvent(event);
            run();
            ReleaseMutex(liveMutex_.get());
        });
        WaitForSingleObject(started.get(), INFINITE);
    }

    ~Server() { stop(); }

    void stop() {
        if (!thread_.joinable()) return;
        knock();
        stopping_ = true;
        knock();
        thread_.join();
    }

    void setPipeOwner(const std::string& sid) {
        PSID owner = nullptr;
        if (!ConvertStringSidToSidA(sid.c_str(), &owner)) throw std::runtime_error("not a SID: " + sid);
        const DWORD error = SetSecurityInfo(pipe_.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                                            nullptr, nullptr);
        LocalFree(owner);
        if (error != ERROR_SUCCESS) throw std::runtime_error("cannot give " + pipeName_ + " to " + sid);
    }

    template <typename Action>
    auto whenIdle(Action action) {
        if (thread_.joinable()) knock();
        const std::lock_guard lock(mutex_);
        return action(state_);
    }

private:
    // Connects and says nothing. The pipe has one instance, so by then every earlier client has been served.
    void knock() const {
        constexpr DWORD kPatienceMs = 20;
        do {
            HANDLE pipe = CreateFileA(pipeName_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (pipe != INVALID_HANDLE_VALUE) {
                CloseHandle(pipe);
                return;
            }
        } while (GetLastError() == ERROR_PIPE_BUSY &&
                 (WaitNamedPipeA(pipeName_.c_str(), kPatienceMs) || GetLastError() == ERROR_SEM_TIMEOUT));
    }

    void run() {
        while (!stopping_) {
            ConnectNamedPipe(pipe_.get(), nullptr);
            try {
                serve();
            } catch (const Malformed&) {
                const std::lock_guard lock(mutex_);
                ++state_.malformedRequests;
            }
            DisconnectNamedPipe(pipe_.get());
        }
        pipe_.reset();
    }

    void serve() {
        RequestReader in(pipe_.get());
        if (!in.hasMore()) return;
        const std::lock_guard lock(mutex_);
        if (std::exchange(state_.hangUp, false)) return;

        const Request request = readRequest(in);
        state_.requests.push_back(request);
        const std::vector<Bytes> answer = carryOut(request, state_.slots[request.slotName]);
        if (!answer.empty() && state_.nextAnswer) {
            send(*std::exchange(state_.nextAnswer, std::nullopt));
            FlushFileBuffers(pipe_.get());
            return;
        }
        for (const Bytes& message : answer) send(message);
        require(!in.hasMore());
    }

    void send(const Bytes& message) const {
        DWORD written = 0;
        if (!message.empty()) {
            WriteFile(pipe_.get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
        }
    }

    std::string pipeName_;
    Handle liveMutex_;
    Handle clientMutex_;
    Handle pipe_;
    std::atomic<bool> stopping_ = false;
    std::mutex mutex_;
    State state_;
    std::thread thread_;
};

CompanionService::CompanionService(const std::string& nameSuffix) : server_(std::make_unique<Server>(nameSuffix)) {}

CompanionService::~CompanionService() = default;

void CompanionService::stop() {
    server_->stop();
}

std::vector<Request> CompanionService::requests() {
    return server_->whenIdle([](State& state) { return state.requests; });
}

CompanionService::Slot CompanionService::slot(const std::string& name) {
    return server_->whenIdle([&](State& state) { return state.slots[name]; });
}

void CompanionService::setSlot(const std::string& name, const Slot& slot) {
    server_->whenIdle([&](State& state) { state.slots[name] = slot; });
}

int CompanionService::malformedRequests() {
    return server_->whenIdle([](State& state) { return state.malformedRequests; });
}

void CompanionService::replaceNextAnswer(const Bytes& answer) {
    server_->whenIdle([&](State& state) { state.nextAnswer = answer; });
}

void CompanionService::hangUpOnNextRequest() {
    server_->whenIdle([](State& state) { state.hangUp = true; });
}

void CompanionService::setPipeOwner(const std::string& sid) {
    server_->setPipeOwner(sid);
}

}  // namespace sim
