// The two card models. They differ in few operations, so each is the common table with its own filled in. A slot that
// is left empty is an operation that the model does not offer.
#include "Norvane/card/atr.h"
#include "Norvane/card/card_props.h"
#include "Norvane/card/identity.h"
#include "Norvane/card/life_cycle.h"
#include "Norvane/fs/cfg_block.h"
#include "Norvane/fs/directory.h"
#include "Norvane/fs/marker.h"
#include "Norvane/keys/key_info.h"
#include "Norvane/link/chip.h"
#include "Norvane/md/card_status.h"
#include "Norvane/model/md_ops.h"
#include "Norvane/model/model_ops.h"
#include "Norvane/net/net_model.h"
#include "Norvane/objects/object_view.h"
#include "Norvane/objects/pin_evaluation.h"
#include "Norvane/pin/policy_evaluation.h"

namespace {

constexpr NrvMdOps kCommonMdOps = {
    // The card as a whole.
    .getVersion = nrv_md_getVersion,
    .isTokenReadOnly = nrv_md_isTokenReadOnly,
    .needUpdateTransaction = nrv_md_needUpdateTransaction,

    // Properties.
    .getProperty = nrv_md_getProperty,
    .setProperty = nrv_md_setProperty,

    // Files.
    .getFileInfo = nrv_md_getFileInfo,
    .readFile = nrv_md_readFile,
    .writeFile = nrv_md_writeFile,
    .enumFiles = nrv_md_enumFiles,
    .enumDirs = nrv_md_enumDirs,
    .createDir = nrv_md_createDir,
    .deleteDir = nrv_deleteDir,
    .createFile = nrv_md_createFile,
    .deleteFile = nrv_md_deleteFile,
    .getFreeSpace = nrv_md_getFreeSpace,

    // Containers.
    .getKeyHandle = nrv_md_getKeyHandle,
    .getCertHandle = nrv_md_getCertHandle,
    .getNeededLoginPin = nrv_md_getNeededLoginPin,
    .deleteContainerKey = nrv_md_deleteContainerKey,
    .clearKeySlot = nrv_md_clearKeySlot,
    .deleteContainer = nrv_md_deleteContainer,
    .getContainerProperty = nrv_md_getContainerProperty,
    .setContainerProperty = nrv_md_setContainerProperty,

    // PINs.
    .supportedRole = nrv_md_supportedRole,
    .getRoleAttemptsRemaining = nrv_md_getRoleAttemptsRemaining,
    .loginPin = nrv_md_loginPin,
    .generateSessionPin = nrv_md_generateSessionPin,
    .loginSessionPin = nrv_md_loginSessionPin,
    .supportChangeRetryCount = nrv_md_supportChangeRetryCount,
    .maxRetryRole = nrv_md_maxRetryRole,

    // Keys.
    .supportAlgId = nrv_md_supportAlgId,

    // Session keys.
    .importSessionKey = nrv_md_importSessionKey,
    .destroyKey = nrv_md_destroyKey,
    .getKeyProperty = nrv_md_getKeyProperty,
    .setKeyProperty = nrv_md_setKeyProperty,
    .processEncData = nrv_md_processEncData,
};

constexpr NrvModelOps kCommonOps = {
    // Life cycle.
    .lock = nrv_Lock,
    .unlock = nrv_Unlock,

    // Identity.
    .getSN = nrv_getSN,
    .getTokenFlag = nrv_getTokenFlag,
    .getHardwareVersion = nrv_getHardwareVersion,
    .getFirmwareVersion = nrv_getFirmwareVersion,
    .getManufacturer = nrv_getManufacturer,
    .getCapabilities = nrv_getCapabilities,

    // The marker.
    .setMarker = nrv_setMarker,

    // Logging in and out.
    .checkLoginState = nrv_checkLoginState,
    .getLoginStateRole = nrv_getLoginStateRole,
    .getOperationLoginRole = nrv_getOperationLoginRole,
    .loginRole = nrv_loginRole,
    .loginRole1 = nrv_loginRole1,
    .loginUnblockRole = nrv_loginUnblockRole,
    .loginSoKey = nrv_loginSoKey,
    .ensureLoginUser = nrv_ensureLoginUser,
    .ensureLoginAdmin = nrv_ensureLoginAdmin,
    .logout = nrv_Logout,
    .setMustChangePassword = nrv_setMustChangePassword,

    // Changing and unblocking PINs.
    .changeUnblockRolePin = nrv_changeUnblockRolePin,
    .setSoKey = nrv_setSoKey,
    .setUserPin = nrv_setUserPin,
    .setPinRole = nrv_setPinRole,
    .checkPinHistory = nrv_checkPinHistory,
    .evaluatePinRole = nrv_evaluatePinRole,
    .unlockGetChallenge = nrv_unlockGetChallenge,
    .unlockComplete = nrv_unlockComplete,
    .initPinRole = nrv_initPinRole,

    // Objects.
    .readObject = nrv_formatReadObject,
    .findObjects = nrv_formatFindObjects,
    .createObject = nrv_createObject,
    .getObjectSize = nrv_getObjectSize,
    .writeObject = nrv_writeObject,
    .destroyObject = nrv_destroyObject,

    // Keys.
    .signFinal = nrv_signFinal,
    .cryptFinal = nrv_cryptFinal,
    .generateKeyPair = nrv_generateKeyPair,
};

constexpr NrvModelDescriptor kFileSystemDescriptor = {.kind = TokenKind::FileSystem, .getCfgBlock = nrv_fs_getCfgBlock};
constexpr NrvModelDescriptor kNetDescriptor = {.kind = TokenKind::Net};

constexpr NrvMdOps kFileSystemMdOps = [] {
    NrvMdOps ops = kCommonMdOps;
    ops.sync = nrv_md_sync;
    return ops;
}();

}  // namespace

constexpr NrvModelOps kFileSystemModel = [] {
    NrvModelOps ops = kCommonOps;
    ops.descriptor = &kFileSystemDescriptor;
    ops.md = &kFileSystemMdOps;
    ops.matchAtr = nrv_matchAtr;
    ops.init = nrv_Init;
    ops.postInit = nrv_postInit;
    ops.final = nrv_Final;
    ops.getMarker = nrv_getMarkerSlot;
    ops.getProductId = nrv_getProductId;
    ops.getFreeMemory = nrv_getFreeMemory;
    ops.getModel = nrv_getModel;
    ops.getRandom = nrv_getRandom;
    ops.rsa2ndAuthLogin = nrv_Rsa2ndAuthLogin;
    ops.rsa2ndAuthLogout = nrv_Rsa2ndAuthLogout;
    ops.repairLinkRole = nrv_repairLinkRole;
    ops.activateApplet = nrv_activateApplet;
    ops.getKeyInfo = nrv_getKeyInfo;
    ops.execECDH = nrv_execECDH;
    ops.generateEcKeyPair = nrv_generateEcKeyPair;
    return ops;
}();

constexpr NrvModelOps kNetModel = [] {
    NrvModelOps ops = kCommonOps;
    ops.descriptor = &kNetDescriptor;
    ops.md = &kCommonMdOps;
    ops.matchAtr = nrvnet_matchAtr;
    ops.init = nrvnet_init;
    ops.final = nrvnet_final;
    ops.getMarker = nrvnet_getMarker;
    ops.getProductId = nrvnet_getProductId;
    ops.getFreeMemory = nrvnet_getFreeMemorySlot;
    ops.getModel = nrvnet_getModel;
    ops.getRandom = nrvnet_getRandom;
    ops.getKeyInfo = nrv_getKeyInfo;
    return ops;
}();
