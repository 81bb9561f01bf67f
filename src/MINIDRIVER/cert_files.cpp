#include "MINIDRIVER/cert_files.h"

#include "MINIDRIVER/file_names.h"
#include "MINIDRIVER/md_calls.h"
#include "Norvane/cert_compression.h"
#include "PKCS11/token/object.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/strings.h"
#include "data/x509.h"
#include "log/log.h"
#include "windows/event_log.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "cmCert";

constexpr uint32_t kCategoryTokenUser = 1;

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

bool isMissing(VxResult result) {
    return result == VXR_NOT_FOUND || result == static_cast<VxResult>(SCARD_E_FILE_NOT_FOUND);
}

VxResult removeCertAndObject(Token& token, std::string_view file) {
    const std::optional<uint8_t> index = containerFileIndex(file);
    if (!index) return cmDeleteFile(token, kMscpDir, file);
    PkcsObject* object = nullptr;
    const VxResult found = cmPkiGetCert(token, *index, equalsIgnoreCase(file.substr(0, 3), "ksc"), object);
    if (found == VXR_OK) {
        VX_TRY(cmDestroyObject(token, object));
        const VxResult deleted = cmDeleteFile(token, kMscpDir, file);
        return isMissing(deleted) && !isCertTestProcess() ? VXR_OK : deleted;
    }
    if (found == VXR_NOT_FOUND || found == VXR_BAD_ARGUMENT || isCertTestProcess()) {
        return cmDeleteFile(token, kMscpDir, file);
    }
    return found;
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

VxResult cmPkiGetCert(Token& token, ContainerIndex index, bool signature, PkcsObject*& object) {
    if (token.md == nullptr || token.md->getCertHandle == nullptr) {
        logMessage("cmPkiGetCert - Invalid cardmdEngine");
        return SCARD_E_INVALID_PARAMETER;
    }
    NrvObjectHandle handle = NrvObjectHandle::Invalid;
    VX_TRY(token.md->getCertHandle(token, index, signature, handle));
    object = nullptr;
    if (handle == NrvObjectHandle::Invalid) return VXR_NOT_FOUND;
    PkcsTemplate tmpl;
    VX_TRY(tmplAdd(tmpl, {{CKA_TOKEN, 1},
                          {CKA_CLASS, CKO_CERTIFICATE},
                          {CKA_CERTIFICATE_TYPE, CKC_X_509},
                          {CKA_CERTIFICATE_CATEGORY, kCategoryTokenUser}}));
    Vector<uint32_t> handles;
    VX_TRY(obFind(token, tmpl, handles));
    for (const uint32_t found : handles) {
        PkcsObject* candidate = obFindByHandle(token, found);
        if (candidate != nullptr && candidate->engineHandle == handle) object = candidate;
    }
    return object != nullptr ? VXR_OK : VXR_NOT_FOUND;
}

VxResult cmDestroyObject(Token& token, PkcsObject* object) {
    if (token.model == nullptr || token.model->destroyObject == nullptr) return SCARD_E_UNSUPPORTED_FEATURE;
    VX_TRY(token.model->destroyObject(token, object->engineHandle));
    obFree(object);
    return VXR_OK;
}

// The certificate object goes before its file, so that the token layer never shows a certificate that is gone.
VxResult removeCert(Token& token, std::string_view file) {
    LogScope log(kModule, __func__, {logString("file", file)});
    const bool withEvent = logsEvents();
    const SerialField serial = withEvent ? serialOfStored(token, file) : SerialField{};
    const VxResult result = removeCertAndObject(token, file);
    if (withEvent && !isMissing(result)) {
        logCertEvent(token, EventId::CertificateDelete, result, serial);
    }
    return log.leave(result);
}
