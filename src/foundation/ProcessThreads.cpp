#include "foundation/ProcessThreads.h"

#include <fstream>
#include <string>

namespace Corvane::Foundation {

std::vector<std::filesystem::path> ThreadsNamed(std::string_view name)
{
    std::vector<std::filesystem::path> tasks;
    std::error_code error;
    std::filesystem::directory_iterator task("/proc/self/task", error);
    for (; !error && task != std::filesystem::directory_iterator(); task.increment(error)) {
        std::ifstream comm(task->path() / "comm");
        std::string taskName;
        if (std::getline(comm, taskName) && taskName == name) {
            tasks.push_back(task->path());
        }
    }
    return tasks;
}

} // namespace Corvane::Foundation
