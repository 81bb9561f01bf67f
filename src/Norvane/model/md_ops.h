// What Windows asks of a card and PKCS#11 has no word for: files by name, properties, containers, PIN identifiers and
// session keys.
#pragma once

#include "Norvane/containers/certificates.h"
#include "Norvane/context.h"
#include "Norvane/md/card_status.h"
#include "Norvane/md/container_properties.h"
#include "Norvane/md/containers.h"
#include "Norvane/md/files.h"
#include "Norvane/md/pins.h"
#include "Norvane/md/properties.h"
#include "Norvane/md/session_keys.h"
#include "Norvane/shared_state.h"

struct NrvMdOps {
    // The card as a whole.
    uint32_t (*getVersion)(NrvContext& ctx);       // the highest version of CARD_DATA that it serves
    VxResult (*isTokenReadOnly)(NrvContext& ctx);  // VXR_OK when it can be written
    bool (*needUpdateTransaction)(NrvContext& ctx);
    void (*sync)(NrvContext& ctx, SyncDirection direction);  // file-system card

    // Properties.
    decltype(&nrv_md_getProperty) getProperty;
    decltype(&nrv_md_setProperty) setProperty;

    // Files.
    decltype(&nrv_md_getFileInfo) getFileInfo;
    decltype(&nrv_md_readFile) readFile;
    decltype(&nrv_md_writeFile) writeFile;
    decltype(&nrv_md_enumFiles) enumFiles;
    decltype(&nrv_md_enumDirs) enumDirs;
    decltype(&nrv_md_createDir) createDir;
    VxResult (*deleteDir)(NrvContext& ctx, std::string_view dir);
    decltype(&nrv_md_createFile) createFile;
    decltype(&nrv_md_deleteFile) deleteFile;
    decltype(&nrv_md_getFreeSpace) getFreeSpace;

    // Containers.
    decltype(&nrv_md_getKeyHandle) getKeyHandle;
    decltype(&nrv_md_getCertHandle) getCertHandle;
    decltype(&nrv_md_getNeededLoginPin) getNeededLoginPin;
    decltype(&nrv_md_deleteContainerKey) deleteContainerKey;
    decltype(&nrv_md_clearKeySlot) clearKeySlot;
    decltype(&nrv_md_deleteContainer) deleteContainer;
    decltype(&nrv_md_getContainerProperty) getContainerProperty;
    decltype(&nrv_md_setContainerProperty) setContainerProperty;

    // PINs.
    decltype(&nrv_md_supportedRole) supportedRole;
    decltype(&nrv_md_getRoleAttemptsRemaining) getRoleAttemptsRemaining;
    decltype(&nrv_md_loginPin) loginPin;
    decltype(&nrv_md_generateSessionPin) generateSessionPin;
    decltype(&nrv_md_loginSessionPin) loginSessionPin;
    decltype(&nrv_md_supportChangeRetryCount) supportChangeRetryCount;
    decltype(&nrv_md_maxRetryRole) maxRetryRole;

    // Keys.
    decltype(&nrv_md_supportAlgId) supportAlgId;

    // Session keys.
    decltype(&nrv_md_importSessionKey) importSessionKey;
    decltype(&nrv_md_destroyKey) destroyKey;
    decltype(&nrv_md_getKeyProperty) getKeyProperty;
    decltype(&nrv_md_setKeyProperty) setKeyProperty;
    decltype(&nrv_md_processEncData) processEncData;
};
