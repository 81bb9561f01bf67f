// The client of the companion service, which keeps what must outlive a process: the serials and markers of the cards
// in the readers, single-logon PINs, and balloon notices.
//
// A request gives VXR_NO_SERVICE when the service is absent or the exchange breaks off. Otherwise a getter returns the
// service's own status, and fills its outputs only when that is 0.
#pragma once

#include <span>
#include <string_view>

#include "TOOL/base/buffer.h"
#include "TOOL/base/card_ids.h"
#include "TOOL/base/fixed_string.h"

using SingleLogonPin = Secret<260>;

// A part of a certificate by which the service matches users. One without OID or data is not sent.
struct SingleLogonRecord {
    FixedString<64> oid;
    Buffer data;
};

VxResult srvIsLive();

// While one lives, its thread takes a companion service that was not found running as missing for the rest of the
// scope, without looking again. The call frame opens one for each card call, so a service that starts meanwhile is seen
// by the next call. Scopes may nest.
class [[nodiscard]] SrvCallMemo : Pinned {
public:
    SrvCallMemo();
    ~SrvCallMemo();

private:
    friend VxResult srvIsLive();

    bool serviceMissing_ = false;
};

// Closes the handles that the client keeps, when the library is unloaded.
void srvFinal();

// Whom the requests of this process speak for: a remote caller's machine name (cut to 260 characters) and session.
void srvSetContextName(std::string_view name);
void srvSetSessionValue(uint32_t session);

// A null serial or marker makes the service forget the one it has.
VxResult srvGetCachedSN(std::string_view slotName, uint32_t cardState, CardSerial& serial);
VxResult srvSetCachedSN(std::string_view slotName, uint32_t cardState, const CardSerial* serial);
VxResult srvGetCachedMarker(std::string_view slotName, CardMarker& marker);
VxResult srvSetCachedMarker(std::string_view slotName, const CardMarker* marker);

// `storedAt` is in seconds since 1970. Setting an empty PIN makes the service forget the one it has.
VxResult srvGetSingleLogonPin(std::string_view slotName, uint32_t& storedAt, SingleLogonPin& pin);
VxResult srvSetSingleLogonPin(std::string_view slotName, std::string_view user, ByteView pin,
                              std::span<const SingleLogonRecord> records);

// Sends nothing from the logon and service-host processes. A serial that begins with a zero byte names no card.
VxResult srvBalloonNotify(uint32_t titleId, const CardSerial& serial);
