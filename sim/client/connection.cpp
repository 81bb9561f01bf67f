#include "sim/connection.h"

#include <windows.h>
#include <winscard.h>

#include <stdexcept>

#include "base/apdu.h"

namespace sim {
namespace {

constexpr DWORD kEitherProtocol = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
constexpr size_t kLongestAnswer = 8192;
constexpr size_t kLcOffset = 4;

void check(const char* function, LONG result) {
    if (result != SCARD_S_SUCCESS) throw std::runtime_error(function + (" failed with " + toHex(bigEndian(result, 4))));
}

bool hasSw1(const Response& response, uint16_t status) {
    return (response.status & 0xFF00) == status;
}

}  // namespace

Connection::Connection(const std::string& readerName) {
    check("SCardEstablishContext", SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_));
    const LONG result =
        SCardConnectA(context_, readerName.c_str(), SCARD_SHARE_SHARED, kEitherProtocol, &handle_, &protocol_);
    if (result != SCARD_S_SUCCESS) SCardReleaseContext(context_);
    check("SCardConnect", result);
}

Connection::~Connection() {
    SCardReleaseContext(context_);
}

bool Connection::isT0() const {
    return protocol_ == SCARD_PROTOCOL_T0;
}

Bytes Connection::atr() const {
    Bytes atr(UINT8_MAX);
    DWORD size = atr.size();
    check("SCardStatus", SCardStatusA(handle_, nullptr, nullptr, nullptr, nullptr, atr.data(), &size));
    return padded(atr, size);
}

void Connection::reconnect() {
    check("SCardReconnect", SCardReconnect(handle_, SCARD_SHARE_SHARED, kEitherProtocol, SCARD_LEAVE_CARD, &protocol_));
}

Bytes Connection::transmit(const Bytes& command) {
    Bytes answer(kLongestAnswer);
    DWORD size = answer.size();
    check("SCardTransmit", SCardTransmit(handle_, isT0() ? SCARD_PCI_T0 : SCARD_PCI_T1, command.data(), command.size(),
                                         nullptr, answer.data(), &size));
    return padded(answer, size);
}

Reply Connection::send(Bytes command) {
    const bool hasDataAndLe = command.size() > kLcOffset + 2 && command.size() == kLcOffset + 2 + command[kLcOffset];
    if (isT0() && hasDataAndLe) command.pop_back();
    Response response = Response::decode(transmit(command));
    if (hasSw1(response, sw::kWrongLe)) {
        command.back() = static_cast<uint8_t>(response.status);
        response = Response::decode(transmit(command));
    }
    Bytes data = response.data;
    while (hasSw1(response, sw::kMoreData)) {
        response =
            Response::decode(transmit({cla::kIso, ins::kGetResponse, 0, 0, static_cast<uint8_t>(response.status)}));
        append(data, response.data);
    }
    return {data, response.status};
}

Bytes Connection::control(uint32_t code, const Bytes& input) {
    Bytes answer(kLongestAnswer);
    DWORD size = 0;
    check("SCardControl", SCardControl(handle_, code, input.data(), input.size(), answer.data(), answer.size(), &size));
    return padded(answer, size);
}

}  // namespace sim
