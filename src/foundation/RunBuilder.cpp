/*
 * Collects the settings for one child process in m_Options and hands them, with the command, to
 * the free function run(). Each setter overwrites its own option and returns the same object, so
 * calls chain in any order and the last value given wins.
 */
#include "foundation/RunBuilder.h"

#include <utility>

#include "foundation/subprocess.h"

namespace Corvane::subprocess {

RunBuilder::RunBuilder(std::vector<std::string> command)
    : m_Command(std::move(command))
{
}

RunBuilder& RunBuilder::cin(RedirectTarget const& target)
{
    m_Options.cin = target;
    return *this;
}

RunBuilder& RunBuilder::cout(RedirectTarget const& target)
{
    m_Options.cout = target;
    return *this;
}

RunBuilder& RunBuilder::cerr(RedirectTarget const& target)
{
    m_Options.cerr = target;
    return *this;
}

RunBuilder& RunBuilder::cwd(std::string const& directory)
{
    m_Options.cwd = directory;
    return *this;
}

RunBuilder& RunBuilder::timeout(double seconds)
{
    m_Options.timeout = seconds;
    return *this;
}

RunBuilder& RunBuilder::check(bool enabled)
{
    m_Options.check = enabled;
    return *this;
}

RunBuilder& RunBuilder::env(std::map<std::string, std::string> const& variables)
{
    m_Options.env = variables;
    return *this;
}

CompletedProcess RunBuilder::run() const
{
    // Qualified because a bare run would find this member function instead.
    return subprocess::run(m_Command, m_Options);
}

} // namespace Corvane::subprocess
