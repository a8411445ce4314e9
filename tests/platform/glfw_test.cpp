/*
 * Tests the window library loader. probe fills a function table from a named shared library and
 * classes it by which entry points that library exports. load applies the same classing to the
 * configured library name and exposes the table through current, and an installed FakeGlfw table
 * takes the library's place. Callbacks wrapped in guarded during pollEvents drop ordinary
 * exceptions, and the first assertion is rethrown once polling ends.
 */
#include "velk/platform/glfw.h"

#include "support/fake_glfw.h"
#include "support/message_of.h"
#include "velk/error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velk::test::messageOf;

namespace glfw = velk::platform::glfw;
using glfw::LoadResult;

// One probe expectation: the library name handed to probe, the level it must report, and the first
// entry point firstMissing must name in the filled table.
struct LibraryCase {
    const char* library;
    LoadResult result;
    const char* firstMissing; // null: complete
};

TEST(WindowLibraryLoader, NamesTheLevelFromTheExportedSymbols) {
    // A missing file gives noLibrary, and a loadable library without glfwInit gives badLibrary. A
    // build lacking glfwSetDropCallback is classed glfw30, and that function is reported as the
    // first gap.
    const LibraryCase cases[] = {
        {"libvelk-no-such-library.so.3", LoadResult::noLibrary, "glfwInit"},
        {"libm.so.6", LoadResult::badLibrary, "glfwInit"},
        {FAKE_GLFW_NOINIT, LoadResult::badLibrary, "glfwInit"},
        {FAKE_GLFW30, LoadResult::glfw30, "glfwSetDropCallback"},
        {FAKE_GLFW31, LoadResult::glfw31, nullptr},
        {FAKE_GLFW32, LoadResult::glfw32, nullptr},
        {"libglfw.so.3", LoadResult::glfw32, nullptr},
    };
    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(c.library);
        glfw::Table table;
        // Comparing the toString texts makes a failing case print level names rather than enum
        // values.
        EXPECT_STREQ(glfw::toString(glfw::probe(c.library, table)), glfw::toString(c.result));
        const char* missing = glfw::firstMissing(table);
        // Streaming missing into the message shows which entry point was found when none was
        // expected.
        if (c.firstMissing == nullptr)
            EXPECT_EQ(missing, nullptr) << missing;
        else
            EXPECT_STREQ(missing, c.firstMissing);
    }
}

TEST(WindowLibraryLoader, MissingEntryPointsFailNamingTheFunction) {
    glfw::Table table;
    // A glfw30 table has no glfwSetDropCallback, so calling the wrapper must raise an AssertError
    // that names the function.
    glfw::probe(FAKE_GLFW30, table);
    EXPECT_EQ(messageOf<velk::AssertError>([&] { table.glfwSetDropCallback(nullptr, nullptr); }),
              "Window library function not loaded: glfwSetDropCallback");
}

TEST(WindowLibraryLoader, LoadsTheConfiguredLibraryOncePerName) {
    // The default name is kept so it can be set back before the final loads.
    const std::string defaultName = glfw::libraryName();
    EXPECT_EQ(defaultName, "libglfw.so.3");
    glfw::setLibraryName(FAKE_GLFW31);
    EXPECT_EQ(glfw::load(), LoadResult::glfw31);
    EXPECT_EQ(glfw::firstMissing(glfw::current()), nullptr);
    glfw::setLibraryName("libvelk-no-such-library.so.3");
    // Switching to a name that cannot be found reports noLibrary rather than the earlier glfw31
    // result.
    EXPECT_EQ(glfw::load(), LoadResult::noLibrary);
    glfw::setLibraryName(defaultName);
    EXPECT_EQ(glfw::load(), LoadResult::glfw32);
    // Loading twice under the same name must give the same level both times.
    EXPECT_EQ(glfw::load(), LoadResult::glfw32);
}

TEST(WindowLibraryLoader, AnInstalledTableStandsInForTheLibrary) {
    // While fake lives, load reports the level it was built with, and current returns its table.
    // Wrapper calls such as glfwSwapInterval therefore end up in its call log.
    velk::test::FakeGlfw fake(LoadResult::glfw31);
    EXPECT_EQ(glfw::load(), LoadResult::glfw31);
    EXPECT_EQ(&glfw::current(), &fake.table());
    glfw::glfwSwapInterval(0);
    EXPECT_EQ(fake.calls.back(), "glfwSwapInterval(0)");
}

// Every guarded body runs, even after earlier ones threw, so ran reaches 4. The plain Exception is
// discarded, and of the two assertions only the first comes out of pollEvents.
TEST(WindowLibraryCallbacks, DiscardOrdinaryErrorsAndRethrowFatalOnesAfterPolling) {
    velk::test::FakeGlfw fake;
    int ran = 0;
    fake.onPoll = [&](velk::test::FakeGlfw&) {
        glfw::guarded([&] {
            ++ran;
            throw velk::Exception("dropped");
        });
        glfw::guarded([&] {
            ++ran;
            velk::raiseAssert("first fatal");
        });
        glfw::guarded([&] {
            ++ran;
            velk::raiseAssert("second fatal");
        });
        glfw::guarded([&] { ++ran; });
    };
    EXPECT_EQ(messageOf<velk::AssertError>([&] { glfw::pollEvents(); }), "first fatal");
    EXPECT_EQ(ran, 4);
    fake.onPoll = nullptr;
    EXPECT_NO_THROW(glfw::pollEvents()); // nothing is kept any more
}

} // namespace
