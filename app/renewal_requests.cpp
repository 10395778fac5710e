#include "app/morwick_dlg.h"

bool CMorwickDlg::makeRequests(RenewalRun& /*run*/) { return false; }
