// The toolkit takes its own options out of the command line and leaves the
// program's; malformed options end the program with status 1.
#include <xview/xview.h>
#include <xview/frame.h>
#include <xview/icon.h>
#include <xview/xv_test.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Holds one command line in the argc and argv form that xv_init takes. The pointers in ptrs refer
// to the characters owned by store, so they are taken only once store is filled, and store must
// not grow or be copied away from them. The closing null is not counted in argc.
struct Args {
    std::vector<std::string> store;
    std::vector<char *> ptrs;
    int argc = 0;
    explicit Args(std::vector<std::string> a) : store(std::move(a)) {
        for (auto &s : store) ptrs.push_back(&s[0]);
        ptrs.push_back(nullptr);
        argc = (int)store.size();
    }
    // Reads through argc and ptrs rather than store, so it shows what remains after xv_init has
    // edited them.
    std::vector<std::string> left() const {
        std::vector<std::string> out;
        for (int i = 0; i < argc; i++) out.push_back(ptrs[i]);
        return out;
    }
};

class Init : public ::testing::Test {
protected:
    // DISPLAY is cleared so that the outcome does not depend on the desktop the tests run from.
    // The reset keeps options taken by an earlier test from reaching this one's frames.
    void SetUp() override {
        unsetenv("DISPLAY");
        xv_test_reset();
    }
    void TearDown() override { xv_test_reset(); }
};

struct Case {
    std::vector<std::string> in, out;
};

TEST_F(Init, OwnOptionsAreTakenOutAndTheRestStaysInOrder) {
    // In the row with -Ws 100 50 -x -Wp 5 6, -Ws and -Wp each go with their two numbers, and the
    // -x between them stays, leaving p -x. Options the toolkit does not know, such as -D, keep
    // their values too.
    const Case cases[] = {
        {{"tez_ctl"}, {"tez_ctl"}},
        {{"tez_ctl", "-D", "/dev/tez0", "-cmd", "-get", "-iv"}, {"tez_ctl", "-D", "/dev/tez0", "-cmd", "-get", "-iv"}},
        {{"tez_ctl", "-Wl", "Panel", "-D", "tez1"}, {"tez_ctl", "-D", "tez1"}},
        {{"p", "-Ws", "100", "50", "-x", "-Wp", "5", "6"}, {"p", "-x"}},
        {{"p", "-geometry", "300x200+10+20", "-v", "1"}, {"p", "-v", "1"}},
        {{"p", "-Wi", "+Wi", "-WL", "icon", "-u", "a@b"}, {"p", "-u", "a@b"}},
        {{"p", "-Wf", "1", "2", "3", "-Wb", "200", "200", "200", "rest"}, {"p", "rest"}},
        {{"p", "-fn", "fixed", "-fg", "black", "-bg", "white", "-name", "n", "-xrm", "r"}, {"p"}},
        {{"p", "-label", "L", "-title", "T", "-icon_label", "I", "-iconic"}, {"p"}},
    };
    for (const Case &c : cases) {
        // SetUp runs once for the whole test, so each row needs its own reset before calling
        // xv_init again.
        xv_test_reset();
        Args a(c.in);
        xv_init(XV_INIT_ARGC_PTR_ARGV, &a.argc, a.ptrs.data(), NULL);
        EXPECT_EQ(a.left(), c.out) << c.in[1 < c.in.size() ? 1 : 0];
        // The shortened argv must still end in a null at the new argc, as C programs expect.
        EXPECT_EQ(a.ptrs[a.argc], nullptr);
    }
}

// XV_INIT_ARGS gets argc by value, so the options cannot be removed, yet they still take effect:
// the -Wl title wins over the label given to xv_create.
TEST_F(Init, ArgsModeLeavesTheCallersArgumentsAlone) {
    Args a({"p", "-Wl", "Title", "x"});
    xv_init(XV_INIT_ARGS, a.argc, a.ptrs.data(), NULL);
    EXPECT_EQ(a.argc, 4);
    EXPECT_EQ(a.left(), std::vector<std::string>({"p", "-Wl", "Title", "x"}));
    Xv_opaque f = xv_create(XV_NULL, FRAME, FRAME_LABEL, "Own", NULL);
    EXPECT_STREQ((char *)xv_get(f, FRAME_LABEL), "Title");
}

TEST_F(Init, OptionsApplyToTheFirstBaseFrame) {
    Args a({"p", "-Wl", "From the command line", "-Ws", "320", "240", "-Wp", "15", "25", "-WL", "ic"});
    xv_init(XV_INIT_ARGC_PTR_ARGV, &a.argc, a.ptrs.data(), NULL);
    Xv_opaque ic = xv_create(XV_NULL, ICON, XV_LABEL, "tez_ctl", NULL);
    // Every value here conflicts with an option: 491 by 268 against -Ws 320 240, for example. The
    // icon is made first because the frame takes it through FRAME_ICON, and its label is then
    // expected to be the one from -WL.
    Xv_opaque f = xv_create(XV_NULL, FRAME, FRAME_LABEL, "Orvane Duo Control Panel", XV_WIDTH, 491, XV_HEIGHT, 268,
                            FRAME_ICON, ic, NULL);
    EXPECT_STREQ((char *)xv_get(f, FRAME_LABEL), "From the command line");
    EXPECT_EQ((int)xv_get(f, XV_WIDTH), 320);
    EXPECT_EQ((int)xv_get(f, XV_HEIGHT), 240);
    EXPECT_EQ((int)xv_get(f, XV_X), 15);
    EXPECT_EQ((int)xv_get(f, XV_Y), 25);
    EXPECT_STREQ((char *)xv_get(ic, XV_LABEL), "ic");
    // The program may still change it afterwards; a second frame is the program's own.
    Xv_opaque g = xv_create(XV_NULL, FRAME, FRAME_LABEL, "Second", XV_WIDTH, 100, NULL);
    EXPECT_STREQ((char *)xv_get(g, FRAME_LABEL), "Second");
    EXPECT_EQ((int)xv_get(g, XV_WIDTH), 100);
}

