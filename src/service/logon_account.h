// What a certificate says about its owner, for binding a single-logon PIN to that owner's account.
#pragma once

#include "TOOL/base/vector.h"
#include "service/service_client.h"

inline constexpr size_t kMaxUpnSize = 260;
inline constexpr size_t kSingleLogonRecordCount = 3;

using UserPrincipalName = FixedWideString<kMaxUpnSize>;
using SidText = FixedString<260>;
using SingleLogonRecords = BoundedVector<SingleLogonRecord, kSingleLogonRecordCount>;

// Fails for a certificate without a principal name, and for one whose name does not fit.
VxResult getCertificateUPN(ByteView certificate, UserPrincipalName& upn);

// Returns Windows error codes as they are.
VxResult getSidFromUPN(const UserPrincipalName& upn, SidText& sid);

// The subject and the subject alternative name, in records of which the unused ones are empty. No records at all while
// the setting "SingleLogonOIDs" is empty.
VxResult getCertificateExtForSingleLogon(ByteView certificate, SingleLogonRecords& records);
