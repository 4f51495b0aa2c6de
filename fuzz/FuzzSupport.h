#pragma once

// What the fuzz targets share: a working directory of the process's own for
// the files a reader takes by path, and the splitting of one input into
// several texts.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Corvane::Fuzz {

// A temporary directory made on first use and removed when the process ends
// normally. Targets write their inputs to fixed names inside it, so a run
// leaves nothing behind however many inputs it executes.
class WorkDirectory {
public:
    static std::filesystem::path const& Path()
    {
        static WorkDirectory const directory;
        return directory.m_Path;
    }

    WorkDirectory(WorkDirectory const&) = delete;
    WorkDirectory& operator=(WorkDirectory const&) = delete;

private:
    WorkDirectory()
    {
        std::filesystem::path pattern = std::filesystem::temp_directory_path() / "corvane-fuzz.XXXXXX";
        std::string text = pattern.string();
        if (::mkdtemp(text.data()) == nullptr) {
            std::abort();
        }
        m_Path = text;
    }
    ~WorkDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }

    std::filesystem::path m_Path;
};

inline std::string Text(std::uint8_t const* data, std::size_t size)
{
    return std::string(reinterpret_cast<char const*>(data), size);
}

// Writes content to path, creating the directories on the way.
inline void WriteFile(std::filesystem::path const& path, std::string_view content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The parts of input between the separators; at most maxParts, the last one
// taking the rest.
inline std::vector<std::string_view> Split(std::string_view input, std::string_view separator, std::size_t maxParts)
{
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < maxParts) {
        std::size_t const at = input.find(separator);
        if (at == std::string_view::npos) {
            break;
        }
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + separator.size());
    }
    parts.push_back(input);
    return parts;
}

// Every path below root (links not followed) with what it is and holds.
inline std::map<std::filesystem::path, std::string> Snapshot(std::filesystem::path const& root,
                                                          std::set<std::filesystem::path> const& skip = {})
{
    std::map<std::filesystem::path, std::string> result;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error); !error && it != std::filesystem::recursive_directory_iterator();
         it.increment(error)) {
        std::filesystem::path const path = it->path();
        if (skip.count(path) != 0) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            continue;
        }
        std::string state = std::to_string(status.st_mode) + ":";
        if (S_ISLNK(status.st_mode)) {
            state += std::filesystem::read_symlink(path, error).string();
        } else if (S_ISREG(status.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            state.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        result[path] = state;
    }
    return result;
}

} // namespace Corvane::Fuzz
