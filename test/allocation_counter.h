// Counts every allocation of the executable that includes it, so that a test
// can see the bytes held now and at the peak, and can make allocations fail.
// It replaces the global operator new and delete: include it in exactly one
// file of an executable, and not in a ThreadSanitizer build, whose runtime
// owns them.
#ifndef KIV_TEST_ALLOCATION_COUNTER_H
#define KIV_TEST_ALLOCATION_COUNTER_H

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
std::atomic<std::size_t> live_blocks{0};
std::atomic<std::size_t> blocks_made{0};  // every allocation so far
// The number of allocations that still succeed; negative for no end.
std::atomic<long> allocations_left{-1};

struct alignas(std::max_align_t) allocation_header {
    std::size_t size;
};

void* counted_allocation(std::size_t size) {
    if (allocations_left >= 0 && allocations_left-- == 0)
        throw std::bad_alloc();
    auto* header = static_cast<allocation_header*>(std::malloc(sizeof(allocation_header) + size));
    if (!header)
        throw std::bad_alloc();
    header->size = size;
    ++live_blocks;
    ++blocks_made;
    const std::size_t now = live_bytes += size;
    std::size_t peak = peak_bytes;
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return header + 1;
}

void counted_release(void* p) noexcept {
    if (!p)
        return;
    auto* header = static_cast<allocation_header*>(p) - 1;
    live_bytes -= header->size;
    --live_blocks;
    std::free(header);
}

// The most bytes held at once while `work` ran, beyond those held before.
template <typename Work>
std::size_t peak_while(Work work) {
    const std::size_t before = live_bytes;
    peak_bytes = before;
    work();
    return peak_bytes - before;
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_allocation(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { counted_release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_release(p); }
void operator delete[](void* p) noexcept { counted_release(p); }
void operator delete(void* p, std::size_t) noexcept { counted_release(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_release(p); }

#endif
