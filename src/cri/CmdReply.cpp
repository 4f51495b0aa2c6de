/*
 * Formats the reply line for a request id: a held result gives CMDACK, or CMDERROR with its
 * reason; no result gives nothing.
 */
#include "cri/CmdReply.h"

namespace Corvane::Cri {

std::optional<std::string> CmdReply::Line(int requestId) const
{
    if (!m_Result) {
        return std::nullopt;
    }
    std::string const id = std::to_string(requestId);
    if (m_Result->Succeeded()) {
        return "CMDACK " + id;
    }
    std::string line = "CMDERROR " + id;
    line.push_back(' ');
    line.append(m_Result->reason());
    return line;
}

} // namespace Corvane::Cri
