#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace Corvane::Test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        m_Path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_Path, ec);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_Path; }
    std::filesystem::path operator/(std::filesystem::path const& p) const { return m_Path / p; }

private:
    std::filesystem::path m_Path;
};

} // namespace Corvane::Test
