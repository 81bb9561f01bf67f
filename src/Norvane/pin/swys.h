// The sign-what-you-see reader: it shows the holder what is to be signed, has the card sign it once the holder
// accepts, and holds certificates of its own. Its answers are cached for the reader that gave them.
#pragma once

#include "Norvane/context.h"
#include "apdu/reader_config.h"
#include "data/template.h"

// The reader's serial, padded with blanks, by which its cached certificates are known.
using SwysSerial = ByteArray<kSwysSerialSize>;
VxResult nrv_swysGetReaderSerial(NrvContext& ctx, SwysSerial& serial);

// The values of the map's items C1 (how many certificates) and C2 (their indexes), as far as they are asked for.
VxResult nrv_swysGetCertificatesMap(NrvContext& ctx, Buffer* count, Buffer* indexes);

// The reader's certificate of that index, unpacked.
VxResult nrv_swysGetCertificate(NrvContext& ctx, uint8_t index, Buffer& certificate);

// The reader shows VXCKA_SWYS_DATA, and the card signs once the holder accepts it; the card must have chosen its key
// and taken the hash already. `signatureRoom` is what the caller has room for.
VxResult nrv_swysGenSign(NrvContext& ctx, const PkcsTemplate& request, size_t signatureRoom, Buffer& signature);

// What the reader made of the last signature, whole, as the value of the template's VXCKA_SWYS_SIGN.
VxResult nrv_swysGetSign(NrvContext& ctx, PkcsTemplate& request);
