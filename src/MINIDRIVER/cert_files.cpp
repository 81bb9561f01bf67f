#include "MINIDRIVER/cert_files.h"

#include "MINIDRIVER/file_names.h"
#include "MINIDRIVER/md_calls.h"
#include "Norvane/containers/cert_compression.h"
#include "PKCS11/data/x509.h"
#include "PROPERTY/settings.h"
#include "TOOL/windows/cert_test.h"
#include "TOOL/windows/event_log.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "cmCert";

// The certificate's serial number as the event shows it: its tag, its length and its value, cut to fit.
using SerialField = std::array<uint8_t, 22>;

bool logsEvents() {
    return propIsOn("EnableLogEvents") && !isCertTestProcess();
}

// Empty when the content holds no certificate that can be read.
SerialField serialOf(ByteView content) {
    SerialField field{};
    Buffer expanded;
    if (isCompressedCert(content)) {
        if (nrv_decompressCert(content, expanded) != VXR_OK) return field;
        content = expanded.view();
    }
    ByteView serial;
    if (x509GetSerial(content, serial)) (void)copyBytes(field, atMost(serial, field.size()));
    return field;
}

SerialField serialOfStored(Token& token, std::string_view file) {
    MdFileInfo info;
    Buffer content;
    if (cmGetFileInfo(token, kMscpDir, file, info) != VXR_OK || content.resize(info.size) != VXR_OK ||
        cmReadFile(token, kMscpDir, file, content.bytes()) != VXR_OK) {
        return {};
    }
    return serialOf(content.view());
}

void logCertEvent(Token& token, EventId id, VxResult result, const SerialField& serial) {
    (void)LogEvent(EventCategory::User, id, token.serial, result, serial);
}

}  // namespace

VxResult writeCert(Token& token, std::string_view file, ByteView data) {
    LogScope log(kModule, __func__, {logString("file", file)});
    const bool withEvent = logsEvents();
    const SerialField serial = withEvent ? serialOf(data) : SerialField{};
    const VxResult result = cmWriteFile(token, kMscpDir, file, data);
    if (withEvent) logCertEvent(token, EventId::CertificateWrite, result, serial);
    return log.leave(result);
}

// The engine's deletion of a certificate file takes the token-layer object files of the certificate with it, which
// are all that the card keeps of the certificate object.
// TODO(#7): the token layer's own record of the object, once the card's object view lists certificates.
VxResult removeCert(Token& token, std::string_view file) {
    LogScope log(kModule, __func__, {logString("file", file)});
    const bool withEvent = logsEvents();
    const SerialField serial = withEvent ? serialOfStored(token, file) : SerialField{};
    const VxResult result = cmDeleteFile(token, kMscpDir, file);
    const bool found = result != VXR_NOT_FOUND && result != static_cast<VxResult>(SCARD_E_FILE_NOT_FOUND);
    if (withEvent && found) {
        logCertEvent(token, EventId::CertificateDelete, result, serial);
    }
    return log.leave(result);
}
