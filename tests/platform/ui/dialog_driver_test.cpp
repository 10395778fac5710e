// The dialog driver itself: a script learns of a window as it shows, so that timings taken
// through the driver hold none of its own waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "afxwin.h"
#include "platform/dialog_driver.h"

namespace {

using platform::testing::DialogDriver;
using platform::testing::ModalWindow;

TEST(DialogDriverTest, TheScriptWakesWhenAWindowShows) {
    // Boxes one after another, each answered at once: between a box's showing and the script
    // having it lies only the hand-over to the script's thread (well under a millisecond
    // here), where a script that looked every 10 ms would wait about 5 ms a box.
    constexpr int kBoxes = 20;
    DialogDriver driver;
    int answered = 0;
    std::chrono::steady_clock::duration waited{0};
    const bool clean = driver.run(
        [&] {
            for (int i = 0; i < kBoxes; ++i)
                if (MessageBoxA(nullptr, "Tekst", "Naslov", MB_OK) == IDOK) ++answered;
        },
        [&](DialogDriver& d) {
            for (int i = 0; i < kBoxes; ++i) {
                ModalWindow box = d.waitForModal();
                const auto found = std::chrono::steady_clock::now();
                if (!box.valid()) return;
                EXPECT_LE(box.shownAt(), found);
                waited += found - box.shownAt();
                box.click(IDOK);
            }
        });
    EXPECT_TRUE(clean);
    EXPECT_EQ(answered, kBoxes);
    EXPECT_LT(waited, std::chrono::milliseconds(50)) << "the script found the boxes late";
}

}  // namespace
