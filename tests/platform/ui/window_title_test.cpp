// Windows on a real X server (a private Xvfb, the framework's program start on the xcb
// platform): captions as a window manager reads them from the title properties of the
// top-level window, and what the screen shows below a box that has closed while the program
// blocks. The offscreen platform shows neither: it keeps the widget's own title and a picture
// of each window apart.
#include "private_x_server.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using quilmo::test::Child;
using quilmo::test::PrivateXServer;
using quilmo::test::spawn;

using namespace std::chrono_literals;

std::string property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name) {
    auto cookie = xcb_get_property(connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 8) {
        return {};
    }
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

struct Titles {
    std::string netWmName;
    std::string wmName;
};

// The titles of the first viewable top-level window that has one, as a window manager reads
// them when it decorates the window.
Titles waitForTitledWindow(const std::string& display, const Child& program) {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(display.c_str(), nullptr),
                                                                            &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return {};
    }
    const xcb_atom_t netWmName = atom(connection.get(), "_NET_WM_NAME");
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline && program.running(); std::this_thread::sleep_for(100ms)) {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), root), nullptr), &std::free);
        if (!tree) {
            continue;
        }
        xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                xcb_get_window_attributes_reply(connection.get(),
                                                xcb_get_window_attributes(connection.get(), children[i]), nullptr),
                &std::free);
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
                continue;
            }
            Titles titles{property(connection.get(), children[i], netWmName),
                          property(connection.get(), children[i], XCB_ATOM_WM_NAME)};
            if (!titles.netWmName.empty() || !titles.wmName.empty()) {
                return titles;
            }
        }
    }
    return {};
}

// The pixels of the whole screen, as the X server holds them.
std::vector<std::uint32_t> screenPixels(const std::string& display) {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(display.c_str(), nullptr),
                                                                            &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return {};
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    auto cookie = xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                screen->width_in_pixels, screen->height_in_pixels, ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(connection.get(), cookie, nullptr), &std::free);
    if (!reply) {
        return {};
    }
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) / 4);
    std::memcpy(pixels.data(), xcb_get_image_data(reply.get()), pixels.size() * 4);
    return pixels;
}

// Both ends of a pipe, closed when the object goes.
struct Pipe {
    Pipe() {
        if (pipe(fds) != 0) fds[0] = fds[1] = -1;
    }
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeEnd(int end) {
        if (fds[end] >= 0) close(fds[end]);
        fds[end] = -1;
    }
    int fds[2];
};

// Reads the lines a program writes until `expected` comes; false when it does not in time.
bool waitForLine(int fd, const std::string& expected) {
    std::string line;
    pollfd wait{fd, POLLIN, 0};
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        if (poll(&wait, 1, 100) <= 0) {
            continue;
        }
        char ch = 0;
        if (read(fd, &ch, 1) != 1) {
            return false;
        }
        if (ch != '\n') {
            line += ch;
        } else if (line == expected) {
            return true;
        } else {
            line.clear();
        }
    }
    return false;
}

class WindowTitle : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.display().empty()) {
            return;
        }
        GTEST_SKIP() << "Xvfb could not be started (install Debian's xvfb); window titles are not checked";
    }

    Titles titlesOf(const std::string& kind) {
        Child program(spawn({QUILMO_CAPTION_WINDOW_PATH},
                            {"DISPLAY=" + server.display(), "QT_QPA_PLATFORM=xcb", "QUILMO_CAPTION_WINDOW=" + kind},
                            nullptr));
        return waitForTitledWindow(server.display(), program);
    }

    PrivateXServer server;
};

TEST_F(WindowTitle, DialogCaptionIsTheTemplatesTextAlone) {
    Titles titles = titlesOf("dialog");
    EXPECT_EQ(titles.netWmName, "Podešavanje testa");
    // WM_NAME is Latin-1 or compound text; the caption must not grow there either.
    EXPECT_EQ(titles.wmName.rfind("Pode", 0), 0U) << titles.wmName;
    EXPECT_EQ(titles.wmName.find("quilmo"), std::string::npos) << titles.wmName;
}

TEST_F(WindowTitle, MessageBoxCaptionIsTheCallersTextAlone) {
    Titles titles = titlesOf("message");
    EXPECT_EQ(titles.netWmName, "Naslov poruke");
    EXPECT_EQ(titles.wmName, "Naslov poruke");
}

class Repaint : public WindowTitle {};

// While the program blocks its thread (as in the service call) right after a box over its
// window has closed, the screen shows the window as it is, not the box: the same picture as
// once the program runs its event loop again.
TEST_F(Repaint, TheWindowBelowAClosedBoxIsRepaintedBeforeTheProgramBlocks) {
    Pipe input;
    Pipe output;
    ASSERT_GE(input.fds[0], 0);
    ASSERT_GE(output.fds[0], 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output.fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, input.fds[1]);
    posix_spawn_file_actions_addclose(&actions, output.fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Child program(spawn({QUILMO_CAPTION_WINDOW_PATH},
                        {"DISPLAY=" + server.display(), "QT_QPA_PLATFORM=xcb", "QUILMO_CAPTION_WINDOW=cover"},
                        &actions));
    posix_spawn_file_actions_destroy(&actions);
    input.closeEnd(0);
    output.closeEnd(1);
    ASSERT_GT(program.pid(), 0);

    ASSERT_TRUE(waitForLine(output.fds[0], "blocked"));
    const std::vector<std::uint32_t> blocked = screenPixels(server.display());
    ASSERT_EQ(write(input.fds[1], "\n", 1), 1);
    ASSERT_TRUE(waitForLine(output.fds[0], "idle"));
    const std::vector<std::uint32_t> idle = screenPixels(server.display());

    ASSERT_FALSE(idle.empty());
    ASSERT_EQ(blocked.size(), idle.size());
    // The window is on the screen (its picture covers part of the black root).
    EXPECT_GT(std::count_if(idle.begin(), idle.end(), [&](std::uint32_t pixel) { return pixel != idle.front(); }),
              10000);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < idle.size(); ++i) {
        differing += blocked[i] != idle[i] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u);
}

// A process that ran dialogs through the driver on X ends as cleanly as one that ran them
// offscreen: the windowing plug-in's teardown must not meet an application deleted too late.
TEST_F(WindowTitle, ATestProcessThatShowedDialogsOnXEndsCleanly) {
    Child program(spawn({"/proc/self/exe", "--gtest_filter=DialogTest.AFailedFieldSelectsItsText"},
                        // The X libraries' own allocations at exit are not what is checked here.
                        {"DISPLAY=" + server.display(), "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0"},
                        nullptr));
    ASSERT_GT(program.pid(), 0);
    int status = 0;
    pid_t ended = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         ended == 0 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
        ended = waitpid(program.pid(), &status, WNOHANG);
    }
    ASSERT_EQ(ended, program.pid()) << "the test process did not end";
    program.reaped();
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
