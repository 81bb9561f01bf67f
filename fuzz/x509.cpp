// Certificates, as they come from the card or from a caller.
#include "data/x509.h"
#include "data/x509_name.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView certificate(data, size);
    X509Certificate parsed;
    // The calls below start again from the raw bytes; parsing only decides whether they are made.
    if (!x509Parse(certificate, parsed)) return 0;

    ByteView view;
    Buffer text;
    if (x509GetIssuer(certificate, view)) (void)x509NameToText(view, text);
    if (x509GetSubject(certificate, view)) (void)x509NameToText(view, text);
    (void)x509GetSerial(certificate, view);
    int64_t time = 0;
    (void)x509GetNotBefore(certificate, time);
    (void)x509GetNotAfter(certificate, time);
    // The key must start with a byte other than zero, so the 00 that DER puts before an integer
    // with its top bit set has to be gone.
    if (x509GetRsaPublicKey(certificate, view))
        fuzzExpect(fuzzInside(view, certificate) && !view.empty() && view[0] != 0);
    X509EcPublicKey key;
    if (x509GetEcPublicKey(certificate, key)) {
        fuzzExpect(key.curve != nullptr && fuzzInside(key.coordinates, certificate));
        // Two coordinates, each rounded up to whole bytes: 256 bits give 2 * 32 = 64, and 521 bits
        // give 2 * 66 = 132.
        fuzzExpect(key.coordinates.size() == 2 * ((key.curve->bits + 7) / 8));
    }

    DerCursor cursor;
    X509Extension extension;
    while (x509NextExtension(certificate, cursor, extension)) fuzzExpect(fuzzInside(extension.value, certificate));
    // A cursor of its own, since the one above already stands behind the extensions.
    DerCursor usages;
    OidText usage;
    while (x509NextEku(certificate, usages, usage)) {
    }
    (void)x509HasEku(certificate, kOidSmartCardLogon);
    (void)x509IsCA(certificate);
    return 0;
}
