// Test control over TEZ_XV_TEST_SOCKET: a client in another process (here
// another thread) acts on objects by instance name or label and reads their
// state back.
#include <xview/xview.h>
#include <xview/frame.h>
#include <xview/openmenu.h>
#include <xview/panel.h>
#include <xview/xv_test.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Filled by the callbacks below. The test compares it once at the end, so a press that should have
// been refused would show up as an extra entry.
std::vector<std::string> calls;
void press(Panel_item, Event *) { calls.push_back("press"); }
void slide(Panel_item, int v, Event *) { calls.push_back("slide " + std::to_string(v)); }
// As a generate procedure it is called for several operations, so it logs only MENU_NOTIFY, the
// actual choice. Otherwise one pick would be logged more than once.
Menu_item pick(Menu_item item, Menu_generate op) {
    if (op == MENU_NOTIFY) calls.push_back("pick");
    return item;
}

// Sends one command and waits for its answer while the loop runs.
std::string ask(int fd, const std::string &cmd, bool until_end = false) {
    std::string out, line = cmd + "\n";
    EXPECT_EQ(ssize_t(line.size()), write(fd, line.data(), line.size()));
    // Client and notifier run in this same thread, so the loop must be turned for the command to
    // be answered. 400 turns of 10 ms limit the wait to about 4 seconds.
    for (int i = 0; i < 400; i++) {
        xv_test_run(10);
        pollfd p = {fd, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof buf);
            // On end of file or error, whatever has arrived is returned.
            if (n <= 0) return out;
            out.append(buf, size_t(n));
        }
        // A newline at the end completes a one-line answer. A dump has many lines and may pause
        // after any of them, so it is complete only with its "end" line.
        if (!out.empty() && out.back() == '\n' && (!until_end || out.find("\nend\n") != std::string::npos))
            return out.substr(0, out.size() - 1);
    }
    return out;
}

}  // namespace

TEST(TestControl, ActsOnObjectsByName) {
    unsetenv("DISPLAY");
    xv_test_reset();
    // The process id keeps test runs at the same time from sharing a socket.
    std::string path = "/tmp/xvctl-" + std::to_string(getpid());
    // Has to be set before xv_init, so that the library finds it when it starts.
    setenv("TEZ_XV_TEST_SOCKET", path.c_str(), 1);
    static char prog[] = "prog";
    char *argv[] = {prog, nullptr};
    int argc = 1;
    xv_init(XV_INIT_ARGC_PTR_ARGV, &argc, argv, NULL);
    Xv_opaque frame = xv_create(XV_NULL, FRAME, FRAME_LABEL, "Ctl", FRAME_SHOW_FOOTER, TRUE,
                                FRAME_LEFT_FOOTER, "ready", NULL);
    Xv_opaque panel = xv_create(frame, PANEL, NULL);
    xv_create(panel, PANEL_BUTTON, XV_INSTANCE_NAME, "go_b", PANEL_LABEL_STRING, "Go", PANEL_NOTIFY_PROC,
              press, NULL);
    xv_create(panel, PANEL_BUTTON, PANEL_LABEL_STRING, "Off", PANEL_INACTIVE, TRUE, PANEL_NOTIFY_PROC, press,
              NULL);
    xv_create(panel, PANEL_SLIDER, XV_INSTANCE_NAME, "level", PANEL_MIN_VALUE, 0, PANEL_MAX_VALUE, 10,
              PANEL_NOTIFY_PROC, slide, NULL);
    xv_create(panel, PANEL_TEXT, XV_INSTANCE_NAME, "who", PANEL_VALUE, "", NULL);
    xv_create(XV_NULL, MENU_COMMAND_MENU, XV_INSTANCE_NAME, "menu", MENU_ITEM, MENU_STRING, "Pick",
              MENU_GEN_PROC, pick, NULL, NULL);

    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    // Succeeds before the loop runs, because the system queues connections for a listening socket.
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
    EXPECT_EQ("ok 1", ask(fd, "fire go_b 0"));
    EXPECT_EQ("ok -2", ask(fd, "fire Off 0"));  // inactive: refused, by label
    EXPECT_EQ("ok 1", ask(fd, "fire level 42"));
    // The slider's range ends at 10, so the 42 fired above was clamped.
    EXPECT_EQ("ok 10", ask(fd, "get level value"));
    EXPECT_EQ("ok 0", ask(fd, "text who root@hostB"));
    EXPECT_EQ("ok root@hostB", ask(fd, "get who value"));
    EXPECT_EQ("ok 1", ask(fd, "menu menu Pick"));
    EXPECT_EQ("ok ready", ask(fd, "get Ctl footer"));
    EXPECT_EQ("ok 1", ask(fd, "get Off inactive"));
    // Only the start of the answer is checked, so the wording of the error may change.
    EXPECT_EQ(0u, ask(fd, "nothing here").find("err"));
    EXPECT_NE(std::string::npos, ask(fd, "dump", true).find("Go"));
    EXPECT_EQ((std::vector<std::string>{"press", "slide 10", "pick"}), calls);
    close(fd);
    xv_test_reset();
    unsetenv("TEZ_XV_TEST_SOCKET");
    // Closing a Unix socket leaves its file behind.
    unlink(path.c_str());
}
