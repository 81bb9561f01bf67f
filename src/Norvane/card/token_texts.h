// The names and versions under which a card is shown.
#pragma once

#include "Norvane/context.h"
#include "data/attribute.h"

// These answer an attribute of the token-information object. The names are left unanswered on a card whose
// configuration data cannot be read.
void nrv_getProductNameAttr(NrvContext& ctx, PkcsAttr& attr);
void nrv_getBuildLabelAttr(NrvContext& ctx, PkcsAttr& attr);
void nrv_getFirmwareLabelAttr(NrvContext& ctx, PkcsAttr& attr);
void nrv_getCardTypeAttr(NrvContext& ctx, PkcsAttr& attr);

// As PKCS#11's versions lie in memory: the major number is the low byte.
uint16_t nrv_getHardwareVersion(NrvContext& ctx);
uint16_t nrv_getFirmwareVersion(NrvContext& ctx);

// The manufacturer follows the family of the model that was last asked for.
TokenText nrv_getModel(NrvContext& ctx);
TokenText nrv_getManufacturer(NrvContext& ctx);
