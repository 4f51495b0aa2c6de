// App packages: the input describes a zip archive (entries with hostile
// names, links and sizes), written here as stored entries and installed
// through AppManager::InstallApp (unzip and all) into a data tree of its own,
// which is also the working directory.
//
// Input: one byte of flags (bit 0: update an installed app), then entries,
// each a kind byte (0 file, 1 folder, 2 link; bit 7: mode 0), a name length
// byte, the name, a content length byte and the content (a link's target).
//
// Checked: nothing next to the data tree is created or changed (a folder
// beside it with a file that links may aim at stands for the rest of the
// disk), and a refused package leaves the installed apps as they were.

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "FuzzSupport.h"
#include "apps/AppManager.h"

using namespace Corvane;
namespace fs = std::filesystem;

// Installing ends with sync(), which flushes every file system of the
// machine: on a busy machine that alone can outlast the fuzzer's per-input
// time-out. What reaches the storage is not under test here, so this binary
// replaces the call with one that does nothing.
extern "C" void sync() noexcept {}

namespace {

constexpr std::size_t MAX_ENTRIES = 16;
constexpr char const* KEPT_DESCRIPTION = R"(<App name="Kept"><executable path="run"/></App>)";

[[noreturn]] void Fail(char const* what, fs::path const& path = {})
{
    std::fprintf(stderr, "AppPackagesFuzz: %s %s\n", what, path.string().c_str());
    std::abort();
}

// A little-endian zip archive of stored entries.
class ZipWriter {
public:
    void Add(std::string const& name, std::string_view content, std::uint32_t mode)
    {
        std::uint32_t const crc =
            static_cast<std::uint32_t>(::crc32(0L, reinterpret_cast<Bytef const*>(content.data()),
                                               static_cast<uInt>(content.size())));
        std::uint32_t const offset = static_cast<std::uint32_t>(m_Data.size());
        // Local file header.
        Put32(m_Data, 0x04034b50);
        Put16(m_Data, 10); // version needed
        Put16(m_Data, 0);  // flags
        Put16(m_Data, 0);  // stored
        Put16(m_Data, 0);  // time
        Put16(m_Data, 0x21); // date: 1980-01-01
        Put32(m_Data, crc);
        Put32(m_Data, static_cast<std::uint32_t>(content.size()));
        Put32(m_Data, static_cast<std::uint32_t>(content.size()));
        Put16(m_Data, static_cast<std::uint16_t>(name.size()));
        Put16(m_Data, 0);
        m_Data += name;
        m_Data += content;
        // Central directory entry, made by Unix so the mode (and links) count.
        Put32(m_Central, 0x02014b50);
        Put16(m_Central, 0x031E);
        Put16(m_Central, 10);
        Put16(m_Central, 0);
        Put16(m_Central, 0);
        Put16(m_Central, 0);
        Put16(m_Central, 0x21);
        Put32(m_Central, crc);
        Put32(m_Central, static_cast<std::uint32_t>(content.size()));
        Put32(m_Central, static_cast<std::uint32_t>(content.size()));
        Put16(m_Central, static_cast<std::uint16_t>(name.size()));
        Put16(m_Central, 0); // extra
        Put16(m_Central, 0); // comment
        Put16(m_Central, 0); // disk
        Put16(m_Central, 0); // internal attributes
        Put32(m_Central, mode << 16);
        Put32(m_Central, offset);
        m_Central += name;
        ++m_Count;
    }

    std::string Finish() const
    {
        std::string archive = m_Data + m_Central;
        Put32(archive, 0x06054b50);
        Put16(archive, 0);
        Put16(archive, 0);
        Put16(archive, m_Count);
        Put16(archive, m_Count);
        Put32(archive, static_cast<std::uint32_t>(m_Central.size()));
        Put32(archive, static_cast<std::uint32_t>(m_Data.size()));
        Put16(archive, 0);
        return archive;
    }

private:
    static void Put16(std::string& out, std::uint16_t value)
    {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>(value >> 8);
    }
    static void Put32(std::string& out, std::uint32_t value)
    {
        Put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
        Put16(out, static_cast<std::uint16_t>(value >> 16));
    }

