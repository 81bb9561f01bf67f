// One request to the companion service, from finding the service to closing the pipe. Numbers travel as 32 bits,
// little-endian, and each field as a message of its own.
#pragma once

#include <string_view>

#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"
#include "TOOL/base/win32.h"

enum class SrvCommand : uint32_t {
    GetCachedSerial = 2,
    SetCachedSerial = 3,
    GetCachedMarker = 4,
    SetCachedMarker = 5,
    GetSingleLogonPin = 8,
    SetSingleLogonPin = 9,
    BalloonNotify = 104,
};

// Its end closes the pipe and then lets the machine's next client in.
struct SrvRequest {
    Unique<HANDLE, ReleaseMutex> turn;
    UniqueHandle pipe;
};

// Waits for its turn, connects, and writes all that precedes the command's own fields.
[[nodiscard]] VxResult srvBeginCommand(SrvRequest& request, SrvCommand command, std::string_view subject);

// These give VXR_NO_SERVICE unless every byte was moved.
[[nodiscard]] VxResult srvWriteBytes(const SrvRequest& request, ByteView bytes);
[[nodiscard]] VxResult srvWriteU32(const SrvRequest& request, uint32_t value);
[[nodiscard]] VxResult srvReadBytes(const SrvRequest& request, MutableBytes bytes);
[[nodiscard]] VxResult srvReadU32(const SrvRequest& request, uint32_t& value);

// A length and then the bytes. A string is sent with a terminator, which its length counts.
[[nodiscard]] VxResult srvWriteCounted(const SrvRequest& request, ByteView bytes);
[[nodiscard]] VxResult srvWriteString(const SrvRequest& request, std::string_view text);