TEST_F(Init, GeometryGivesSizeAndPosition) {
    // Splits into width 200, height 100, x -5 and y 7; the sign belongs to the number. The height
    // applies although the program sets only a width.
    Args a({"p", "-geometry", "200x100-5+7"});
    xv_init(XV_INIT_ARGC_PTR_ARGV, &a.argc, a.ptrs.data(), NULL);
    Xv_opaque f = xv_create(XV_NULL, FRAME, XV_WIDTH, 50, NULL);
    EXPECT_EQ((int)xv_get(f, XV_WIDTH), 200);
    EXPECT_EQ((int)xv_get(f, XV_HEIGHT), 100);
    EXPECT_EQ((int)xv_get(f, XV_X), -5);
    EXPECT_EQ((int)xv_get(f, XV_Y), 7);
}

TEST_F(Init, IconicStartsTheFrameClosed) {
    Args a({"p", "-Wi"});
    xv_init(XV_INIT_ARGC_PTR_ARGV, &a.argc, a.ptrs.data(), NULL);
    Xv_opaque f = xv_create(XV_NULL, FRAME, NULL);
    EXPECT_EQ((int)xv_get(f, FRAME_CLOSED), 1);
}

// Runs in the child process of a death test. The exit with 0 makes wrongly accepted options fail
// the test, which expects status 1.
void init_with(std::vector<std::string> v) {
    Args a(std::move(v));
    xv_init(XV_INIT_ARGC_PTR_ARGV, &a.argc, a.ptrs.data(), NULL);
    exit(0);
}

// Each message is a regular expression searched for in the child's error output, so part of the
// text is enough, and the plus in +5 has to be escaped.
TEST_F(Init, MalformedOptionsEndTheProgramWithStatusOne) {
    struct Bad {
        std::vector<std::string> args;
        const char *message;
    } bad[] = {
        {{"p", "-Wl"}, "-Wl needs 1 value"},
        {{"p", "-Ws", "10"}, "-Ws needs 2 value"},
        {{"p", "-Ws", "10", "abc"}, "bad value \"abc\" for -Ws"},
        {{"p", "-Ws", "0", "10"}, "must be positive"},
        {{"p", "-Wp", "1x", "2"}, "bad value \"1x\" for -Wp"},
        {{"p", "-geometry", "10x"}, "bad geometry \"10x\""},
        {{"p", "-geometry", "+5"}, "bad geometry \"\\+5\""},
        {{"p", "-Wf", "1", "2", "300"}, "0 to 255"},
        {{"p", "-display"}, "-display needs 1 value"},
    };
    for (auto &b : bad) EXPECT_EXIT(init_with(b.args), ::testing::ExitedWithCode(1), b.message) << b.args[1];
}

// A program whose windows have no display to show on (none set, and not
// asked to run headless) says so and ends with status 1, rather than wait
// for good showing nothing; what it does before its main loop needs none.
void main_loop_without_display() {
    // These changes stay in the death test's child process and do not reach the other tests.
    unsetenv("DISPLAY");
    unsetenv("TEZ_XV_HEADLESS");
    static char prog[] = "p";
    char *argv[] = {prog, nullptr};
    int argc = 1;
    xv_init(XV_INIT_ARGC_PTR_ARGV, &argc, argv, NULL);
    Xv_opaque frame = xv_create(XV_NULL, FRAME, FRAME_LABEL, "Panel", NULL);
    // The expected pattern starts with this line, which proves that xv_init and xv_create
    // succeeded and that the failure came later. Should the main loop return, exit(0) gives the
    // wrong status.
    fprintf(stderr, "set up without a display\n");
    xv_main_loop(frame);
    exit(0);
}

TEST_F(Init, AMainLoopWithoutADisplayEndsWithStatusOne) {
    EXPECT_EXIT(main_loop_without_display(), ::testing::ExitedWithCode(1),
                "set up without a display\n.*cannot open display \\(DISPLAY is not set\\)");
}

// A display named by option is tried inside xv_init, since init_with creates no window and starts
// no main loop. An unset display, by contrast, only fails at the main loop.
TEST_F(Init, AnUnreachableDisplayIsAFailure) {
    EXPECT_EXIT(init_with({"p", "-display", "nowhere.invalid:93"}), ::testing::ExitedWithCode(1),
                "cannot open display nowhere.invalid:93");
}

}  // namespace
