/*
 * Wraps a pthread mutex that uses priority inheritance. The constructor prepares the attributes
 * and creates the mutex from them. Check turns the error numbers that pthread calls return into
 * std::system_error for the constructor, lock and try_lock.
 */
#include "foundation/PriorityInheritanceMutex.h"

#include <cerrno>
#include <system_error>

namespace Corvane::Foundation {

namespace {

void Check(int result, char const* what)
{
    if (result != 0) {
        throw std::system_error(result, std::generic_category(), what);
    }
}

} // namespace

PriorityInheritanceMutex::PriorityInheritanceMutex(Kind kind)
{
    pthread_mutexattr_t attributes;
    Check(pthread_mutexattr_init(&attributes), "pthread_mutexattr_init");
    int result = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    if (result == 0 && kind == Kind::Recursive) {
        result = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    }
    if (result == 0) {
        result = pthread_mutex_init(&m_Mutex, &attributes);
    }
    // Destroyed before result is checked, so a throw cannot leak the attributes; a failed earlier
    // step skips the later ones and keeps its code.
    pthread_mutexattr_destroy(&attributes);
    Check(result, "priority-inheriting mutex");
}

PriorityInheritanceMutex::~PriorityInheritanceMutex() { pthread_mutex_destroy(&m_Mutex); }

void PriorityInheritanceMutex::lock() { Check(pthread_mutex_lock(&m_Mutex), "pthread_mutex_lock"); }

bool PriorityInheritanceMutex::try_lock()
{
    int const result = pthread_mutex_trylock(&m_Mutex);
    // EBUSY means the lock is taken, an ordinary outcome rather than an error.
    if (result == EBUSY) {
        return false;
    }
    Check(result, "pthread_mutex_trylock");
    return true;
}

void PriorityInheritanceMutex::unlock() { pthread_mutex_unlock(&m_Mutex); }

} // namespace Corvane::Foundation
