#include "afxwin.h"

int main(int argc, char** argv) {
    // The application's protection of its process holds before the toolkit starts.
    if (CWinApp* app = AfxGetApp()) app->ProtectProcess();
    return platform::ui::runApplication(argc, argv);
}
