// A shared PC/SC connection to the card in a reader, for tests: what a provider opens before it calls the driver.
#pragma once

#include "sim/simulator.h"

namespace sim {

struct Reply {
    Bytes data;
    uint16_t status = 0;
};

// A failing PC/SC call throws.
class Connection {
public:
    explicit Connection(const std::string& readerName);
    explicit Connection(const Reader& reader) : Connection(reader.name()) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    uintptr_t context() const { return context_; }  // SCARDCONTEXT
    uintptr_t handle() const { return handle_; }    // SCARDHANDLE
    bool isT0() const;
    Bytes atr() const;

    // Takes note of a reset or a new card, and leaves the card as it is.
    void reconnect();

    // One exchange, bytes as they are.
    Bytes transmit(const Bytes& command);
    // One command, with the GET RESPONSE commands and the repetition that the card asks for.
    Reply send(Bytes command);
    Bytes control(uint32_t code, const Bytes& input = {});

private:
    uintptr_t context_ = 0;
    uintptr_t handle_ = 0;
    unsigned long protocol_ = 0;
};

}  // namespace sim
