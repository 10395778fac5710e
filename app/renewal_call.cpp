#include "app/morwick_dlg.h"

bool CMorwickDlg::callService(RenewalRun& /*run*/, struct soap& /*soap*/, RenewalMessages& /*messages*/) {
    return false;
}
