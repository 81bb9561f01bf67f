// The three curves that cards and host share, NIST P-256, P-384 and P-521: their domains, and their names in Windows.
#pragma once

#include <string_view>

#include "CRYPTO/ecc.h"
#include "CRYPTO/hash.h"

// It only points at its numbers. Those of the built-in curves last for ever.
struct NrvEccDomain : EcCurveParams {
    ByteView oid;  // in DER, with tag and length
};

// One use of a curve in CNG: the algorithm's name and the magic numbers of its key blobs.
struct EcCngAlgorithm {
    const wchar_t* name;
    uint32_t publicMagic;
    uint32_t privateMagic;
};

struct EcCurveInfo {
    const char* oid;  // dotted text
    uint32_t bits;
    HashBinding hash;  // the one of matching strength
    EcCngAlgorithm ecdsa;
    EcCngAlgorithm ecdh;
    NrvEccDomain domain;
};

// From the smallest to the largest.
std::span<const EcCurveInfo> ecCurves();

// For any other curve these give null or 0.
const EcCurveInfo* ecCurveInfo(std::string_view oid);
const EcCurveInfo* ecCurveInfoByBits(size_t bits);
uint32_t ecCurveBits(std::string_view oid);
size_t ecCurveBytes(std::string_view oid);
const NrvEccDomain* nrv_eccCurve_byBits(size_t bits);
const char* nrv_eccCurve_oid(size_t bits);

// Compares the numbers, whatever their leading zeros, and not the OID.
bool nrv_eccDomain_equals(const NrvEccDomain& first, const NrvEccDomain& second);

// p || a || b || G || n, as the mutual authentication hashes it.
[[nodiscard]] VxResult nrv_eccDomain_serialize(const NrvEccDomain& domain, Buffer& out);
