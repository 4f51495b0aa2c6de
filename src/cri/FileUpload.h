#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/FileReplacement.h"

namespace Corvane::Cri {

// The file upload of one client connection (used on its reader thread
// only). The bytes go to a temporary file beside the target, which replaces
// the target only when the upload finishes: an upload that is broken off
// (the connection ends, a new upload begins) leaves the target as it was.
class FileUpload {
public:
    // The name from the last "UploadFileInit", unchanged.
    std::string fileName;
    // The count the client announced (lines or chunks).
    int expectedCount = 0;
    // Lines and chunks written since the upload began.
    std::uint64_t receivedCount = 0;
    // Bytes written since the upload began (counted by chunks only).
    std::uint64_t byteCount = 0;
    bool base64 = false;
    // A chunk arrived with an unexpected index.
    bool corrupted = false;

    // Clears the counts and the corruption flag and drops an unfinished file.
    void Begin();
    // Starts writing the file at path; false (nothing written) when its
    // temporary file cannot be created; the reason is then in Status.
    bool Open(std::filesystem::path const& path);
    bool IsOpen() const { return m_Output != nullptr; }
    // Appends bytes to the open file (a failure shows in Finish).
    void Write(std::string_view bytes);
    // Puts the written file in place of the target and closes the upload.
    FileReplace::Result Finish();
    // Drops the unfinished file; the target stays as it was.
    void Abandon();
    // The reason the last Open failed.
    FileReplace::Result const& Status() const { return m_Status; }

private:
    std::unique_ptr<FileReplace::Replacement> m_Output;
    FileReplace::Result m_Status;
};

} // namespace Corvane::Cri
