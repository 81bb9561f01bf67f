// A card model: the operations through which the layers above the engine drive one kind of card.
#pragma once

#include "Norvane/card/profile.h"
#include "Norvane/card/token_texts.h"
#include "Norvane/context.h"
#include "Norvane/keys/crypto_operations.h"
#include "Norvane/keys/key_requests.h"
#include "Norvane/keys/key_size_info.h"
#include "Norvane/object_handle.h"
#include "Norvane/objects/pin_evaluation.h"
#include "Norvane/objects/token_flags.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/login_query.h"
#include "Norvane/pin/logout.h"
#include "Norvane/pin/pin_flows.h"
#include "Norvane/pin/token_login.h"
#include "data/template.h"

struct NrvMdOps;

// Every operation is there in both models, unless it is marked as the file-system card's.
struct NrvModelOps {
    const NrvModelDescriptor* descriptor;
    const NrvMdOps* md;

    // Life cycle.
    bool (*matchAtr)(ByteView atr);
    VxResult (*init)(NrvContext& ctx);
    VxResult (*postInit)(NrvContext& ctx);  // file-system card
    VxResult (*final)(NrvContext& ctx);
    VxResult (*lock)(NrvContext& ctx);
    VxResult (*unlock)(NrvContext& ctx);

    // Identity.
    VxResult (*getSN)(NrvContext& ctx, CardSerial& serial);
    void (*getTokenFlag)(NrvContext& ctx, TokenFlag flag, bool& value);  // leaves what it cannot find out
    uint32_t (*getProductId)(NrvContext& ctx);
    VxResult (*getFreeMemory)(NrvContext& ctx, uint32_t& bytes);
    uint16_t (*getHardwareVersion)(NrvContext& ctx);
    uint16_t (*getFirmwareVersion)(NrvContext& ctx);
    TokenText (*getModel)(NrvContext& ctx);
    TokenText (*getManufacturer)(NrvContext& ctx);
    NrvCapabilities (*getCapabilities)(NrvContext& ctx);
    VxResult (*getRandom)(NrvContext& ctx, MutableBytes bytes);

    // The marker.
    VxResult (*getMarker)(NrvContext& ctx, CardMarker& marker);
    VxResult (*setMarker)(NrvContext& ctx, const CardMarker& marker);

    // Logging in and out.
    void (*checkLoginState)(NrvContext& ctx, bool& user, bool& admin);  // leaves what it cannot find out
    decltype(&nrv_getLoginStateRole) getLoginStateRole;
    decltype(&nrv_getOperationLoginRole) getOperationLoginRole;
    decltype(&nrv_loginRole) loginRole;
    decltype(&nrv_loginRole1) loginRole1;
    decltype(&nrv_loginUnblockRole) loginUnblockRole;
    decltype(&nrv_loginSoKey) loginSoKey;
    decltype(&nrv_ensureLoginUser) ensureLoginUser;
    decltype(&nrv_ensureLoginAdmin) ensureLoginAdmin;
    decltype(&nrv_Logout) logout;
    decltype(&nrv_setMustChangePassword) setMustChangePassword;
    decltype(&nrv_Rsa2ndAuthLogin) rsa2ndAuthLogin;    // file-system card
    decltype(&nrv_Rsa2ndAuthLogout) rsa2ndAuthLogout;  // file-system card

    // Changing and unblocking PINs.
    decltype(&nrv_changeUnblockRolePin) changeUnblockRolePin;
    decltype(&nrv_setSoKey) setSoKey;
    decltype(&nrv_setUserPin) setUserPin;
    decltype(&nrv_setPinRole) setPinRole;
    decltype(&nrv_repairLinkRole) repairLinkRole;  // file-system card
    VxResult (*checkPinHistory)(NrvContext& ctx, ByteView pin, uint32_t historySize, bool& found);
    decltype(&nrv_evaluatePinRole) evaluatePinRole;
    decltype(&nrv_unlockGetChallenge) unlockGetChallenge;
    decltype(&nrv_unlockComplete) unlockComplete;
    decltype(&nrv_initPinRole) initPinRole;
    decltype(&nrv_activateApplet) activateApplet;  // file-system card

    // Objects.
    VxResult (*readObject)(NrvContext& ctx, NrvObjectHandle handle, PkcsTemplate& tmpl);
    VxResult (*findObjects)(NrvContext& ctx, const PkcsTemplate& tmpl, Vector<NrvObjectHandle>& handles);
    decltype(&nrv_createObject) createObject;
    VxResult (*getObjectSize)(NrvContext& ctx, NrvObjectHandle handle, uint32_t& size);
    VxResult (*writeObject)(NrvContext& ctx, NrvObjectHandle handle, PkcsTemplate& tmpl);
    VxResult (*destroyObject)(NrvContext& ctx, NrvObjectHandle handle);

    // Keys.
    VxResult (*getKeyInfo)(NrvContext& ctx, KeySizeInfo& info);  // for the key type in `info`
    decltype(&nrv_signFinal) signFinal;
    decltype(&nrv_cryptFinal) cryptFinal;
    decltype(&nrv_execECDH) execECDH;  // file-system card
    decltype(&nrv_generateKeyPair) generateKeyPair;
    decltype(&nrv_generateEcKeyPair) generateEcKeyPair;  // file-system card
};

// The card whose applet offers a file system, and the one whose applet is a remote-invocation service.
extern const NrvModelOps kFileSystemModel;
extern const NrvModelOps kNetModel;
