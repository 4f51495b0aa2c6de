/*
 * Checks that a name is resolved to a path only if it ends up inside a base directory after
 * dot-dot parts and links have been followed. Each test gets a fresh tree on disk from SetUp. One
 * table runs through names and expected outcomes with a fixed base, and the other tests vary the
 * base itself: relative, absent or reached through a link.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/ResolveInside.h"
#include "support/TempDir.h"

using namespace Corvane::Foundation;
using Corvane::Test::TempDir;
namespace fs = std::filesystem;

namespace {

// base/          programs directory
//   a.xml        regular file
//   sub/b.xml
//   empty/       empty directory
//   out-dir  ->  ../outside       directory link leading out
//   out-file ->  ../outside/c.xml file link leading out
//   in-file  ->  sub/b.xml        file link staying inside
//   dangling ->  ../outside/none  link to nothing
// outside/c.xml
class ResolveInsideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directories come first because std::ofstream does not create missing ones.
        fs::create_directories(m_Base / "sub");
        fs::create_directories(m_Base / "empty");
        fs::create_directories(m_Dir / "outside");
        std::ofstream(m_Base / "a.xml") << "a";
        std::ofstream(m_Base / "sub" / "b.xml") << "b";
        std::ofstream(m_Dir / "outside" / "c.xml") << "c";
        // A relative link target counts from the directory holding the link, so from base this
        // leads to the outside directory next to it.
        fs::create_directory_symlink("../outside", m_Base / "out-dir");
        fs::create_symlink("../outside/c.xml", m_Base / "out-file");
        fs::create_symlink("sub/b.xml", m_Base / "in-file");
        fs::create_symlink("../outside/none", m_Base / "dangling");
    }

    // Must stay declared before m_Base, which is built from it: members are initialised in the
    // order of declaration.
    TempDir m_Dir;
    fs::path const m_Base = m_Dir / "base";
};

namespace {

TEST_F(ResolveInsideTest, TableOfNames)
{
    // Results come back with links resolved, and the temporary directory may itself lie behind a
    // link, so expected paths start from the canonical base.
    fs::path const base = fs::canonical(m_Base);
    struct Case {
        std::string name;
        PathKind kind;
        Containment status;
        fs::path path; // relative to the canonical base; checked when Inside
    };
    // Some names appear with both kinds: "empty" is Inside when anything is allowed but
    // NotRegularFile when a file is asked for. An absolute name is Outside even if it points into
    // the base. The name with a zero byte is given its length of 11, since otherwise the string
    // would stop at "a.xml" and count as Inside.
    Case const cases[] = {
        {"a.xml", PathKind::RegularFile, Containment::Inside, "a.xml"},
        {"sub/b.xml", PathKind::RegularFile, Containment::Inside, "sub/b.xml"},
        {"sub/../a.xml", PathKind::RegularFile, Containment::Inside, "a.xml"},
        {"./sub//b.xml", PathKind::RegularFile, Containment::Inside, "sub/b.xml"},
        {"new/file.xml", PathKind::Any, Containment::Inside, "new/file.xml"},
        {"empty", PathKind::Any, Containment::Inside, "empty"},
        // A link that stays inside resolves to its target.
        {"in-file", PathKind::RegularFile, Containment::Inside, "sub/b.xml"},
        {"..", PathKind::Any, Containment::Outside, {}},
        {"../outside/c.xml", PathKind::RegularFile, Containment::Outside, {}},
        {"sub/../../outside/c.xml", PathKind::Any, Containment::Outside, {}},
        // A sibling whose name starts like the base is not inside it.
        {"../base2/x.xml", PathKind::Any, Containment::Outside, {}},
        {"/etc/passwd", PathKind::RegularFile, Containment::Outside, {}},
        {(base / "a.xml").string(), PathKind::RegularFile, Containment::Outside, {}},
        {"out-dir/c.xml", PathKind::RegularFile, Containment::Outside, {}},
        {"out-dir/new.xml", PathKind::Any, Containment::Outside, {}},
        {"out-file", PathKind::RegularFile, Containment::Outside, {}},
        {"dangling", PathKind::Any, Containment::Outside, {}},
        {"dangling/x", PathKind::Any, Containment::Outside, {}},
        // The base itself is not a name inside it.
        {"", PathKind::Any, Containment::Outside, {}},
        {".", PathKind::Any, Containment::Outside, {}},
        {"sub/..", PathKind::Any, Containment::Outside, {}},
        {std::string("a.xml\0/../x", 11), PathKind::Any, Containment::Outside, {}},
        {"empty", PathKind::RegularFile, Containment::NotRegularFile, {}},
        {"sub", PathKind::RegularFile, Containment::NotRegularFile, {}},
        {"missing.xml", PathKind::RegularFile, Containment::Missing, {}},
        {"sub/../missing.xml", PathKind::RegularFile, Containment::Missing, {}},
    };
    for (Case const& c : cases) {
        ResolvedPath const result = ResolveInside(m_Base, c.name, c.kind);
        EXPECT_EQ(result.status, c.status) << '"' << c.name << '"';
        // The conversion to bool is true for Inside alone, so Missing and NotRegularFile also
        // count as failures in a plain if.
        EXPECT_EQ(static_cast<bool>(result), c.status == Containment::Inside) << c.name;
        if (c.status == Containment::Inside) {
            EXPECT_EQ(result.path, base / c.path) << c.name;
        }
        if (c.status == Containment::Outside) {
            // An Outside result carries no path, so a caller that overlooks the status has no
            // outside location to open.
            EXPECT_TRUE(result.path.empty()) << c.name;
        }
    }
}

TEST_F(ResolveInsideTest, RelativeBaseAndTrailingSeparator)
{
    fs::path const previous = fs::current_path();
    // A relative base counts from the working directory, which belongs to the whole process. It is
    // put back before the first check, because a failing ASSERT leaves the test at once.
    fs::current_path(m_Dir.path());
    ResolvedPath const relative = ResolveInside("base/", "sub/b.xml", PathKind::RegularFile);
    ResolvedPath const outside = ResolveInside("base/", "../outside/c.xml");
    fs::current_path(previous);

    ASSERT_TRUE(relative);
    // Although the base was relative, the result is an absolute, canonical path and stays valid
    // after the directory is changed back.
    EXPECT_EQ(relative.path, fs::canonical(m_Base / "sub" / "b.xml"));
    EXPECT_FALSE(outside);
}

TEST_F(ResolveInsideTest, BaseThatDoesNotExistHoldsNothing)
{
    // An absent base is reported as Missing, not as Outside.
    EXPECT_EQ(ResolveInside(m_Base / "none", "a.xml").status, Containment::Missing);
}

// The base given through a link is the directory the link leads to.
TEST_F(ResolveInsideTest, BaseBehindALink)
{
    // The link sits beside base, not in it, so only the base argument passes through it.
    fs::create_directory_symlink("base", m_Dir / "base-link");
    ResolvedPath const result = ResolveInside(m_Dir / "base-link", "a.xml", PathKind::RegularFile);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.path, fs::canonical(m_Base / "a.xml"));
    // Following the base's own link does not loosen the limit: a name leading out of the target
    // directory is still refused.
    EXPECT_FALSE(ResolveInside(m_Dir / "base-link", "../outside/c.xml"));
}

} // namespace

} // namespace
