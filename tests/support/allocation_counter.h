// Counts of the allocation calls made while a piece of code runs, from replacements of the
// global operator new and delete and, outside the sanitizers, of malloc and its relatives.
// Link allocation_counter.cpp and replaced_new.cpp into one test binary only: they replace the
// allocator of the whole binary.
#pragma once

#include <atomic>

// Whether malloc and its relatives are counted too: not under the sanitizers, whose own
// allocator must stay in place.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FENNIMOP_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FENNIMOP_COUNT_MALLOC 0
#endif
#endif
#ifndef FENNIMOP_COUNT_MALLOC
#define FENNIMOP_COUNT_MALLOC 1
#endif

// Counts of one kind of call, on the counting thread and on all others.
struct CallCount {
    std::atomic<long> onHandlerThread{0};
    std::atomic<long> onOtherThreads{0};
};

struct AllocationCounts {
    CallCount newCalls;
    CallCount deleteCalls;
    CallCount mallocCalls;  // malloc and its relatives, operator new's own calls excluded
    CallCount freeCalls;
};

// Counts every call that handler makes, and that other threads make meanwhile, into counts;
// calls on the thread that calls this count as the handler thread's.
template <typename Handler>
void countAllocations(AllocationCounts& counts, Handler handler);

namespace allocation_counter_detail {
void startCounting(AllocationCounts& counts);
void stopCounting();
}  // namespace allocation_counter_detail

template <typename Handler>
void countAllocations(AllocationCounts& counts, Handler handler) {
    allocation_counter_detail::startCounting(counts);
    handler();
    allocation_counter_detail::stopCounting();
}
