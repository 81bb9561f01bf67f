// Security events for the Windows event log, written when "EnableLogEvents" is set.
#pragma once

#include <cstdint>

#include "TOOL/base/bytes.h"
#include "TOOL/base/fixed_string.h"
#include "TOOL/base/result.h"

enum class EventCategory : uint16_t { User = 1, Administrator = 2 };

// The texts are in the message file of the event source.
enum class EventId : uint32_t {
    Login = 0x40000100,
    PinBlocked = 0x40000101,
    PinChange = 0x40000102,
    PinUnblock = 0x40000103,
    CertificateDelete = 0x40000105,
    CertificateWrite = 0x40000106,
    AdministratorLogin = 0x40000109,
    AdministratorChange = 0x4000010A,
    SignatureCheckFailed = 0x4000010B,
};

void initEventLogger();

// `serial` is the card's, and `record` a tag, a length byte and that many bytes, such as a certificate's serial number;
// either may be empty. A cancelled operation leaves no event. Gives 0 or E_FAIL.
VxResult LogEvent(EventCategory category, EventId id, ByteView serial, VxResult result, ByteView record = {});

using RecordHex = FixedString<2 * UINT8_MAX + 1>;

// The record's value in upper-case hexadecimal, as far as it lies inside `record`.
RecordHex hexOfRecord(ByteView record);