    std::string m_Data;
    std::string m_Central;
    std::uint16_t m_Count = 0;
};

std::set<std::string> LoadedApps(Apps::AppManager const& apps)
{
    std::set<std::string> names;
    apps.ForEachApp([&names](std::shared_ptr<Apps::App> const& app) { names.insert(app->Name()); });
    return names;
}

struct Fixture {
    Fixture()
        : base(Fuzz::WorkDirectory::Path()),
          tree(base / "tree"),
          data(tree / "Data"),
          outside(base / "outside"),
          apps((fs::create_directories(data / "Apps"), data / "Apps"))
    {
        Fuzz::WriteFile(outside / "secret", "kept");
        fs::create_directories(outside / "empty");
        // The app manager and unzip may use the working directory.
        if (::chdir(tree.c_str()) != 0) {
            Fail("cannot enter", tree);
        }
        Reset();
    }

    // The data tree with one installed app, "Kept".
    void Reset()
    {
        for (std::string const& name : LoadedApps(apps)) {
            apps.UnloadApp(name);
        }
        std::error_code ignored;
        for (auto const& entry : fs::directory_iterator(data, ignored)) {
            fs::remove_all(entry.path(), ignored);
        }
        Fuzz::WriteFile(data / "Apps/kept/cvapp.xml", KEPT_DESCRIPTION);
        Fuzz::WriteFile(data / "Apps/kept/run", "#!/bin/sh\n");
        if (!apps.LoadApp(data / "Apps/kept")) {
            Fail("cannot load the installed app");
        }
    }

    fs::path base;
    fs::path tree;
    fs::path data;
    fs::path outside;
    Apps::AppManager apps;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* bytes, std::size_t size)
{
    static Fixture fixture;
    if (size == 0) {
        return 0;
    }
    bool const update = (bytes[0] & 1U) != 0;
    std::size_t at = 1;
    auto const take = [&](std::size_t count) {
        count = std::min(count, size - at);
        std::string text(reinterpret_cast<char const*>(bytes + at), count);
        at += count;
        return text;
    };
    ZipWriter zip;
    for (std::size_t n = 0; n < MAX_ENTRIES && at + 2 <= size; ++n) {
        std::uint8_t const kind = bytes[at++];
        std::string name = take(bytes[at++]);
        std::string const content = at < size ? take(bytes[at++]) : std::string();
        std::uint32_t mode = 0;
        switch (kind & 3U) {
        case 1:
            mode = S_IFDIR | 0755;
            if (name.empty() || name.back() != '/') {
                name += '/';
            }
            break;
        case 2:
            mode = S_IFLNK | 0777;
            break;
        default:
            mode = S_IFREG | 0644;
            break;
        }
        if ((kind & 0x80U) != 0) {
            mode &= static_cast<std::uint32_t>(S_IFMT);
        }
        zip.Add(name, (kind & 3U) == 1 ? std::string_view() : std::string_view(content), mode);
    }
    Fuzz::WriteFile(fixture.data / "package.zip", zip.Finish());

    std::map<fs::path, std::string> const outsideBefore = Fuzz::Snapshot(fixture.base, {fixture.tree});
    std::map<fs::path, std::string> const appsBefore =
        Fuzz::Snapshot(fixture.data / "Apps", {fixture.data / "Apps" / "Temp"});
    std::set<std::string> const loadedBefore = LoadedApps(fixture.apps);
    bool refused = false;
    std::string reason;
    try {
        fixture.apps.InstallApp(fs::path("package.zip"), update);
    } catch (std::exception const& e) {
        refused = true;
        reason = e.what();
    }
    if (Fuzz::Snapshot(fixture.base, {fixture.tree}) != outsideBefore) {
        Fail("a package changed files outside the data tree");
    }
    if (refused) {
        if (Fuzz::Snapshot(fixture.data / "Apps", {fixture.data / "Apps" / "Temp"}) != appsBefore) {
            Fail("a refused package changed the installed apps:", reason);
        }
        if (LoadedApps(fixture.apps) != loadedBefore) {
            Fail("a refused package changed the loaded apps:", reason);
        }
    }
    fixture.Reset();
    return 0;
}
