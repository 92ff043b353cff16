// The component mechanism over shared libraries: starting once, opening and resolving, and the
// places libraries are looked for (never relative to the current directory).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "containers/fake_unmo3.hpp"
#include "support/ComponentLoader.h"

using namespace Quarvel;
using quarvel_test::FakeUnmo3;
using quarvel_test::ScopedLibraryDirectories;

namespace {

// A component over the stand-in library, with the protected operations opened up for the test.
class TestComponent : public ComponentLibrary {
 public:
  // The 42 passed to the base is the number KindCode() has to give back in the first test. The
  // path is kept for Start(), so constructing the component opens nothing.
  explicit TestComponent(LibraryPath path) : ComponentLibrary(42), path_(std::move(path)) {}
  int starts = 0;
  using ComponentLibrary::OpenLibrary;
  using ComponentLibrary::ResolveSymbol;

 protected:
  // The result of OpenLibrary is dropped on purpose of the flow here: if the library does not
  // open, nothing stands under "decoder", ResolveSymbol returns false, and that becomes the answer
  // of Start(). The counter goes up before anything can fail, so failed starts are counted too.
  bool Start() override {
    starts++;
    OpenLibrary("decoder", path_);
    int (*calls)() = nullptr;
    return ResolveSymbol(calls, "decoder", "fake_unmo3_decode_calls");
  }

 private:
  LibraryPath path_;
};

const std::string kFile = LibraryPath::PlatformFileName("unmo3");

class Components : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the tests of this fixture can
    // rely on dir_ naming a directory that holds the library.
    dir_ = quarvel_test::fake_unmo3_directory(FakeUnmo3::WithVersion);
    if (dir_.empty()) GTEST_SKIP() << "no C compiler to build the stand-in library";
  }
  std::filesystem::path dir_;
};

}  // namespace

TEST(LibraryPaths, PlatformFileName) { EXPECT_EQ(LibraryPath::PlatformFileName("unmo3"), "libunmo3.so"); }

TEST_F(Components, StartRunsOnceAndDecidesUsability) {
  // The first list holds the application directories, the second the system ones.
  ScopedLibraryDirectories dirs({{dir_.string()}, {}});
  TestComponent component({LibraryPath::ApplicationDirectory, kFile});
  EXPECT_EQ(component.KindCode(), 42);
  EXPECT_FALSE(component.StartAttempted());
  EXPECT_FALSE(component.Usable());
  EXPECT_TRUE(component.EnsureStarted());
  // The second call must answer from the first attempt; if it ran Start() again, the counter below
  // would read 2.
  EXPECT_TRUE(component.EnsureStarted());
  EXPECT_EQ(component.starts, 1);
  EXPECT_TRUE(component.StartAttempted());
  EXPECT_TRUE(component.Usable());
  EXPECT_TRUE(component.VersionLabel().empty());

  // The library stays under its name; opening it again reuses it.
  const auto handle = component.FindLibrary("decoder");
  ASSERT_TRUE(handle);
  // This path does not exist, so success can come only from the entry already held under
  // "decoder". The unchanged handle on the next line confirms that the new path was not used.
  EXPECT_TRUE(component.OpenLibrary("decoder", {LibraryPath::FullPath, "/nonexistent/libx.so"}));
  EXPECT_EQ(component.FindLibrary("decoder"), handle);
  EXPECT_FALSE(component.FindLibrary("other"));

  // The pointer starts out non-null, so finding it null afterwards proves that a failed lookup
  // clears it instead of leaving the old value to be called.
  void (*missing)() = reinterpret_cast<void (*)()>(1);
  EXPECT_FALSE(component.ResolveSymbol(missing, "decoder", "no_such_symbol"));
  EXPECT_EQ(missing, nullptr);
  // UNMO3_Free is exported by this variant, so it is the unknown library name that makes the
  // lookup fail.
  EXPECT_FALSE(component.ResolveSymbol(missing, "other", "UNMO3_Free"));
}

TEST_F(Components, MissingLibraryLeavesTheComponentUnusable) {
  // The library was built, but the search list leads elsewhere. The start fails and still counts
  // as attempted.
  ScopedLibraryDirectories dirs({{"/nonexistent"}, {}});
  TestComponent component({LibraryPath::ApplicationDirectory, kFile});
  EXPECT_FALSE(component.EnsureStarted());
  EXPECT_TRUE(component.StartAttempted());
  EXPECT_FALSE(component.Usable());
  EXPECT_FALSE(component.OpenLibrary("x", {LibraryPath::System, kFile}));
  EXPECT_FALSE(component.FindLibrary("x"));
}

