// What the token layer adds to certificates and key containers: the names and check value that a certificate
// carries, the key container of its key, a friendly name for it, and which key container Windows should use by
// default, chosen by the certificates of the keys.
#pragma once

#include "PKCS11/token/object.h"

// The key-container feature object: each of its default containers is the container of the key whose certificate
// suits logging on best.
VxResult keyContainersAnswer(PkcsObject& object, PkcsTemplate& tmpl);

// A certificate object: subject, issuer, serial number and check value from the certificate, the key container of
// its key, and the rest from the card.
VxResult certAnswer(PkcsObject& object, PkcsTemplate& tmpl);

// How well a certificate suits logging on; the fields are compared in this order.
struct CertRank {
    bool logon = false;
    bool agent = false;
    bool anyPurpose = false;
    int64_t notBefore = 0;
};

CertRank certRank(ByteView certificate);

// A candidate of the same rank that is no older wins: the later of two equal certificates is the newer enrolment.
bool certRankBetter(const CertRank& best, const CertRank& candidate);

// The usages of the key-usage extension, as a person reads them: " Digital Signature, Key Encipherment". Empty
// without the extension.
FixedString<163> getCertKeyUsageString(ByteView certificate);

// Every value of one attribute of a name's text form ("CN=" or "O="), joined by blanks. CKR_BUFFER_TOO_SMALL when the
// next value would not fit.
VxResult nameFindRdn(std::string_view nameText, std::string_view attribute, Buffer& out);

// The subject's common names, or its organisations, followed by what the key is for, in UTF-16 with its terminator.
VxResult obGetDefaultFriendlyName(ByteView certificate, bool hasKeyPair, bool signatureOnly, PkcsAttr& attr);
