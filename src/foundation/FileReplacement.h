#pragma once

#include <filesystem>
#include <string_view>

#include "foundation/FileReplace.h"

namespace Corvane::FileReplace {

// A file written in pieces that replaces its target only when committed:
// until then the pieces go to a temporary file beside the target (created as
// Write creates it), and the target keeps its old content or stays absent.
// A replacement that is destroyed or abandoned before its commit removes its
// temporary file. Used from one thread at a time.
class Replacement {
public:
    // Creates the temporary file for path (symbolic links followed); Status
    // tells whether that worked.
    explicit Replacement(std::filesystem::path const& path);
    ~Replacement();
    Replacement(Replacement const&) = delete;
    Replacement& operator=(Replacement const&) = delete;

    // The first failure so far (Step::None while every step worked).
    Result const& Status() const { return m_Status; }
    bool IsOpen() const { return m_Fd != -1; }

    // Appends bytes to the temporary file; false once any step failed.
    bool Append(std::string_view bytes);
    // Flushes the temporary file to the disk and renames it over the target.
    // After a failure the temporary file is gone and the target unchanged.
    Result Commit();
    // Removes the temporary file; the target is left as it was.
    void Abandon();

private:
    Result Fail(Step step, std::error_code error, std::filesystem::path const& where);

    std::filesystem::path m_Target;
    std::filesystem::path m_Temporary;
    int m_Fd = -1;
    Result m_Status;
};

} // namespace Corvane::FileReplace
