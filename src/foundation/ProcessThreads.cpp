#include "foundation/ProcessThreads.h"

#include <sys/resource.h>
#include <unistd.h>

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

bool SetThisThreadNice(int nice)
{
    // On Linux the nice value is the thread's own: PRIO_PROCESS with a
    // thread id sets that thread only.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0;
}

} // namespace Corvane::Foundation
