// The numbers of the dialogs, controls and bitmap in the library's resources, shared by the resource script and the
// code. Plain macros, because the resource compiler reads this file too.
#pragma once

#define NRV_IDD_PIN 101
#define NRV_IDB_BANNER 134
#define NRV_IDC_PIN_EDIT 1007
#define NRV_IDC_PIN_MESSAGE 1008
#define NRV_IDC_PIN_LABEL 1009
#define NRV_IDC_PIN_BANNER 1010
#define NRV_IDC_PROGRESS_TEXT 1002
