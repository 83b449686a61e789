// The build installed into a temporary folder as a package would lay it out, and each
// installed file checked by the tool that desktops and Debian use to read it.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "support/lacking.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vastrel::test {
namespace {

namespace fs = std::filesystem;

// Used both for the list of expected files and for the check of the pictures, so a new size has to
// be added only here.
const std::vector<int> icon_sizes = {16, 22, 24, 32, 48, 64, 128, 256};

// Installs once for the whole suite and lets the tests read the result. The folder and the outcome
// of the install are static for that reason, so a test must not change the installed files.
class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        destdir_ = std::make_unique<TempDir>("vastrel-install");
        // DESTDIR is put in front of the prefix, so the files land in the temporary folder under
        // usr while the install still believes in /usr. No root rights are needed.
        installed_ = run({VASTREL_CMAKE, "--install", VASTREL_BUILD_DIR, "--prefix", "/usr"},
                         {{"DESTDIR", destdir_->path().string()}});
    }
    static void TearDownTestSuite() { destdir_.reset(); }

    // The install runs before any test, so its failure is reported here: each test then stops
    // before its body and shows the output of the install.
    void SetUp() override { ASSERT_EQ(installed_.status, 0) << installed_.out << installed_.err; }

    static fs::path usr() { return destdir_->path() / "usr"; }

    static void require(const std::string& program)
    {
        if (!have_program(program)) {
            GTEST_SKIP() << lacking(program);
        }
    }

    static inline std::unique_ptr<TempDir> destdir_;
    static inline Finished installed_;
};

TEST_F(InstallTest, InstallsExactlyTheProgramAndItsDesktopFiles)
{
    std::set<std::string> expected = {
        "usr/bin/vastrel",
        "usr/share/applications/vastrel.desktop",
        "usr/share/metainfo/io.github.vastrel.vastrel.metainfo.xml",
        "usr/share/icons/hicolor/scalable/apps/vastrel.svg",
        "usr/share/man/man1/vastrel.1.gz",
        "usr/share/doc/vastrel/changelog.gz",
        "usr/share/doc/vastrel/copyright",
    };
    // Size 16, for example, adds usr/share/icons/hicolor/16x16/apps/vastrel.png.
    for (const int size : icon_sizes) {
        expected.insert("usr/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                        "/apps/vastrel.png");
    }
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(destdir_->path())) {
        if (!entry.is_directory()) {
            found.insert(fs::relative(entry.path(), destdir_->path()).string());
        }
    }
    // Comparing whole sets fails on a file too many as well as on a missing one.
    EXPECT_EQ(found, expected);

    const auto permissions = fs::status(usr() / "bin/vastrel").permissions();
    EXPECT_NE(permissions & fs::perms::others_exec, fs::perms::none);
}

TEST_F(InstallTest, InstalledProgramRuns)
{
    const auto installed = run({(usr() / "bin/vastrel").string(), "--version"});
    // The program in the build folder serves as the measure, so no version has to be written here.
    const auto built = run({VASTREL_BINARY, "--version"});
    EXPECT_EQ(installed.status, 0);
    EXPECT_EQ(installed.out, built.out);
}

TEST_F(InstallTest, DesktopEntryValidates)
{
    require("desktop-file-validate");
    const auto checked = run({"desktop-file-validate", (usr() / "share/applications/vastrel.desktop").string()});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    // The validator can print remarks and still end with 0, so its output has to be empty too.
    EXPECT_EQ(checked.out + checked.err, "");
}

TEST_F(InstallTest, MetainfoValidatesAndFindsItsDesktopEntry)
{
    require("appstreamcli");
    const auto file = usr() / "share/metainfo/io.github.vastrel.vastrel.metainfo.xml";
    // Without the network the result does not depend on whether linked pages can be reached. The
    // pedantic mode reports the slightest remarks as well.
    const auto checked = run({"appstreamcli", "validate", "--no-net", "--pedantic", file.string()});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    // The tree check also reads the desktop entry the metainfo launches.
    const auto tree = run({"appstreamcli", "validate-tree", "--no-net", destdir_->path().string()});
    EXPECT_EQ(tree.status, 0) << tree.out << tree.err;

    // Software centres show the newest release: it must be the version being built.
    const std::string text = read_file(file);
    // The blank after the name keeps the enclosing <releases> element from being found instead.
    const auto first_release = text.find("<release ");
    ASSERT_NE(first_release, std::string::npos);
    // The macro must be a string literal, as it is joined to its neighbours. The closing quote
    // keeps a version 1.2 from matching 1.20.
    EXPECT_TRUE(text.substr(first_release).starts_with("<release version=\"" VASTREL_PROJECT_VERSION "\""))
        << text.substr(first_release, 60);
}

TEST_F(InstallTest, ManualPageRendersWithoutWarnings)
{
    require("man");
    const auto page = usr() / "share/man/man1/vastrel.1.gz";
    // With -l the argument is read as a file and not looked up as a page name. A fixed width keeps
    // the line breaks the same on each terminal, and warnings go to the error output, which must
    // stay empty.
    const auto rendered = run({"man", "--warnings", "-l", page.string()}, {{"MANWIDTH", "80"}});
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(rendered.err, "");
    for (const char* section : {"NAME", "SYNOPSIS", "MODES", "FILES", "SIGNALS", "EXIT STATUS"}) {
        EXPECT_NE(rendered.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }
    EXPECT_NE(rendered.out.find("~/.config/vastrel/config.toml"), std::string::npos);
    EXPECT_NE(rendered.out.find("~/.config/vastrel/vastrel.log"), std::string::npos);
}

TEST_F(InstallTest, IconsAreTheRedDiscAtTheirSize)
{
    for (const int size : icon_sizes) {
        const auto name = std::to_string(size) + "x" + std::to_string(size);
        const QImage icon((usr() / "share/icons/hicolor" / name / "apps/vastrel.png").c_str());
        ASSERT_FALSE(icon.isNull()) << name;
        EXPECT_EQ(icon.width(), size);
        EXPECT_EQ(icon.height(), size);
        // For size 16 the points are (8, 8) in the disc, the corner (0, 0), and (15, 8) in the
        // middle of the right edge. The last one must be clear too, so the disc keeps off that
        // edge.
        EXPECT_EQ(icon.pixelColor(size / 2, size / 2), QColor(224, 40, 40, 255)) << name;
        EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0) << name;
        EXPECT_EQ(icon.pixelColor(size - 1, size / 2).alpha(), 0) << name;
    }
}

}  // namespace
}  // namespace vastrel::test