TEST_F(Components, WhereLibrariesAreLookedFor) {
  const std::filesystem::path absolute = dir_ / "libunmo3.so";
  // A relative path to the library from the current directory.
  const std::filesystem::path relativeDir = std::filesystem::relative(dir_);
  // If this path came out absolute, the relative cases below would test nothing.
  ASSERT_FALSE(relativeDir.is_absolute());

  // The cases expected to fail still name a place where the library really is, so a false result
  // comes from the lookup rule and not from an absent file. For "system only" the library lies in
  // the application list, which that kind must not consult.
  const struct {
    const char* name;
    LibrarySearchDirectories dirs;
    LibraryPath path;
    bool loads;
  } cases[] = {
      {"application directory", {{dir_.string()}, {}}, {LibraryPath::ApplicationDirectory, kFile}, true},
      {"system directories after the application's", {{"/nonexistent"}, {dir_.string()}},
       {LibraryPath::ApplicationDirectory, kFile}, true},
      {"default search", {{dir_.string()}, {}}, {LibraryPath::Default, kFile}, true},
      {"system only", {{dir_.string()}, {}}, {LibraryPath::System, kFile}, false},
      {"system directory", {{}, {dir_.string()}}, {LibraryPath::System, kFile}, true},
      {"full path", {{}, {}}, {LibraryPath::FullPath, absolute.string()}, true},
      {"relative full path", {{}, {}}, {LibraryPath::FullPath, (relativeDir / "libunmo3.so").string()}, false},
      {"relative search directory", {{relativeDir.string()}, {relativeDir.string()}},
       {LibraryPath::ApplicationDirectory, kFile}, false},
      {"file name with a directory", {{dir_.parent_path().string()}, {}},
       {LibraryPath::ApplicationDirectory, dir_.filename().string() + "/" + kFile}, false},
      {"unknown kind", {{dir_.string()}, {dir_.string()}}, {LibraryPath::Kind(7), kFile}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLibraryDirectories dirs(c.dirs);
    EXPECT_EQ(LibraryHandle(c.path).IsLoaded(), c.loads);
  }
}

TEST_F(Components, CurrentDirectoryIsNeverSearched) {
  // Even with the library right in the current directory and empty search lists.
  const auto previous = std::filesystem::current_path();
  // The working directory belongs to the whole process and must be put back for later tests. The
  // checks below are EXPECTs, so a failed one still reaches the restoring line.
  std::filesystem::current_path(dir_);
  {
    // Joined with a file name, "" gives a bare name and "." a path from the current directory;
    // both would find the library here if they were let through.
    ScopedLibraryDirectories dirs({{""}, {"."}});
    EXPECT_FALSE(LibraryHandle({LibraryPath::Default, kFile}).IsLoaded());
    EXPECT_FALSE(LibraryHandle({LibraryPath::FullPath, kFile}).IsLoaded());
    EXPECT_FALSE(LibraryHandle({LibraryPath::FullPath, "./" + kFile}).IsLoaded());
  }
  std::filesystem::current_path(previous);
}

TEST(LibraryHandles, NothingLoadedAnswersNull) {
  const LibraryHandle none({LibraryPath::FullPath, "/nonexistent/libnothing.so"});
  EXPECT_FALSE(none.IsLoaded());
  EXPECT_EQ(none.GetSymbol("anything"), nullptr);
}

TEST(LibraryHandles, DefaultDirectoriesAreAbsolute) {
  const LibrarySearchDirectories dirs = GetLibrarySearchDirectories();
  ASSERT_FALSE(dirs.application.empty());
  ASSERT_FALSE(dirs.system.empty());
  for (const auto& d : dirs.application) EXPECT_EQ(d.front(), '/') << d;
  for (const auto& d : dirs.system) EXPECT_EQ(d.front(), '/') << d;
  // The application's directory is the one the program runs from.
  char exe[4096];
  // readlink writes no terminating zero, so the string below is built from the returned length n.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(dirs.application[0], std::filesystem::path(std::string(exe, size_t(n))).parent_path().string());
}
