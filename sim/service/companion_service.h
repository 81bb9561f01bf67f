// A stand-in for the companion service: it holds the live mutex, owns the client mutex and answers on a real named
// pipe, from a thread of the process that made it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class CompanionService {
public:
    using Bytes = std::vector<uint8_t>;

    static constexpr const char* kLiveMutex = "Global\\F7125321-6639-4339-B3EE-D12760A2A83A_VXSRV_LIVE";
    static constexpr const char* kClientMutex = "Global\\F7125321-6639-4339-B3EE-D12760A2A83A_VXSRV_MUTEX";
    static constexpr const char* kPipe = R"(\\.\pipe\F7125321-6639-4339-B3EE-D12760A2A83A_VXSRV_PIPE)";

    // The status of a getter for which nothing is stored.
    static constexpr uint32_t kNothingStored = 0xFFFF000B;

    enum class Command : uint32_t {
        GetSerial = 2,
        SetSerial = 3,
        GetMarker = 4,
        SetMarker = 5,
        GetPin = 8,
        SetPin = 9,
        Balloon = 104,
    };

    struct Record {
        std::string name;
        Bytes data;
        bool operator==(const Record&) const = default;
    };

    struct Request {
        Command command{};
        uint32_t processId = 0;
        uint32_t threadId = 0;
        uint32_t session = 0;
        std::string contextName;
        std::string slotName;
        uint32_t cardState = 0;
        uint32_t titleId = 0;
        Bytes value;  // the serial, marker or PIN
        std::string user;
        std::vector<Record> records;
    };

    struct Slot {
        Bytes serial;
        uint32_t cardState = 0;  // the serial is given out for this state only
        Bytes marker;
        Bytes pin;
        uint32_t pinStoredAt = 0;
    };

    // Starts serving, under the three names with `nameSuffix` behind each. Throws when they are taken.
    explicit CompanionService(const std::string& nameSuffix = {});
    ~CompanionService();

    // Gives up the live mutex and the pipe. The mutexes go on existing, as they do while a client has them open.
    void stop();

    // Everything below first waits until the requests that have been sent are dealt with.
    std::vector<Request> requests();
    Slot slot(const std::string& name);
    void setSlot(const std::string& name, const Slot& slot);

    // Requests that were cut short, ran on past their end or broke the format.
    int malformedRequests();

    // The next answer is these bytes, in one message, and then the pipe is closed.
    void replaceNextAnswer(const Bytes& answer);

    // The pipe is closed as soon as the next request begins.
    void hangUpOnNextRequest();

    // Gives the pipe to another owner than the system, as a program that serves it in the service's place would.
    void setPipeOwner(const std::string& sid);

private:
    class Server;
    std::unique_ptr<Server> server_;
};

}  // namespace sim
