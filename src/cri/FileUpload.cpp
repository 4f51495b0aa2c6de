/*
 * Carries one upload from Begin through Open and Write to Finish or Abandon; m_Output exists only
 * while a file is open.
 */
#include "cri/FileUpload.h"

namespace Corvane::Cri {

void FileUpload::Begin()
{
    Abandon();
    expectedCount = 0;
    receivedCount = 0;
    byteCount = 0;
    corrupted = false;
}

bool FileUpload::Open(std::filesystem::path const& path)
{
    // Built in a local first, so a failed Open changes m_Status but leaves m_Output alone.
    auto output = std::make_unique<FileReplace::Replacement>(path);
    m_Status = output->Status();
    if (!m_Status || !output->IsOpen()) {
        return false;
    }
    m_Output = std::move(output);
    return true;
}

void FileUpload::Write(std::string_view bytes)
{
    if (m_Output) {
        m_Output->Append(bytes);
    }
}

FileReplace::Result FileUpload::Finish()
{
    if (!m_Output) {
        return m_Status;
    }
    FileReplace::Result result = m_Output->Commit();
    m_Output.reset();
    return result;
}

void FileUpload::Abandon() { m_Output.reset(); }

} // namespace Corvane::Cri
