#include "foundation/FileReplace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace Corvane::FileReplace {

namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

} // namespace

std::filesystem::path TemporaryPath(std::filesystem::path const& path)
{
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    return temporary;
}

Result Write(std::filesystem::path const& path, std::string_view text)
{
    std::filesystem::path const temporary = TemporaryPath(path);
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        return {Step::Open, LastError()};
    }
    // The first failing step's reason; the file is closed in any case.
    std::error_code error;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0 ||
        ::fsync(::fileno(file)) != 0) {
        error = LastError();
    }
    if (std::fclose(file) != 0 && !error) {
        error = LastError();
    }
    std::error_code ignored;
    if (error) {
        std::filesystem::remove(temporary, ignored);
        return {Step::Write, error};
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, ignored);
        return {Step::Rename, error};
    }
    return {};
}

} // namespace Corvane::FileReplace
