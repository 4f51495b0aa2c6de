#include "foundation/CycleThread.h"

namespace Corvane::Foundation {

namespace {

// Initialised constantly: reading it never allocates.
thread_local bool t_IsCycleThread = false;

} // namespace

void CycleThread::Enter() { t_IsCycleThread = true; }

void CycleThread::Leave() { t_IsCycleThread = false; }

bool CycleThread::IsCurrent() { return t_IsCycleThread; }

} // namespace Corvane::Foundation
