// quilmo-demo-driver: quilmo's main dialog run in this process under the dialog driver, for
// the demo without a display and for timing. It answers every window as a user would: Start,
// OK on the notice, the PIN of each key, "Zatvori" on the success dialog; saves a screenshot
// of each window and closes the main dialog at the end.
//
//   quilmo-demo-driver PIN1 PIN2     run where libp11.ini is, with the demo's registry files
//
// Exit code 0 when the success dialog came, 1 when the renewal ended otherwise (a process that
// the renewal ends itself leaves with the renewal's own code). Prints the time from Start to
// the success dialog.
#include "app/credentials.h"
#include "app/morwick_dlg.h"
#include "res/resource.h"

#include <platform/dialog_driver.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The PIN prompt's edit.
constexpr int kPinEdit = 1000;

using platform::testing::DialogDriver;
using platform::testing::ModalWindow;

void shoot(const ModalWindow& window, const std::string& name) {
    const std::string path = window.screenshot(name);
    if (!path.empty()) std::printf("screenshot: %s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> pins(argv + 1, argv + argc);
    loadCredentials();
    bool renewed = false;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point succeeded;
    DialogDriver driver;
    driver.run(
        [] {
            // A renewal that fails ends the process inside a modal loop: leave with its code
            // rather than tear the driver's application down under it.
            on_exit(
                [](int status, void*) {
                    std::fflush(nullptr);
                    _exit(status);
                },
                nullptr);
            CMorwickDlg dialog;
            dialog.DoModal();
        },
        [&](DialogDriver& d) {
            ModalWindow main = d.waitForModal(std::chrono::seconds(30));
            if (!main.valid()) {
                std::fprintf(stderr, "quilmo-demo-driver: the main dialog did not open\n");
                return;
            }
            shoot(main, "demo_1_main");
            started = std::chrono::steady_clock::now();
            main.click(IDOK);
            std::size_t pin = 0;
            for (int step = 2;; ++step) {
                ModalWindow window = d.waitForModal(std::chrono::seconds(60));
                if (!window.valid()) break;
                const std::string caption = window.caption();
                // Read before the click: once "Zatvori" is clicked the dialog may be gone.
                const bool success = window.hasControl(IDC_END_TEXT);
                if (success) succeeded = std::chrono::steady_clock::now();
                shoot(window, "demo_" + std::to_string(step) + "_window");
                std::printf("window: \"%s\"%s%s\n", caption.c_str(), window.isMessageBox() ? ": " : "",
                            window.isMessageBox() ? window.messageText().c_str() : "");
                if (window.hasControl(IDC_ERROR_DETAILS)) {
                    std::printf("details: %s\n", window.text(IDC_ERROR_DETAILS).c_str());
                }
                std::fflush(stdout);
                if (!window.isMessageBox() && window.hasControl(kPinEdit) && !success &&
                    !window.hasControl(IDC_ERROR_DETAILS)) {
                    window.type(kPinEdit, pin < pins.size() ? pins[pin] : "");
                    ++pin;
                    window.click(IDOK);
                    continue;
                }
                window.click(IDOK);
                if (success) {
                    renewed = true;
                    break;
                }
            }
            if (main.valid()) {
                shoot(main, "demo_9_main_after");
                main.click(IDCANCEL);
            }
        });
    if (!renewed) return 1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(succeeded - started).count();
    std::printf("renewal: Start to the success dialog in %lld ms\n", static_cast<long long>(ms));
    return 0;
}
