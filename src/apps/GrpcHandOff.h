#pragma once

namespace Corvane::Apps {

// The order the gRPC library keeps between a reactor's steps, told to
// ThreadSanitizer, which cannot see it: the library is built without the
// sanitizer, so a reactor made on one of its threads and called on another
// looks to it like memory shared without synchronisation. Each key is a
// member of the reactor that stands for one guarantee of the library:
// - made -> every reaction (the stream is bound after the constructor),
// - an operation started -> its reaction (StartRead -> OnReadDone, ...),
// - every reaction and Finish -> OnDone.
// Release where the reactor hands over, Acquire where the library calls in.
// Does nothing in other builds.
class GrpcHandOff {
public:
    static void Release(void const* key);
    static void Acquire(void const* key);
};

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
inline void GrpcHandOff::Release(void const* key) { __tsan_release(const_cast<void*>(key)); }
inline void GrpcHandOff::Acquire(void const* key) { __tsan_acquire(const_cast<void*>(key)); }
#else
inline void GrpcHandOff::Release(void const*) {}
inline void GrpcHandOff::Acquire(void const*) {}
#endif

} // namespace Corvane::Apps
