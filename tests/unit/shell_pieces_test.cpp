// Small rules of the shell: stored coordinates as pixels, the one-instance lock, and where the pages' extension
// is found.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "shell/drawn_shape.hpp"
#include "shell/instance_lock.hpp"
#include "shell/page_extension.hpp"
#include "shell/window.hpp"
#include "support/temp_home.hpp"

namespace {
namespace lock = shell::instance_lock;

// A signal handler is connected only with the instance and the data it declares; anything else does not build.
struct Owner {};
using OnEvent = gboolean (*)(GtkWidget*, GdkEvent*, Owner*);
// The constraint only asks whether the call would compile. A mismatch inside it makes the concept
// false instead of stopping the build, so the assertions below can test refusals.
template <typename Instance, typename Data>
concept Connectable = requires(Instance* instance, OnEvent handler, Data* data) {
    glib::connect(instance, "event", handler, data);
};
static_assert(Connectable<GtkWidget, Owner>);
static_assert(!Connectable<GtkWidget, int>, "another data type");
static_assert(!Connectable<GtkWindow, Owner>, "another instance type");
// These ask the underlying concept directly, since a missing data argument or a handler that is no
// function cannot be expressed through `Connectable`, which fixes the handler type.
static_assert(!glib::SignalHandler<OnEvent, GtkWidget, void>, "data declared, none given");
static_assert(!glib::SignalHandler<void (*)(Owner*), GtkWidget, Owner>, "no instance parameter");
static_assert(!glib::SignalHandler<Owner, GtkWidget, Owner>, "not a function");

TEST(ShellPiecesTest, CoordinatesAreCutTowardsZeroAndClamped) {
    // Converting a double outside the int range is undefined in C++, so the range has to be
    // settled before the cast. 5e12 ends at INT_MAX, 2147483647.9 reaches the same value by losing
    // its fraction, and NaN, which has no order, becomes 0.
    const std::vector<std::pair<double, int>> cases = {
        {0.0, 0},         {-0.0, 0}, {10.9, 10},          {-10.9, -10},         {5e12, INT_MAX},
        {-5e12, INT_MIN}, {NAN, 0},  {INFINITY, INT_MAX}, {-INFINITY, INT_MIN}, {2147483647.9, INT_MAX},
    };
    for (const auto& [value, pixels] : cases) {
        EXPECT_EQ(shell::to_pixels(value), pixels) << value;
    }
}

TEST(ShellPiecesTest, ADrawnShapeHoldsThePixelsWhoseCentresLieInItsRoundedRectangles) {
    using platform::Frame;
    // A rectangle is x, y, width, height and corner radius; an expected row block is x, y, width,
    // height in whole pixels.
    struct Case {
        const char* what;
        std::vector<platform::DrawnRect> rects;
        std::vector<Frame> rows;
    };
    // In the mini bar the radius 100 becomes 4. Row 12 has its centre 3.5 above the corner's
    // centre, so the arc starts at 10 - sqrt(16 - 12.25), about 8.06, and pixel 8 with centre 8.5
    // is the first inside. Rows of equal extent are merged, as with 14 to 17. The square case
    // shows that a centre on the left or top edge counts and one on the right edge, 3.5, does not.
    const Case cases[] = {
        {"the mini bar, its radius clamped to half its height",
         {{6, 12, 44, 8, 100}},
         {{8, 12, 40, 1}, {7, 13, 42, 1}, {6, 14, 44, 4}, {7, 18, 42, 1}, {8, 19, 40, 1}}},
        {"a square corner between pixels", {{0.5, 0.5, 3, 2, 0}}, {{0, 0, 3, 2}}},
        {"nothing drawn", {{4, 4, 0, 10, 0}, {4, 4, 10, 0, 0}}, {}},
        {"the pill and the toast, each its own rows",
         {{0, 0, 4, 2, 0}, {1, 10, 2, 1, 0}},
         {{0, 0, 4, 2}, {1, 10, 2, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell::drawn_rows(c.rects), c.rows) << c.what;
    }
}

TEST(ShellPiecesTest, ASecondHolderOfTheLockIsTurnedAway) {
    test_support::TempHome home;
    const auto path = home.path() / "run" / "com.dorvane.quillorbant.lock";
    // Kept in a named value so that the first result still exists while the second call runs.
    const auto first = lock::acquire(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->outcome, lock::Outcome::Acquired);
    // flock belongs to the open file, so a second open in this very process meets the lock like a second start.
    const auto second = lock::acquire(path);
    // Being turned away is a successful result with its own outcome, not an error.
    ASSERT_TRUE(second);
    EXPECT_EQ(second->outcome, lock::Outcome::HeldElsewhere);
}

TEST(ShellPiecesTest, TheDataDirectoryAlwaysHasALockAndTheRuntimeDirectoryOneMore) {
    test_support::TempHome home;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because a later setenv may invalidate the pointer getenv returned; `saved` itself is
    // used afterwards only as a was-it-set flag.
    const std::string previous = saved ? saved : "";
    const tl::expected<std::filesystem::path, std::string> data = home.path() / "data";
    const tl::expected<std::filesystem::path, std::string> none = tl::unexpected(std::string("unknown path"));
    using Paths = std::vector<std::filesystem::path>;
    const auto in_data = home.path() / "data" / "instance.lock";

    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    EXPECT_EQ(lock::lock_paths("com.dorvane.quillorbant", data),
              (Paths{in_data, home.path() / "com.dorvane.quillorbant.lock"}));
    EXPECT_EQ(lock::lock_paths("com.dorvane.quillorbant", none), Paths{home.path() / "com.dorvane.quillorbant.lock"});
    // A relative runtime directory is ignored just like an unset one, leaving the lock in the data
    // directory.
    setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    EXPECT_EQ(lock::lock_paths("com.dorvane.quillorbant", data), Paths{in_data});
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(lock::lock_paths("com.dorvane.quillorbant", data), Paths{in_data});
    EXPECT_EQ(lock::lock_paths("com.dorvane.quillorbant", none), Paths{});

    // If the variable was unset at the start, the unsetenv above has already restored that state.
    if (saved) {
        setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    }
}

TEST(ShellPiecesTest, ThePageExtensionIsFoundBesideTheProgramOrItsAbsenceIsNamed) {
    test_support::TempHome home;
    const auto program = home.path() / "prefix" / "bin" / "quillorbant";
    // Normalising works on the text of the path alone, so the expected directory can be computed
    // before it exists.
    const auto dir = (program.parent_path() / shell::page_extension_from_bin).lexically_normal();

    const auto missing = shell::page_extension_dir(program);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              std::string("the page extension ") + shell::page_extension_file + " is missing from " + dir.string());

    std::filesystem::create_directories(dir);
    // Creates an empty file: being there is enough for the lookup, whatever the content. The
    // temporary stream closes at the end of this statement.
    std::ofstream(dir / shell::page_extension_file).flush();
    const auto found = shell::page_extension_dir(program);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, dir);
    EXPECT_TRUE(found->string().rfind((home.path() / "prefix").string(), 0) == 0) << *found; // under the prefix
}

} // namespace
