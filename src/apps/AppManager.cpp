#include "apps/AppManager.h"

#include "programs/ProgramMemory.h"

namespace Corvane::Apps {

AppManager& AppManager::Instance()
{
    static AppManager manager;
    return manager;
}

std::shared_ptr<App> AppManager::GetApp(std::string const& name) const
{
    std::lock_guard lock(m_Mutex);
    auto const found = m_Apps.find(name);
    return found == m_Apps.end() ? nullptr : found->second;
}

void AppManager::InstallApp(std::shared_ptr<App> app)
{
    std::lock_guard lock(m_Mutex);
    std::string const name = app->Name();
    m_Apps[name] = std::move(app);
}

void AppManager::UninstallApp(std::string const& name)
{
    std::lock_guard lock(m_Mutex);
    auto const found = m_Apps.find(name);
    if (found != m_Apps.end()) {
        m_Apps.erase(found);
    }
}

void AppManager::QueueProgramVariable(Programs::MemoryPosition variable, Programs::StoreContentType content)
{
    std::lock_guard lock(m_Mutex);
    m_Variables.emplace_back(std::move(variable), content);
}

void AppManager::UpdateProgramMemory(Programs::ProgramMemory& memory)
{
    std::vector<std::pair<Programs::MemoryPosition, Programs::StoreContentType>> variables;
    {
        std::lock_guard lock(m_Mutex);
        variables.swap(m_Variables);
    }
    for (auto const& [variable, content] : variables) {
        memory.SetVariable(variable, content);
    }
}

} // namespace Corvane::Apps
