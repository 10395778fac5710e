#include "app/morwick_dlg.h"

void CMorwickDlg::finishRenewal(RenewalRun& /*run*/, struct soap& /*soap*/, RenewalMessages& /*messages*/) {}
