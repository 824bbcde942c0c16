#include "model/large_block.h"

#include <sys/mman.h>

#include <cstdint>

namespace kestrin {

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

std::size_t RoundedUp(std::size_t size, std::size_t unit) {
    return (size + unit - 1) / unit * unit;
}

}  // namespace

void* AllocateLargeBlock(std::size_t size) {
    if (size == 0) size = 1;
    if (size > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
    const std::size_t length = RoundedUp(size, kLargePage);
    // The system aligns to 4 KiB only: ask for a large page more and give back what lies
    // outside the aligned part.
    void* const mapped = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = RoundedUp(start, kLargePage);
    if (aligned > start) munmap(mapped, aligned - start);
    const std::uintptr_t tail = aligned + length;
    const std::uintptr_t mapped_end = start + length + kLargePage;
    if (mapped_end > tail) munmap(reinterpret_cast<void*>(tail), mapped_end - tail);
    auto* const block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only advice: without large pages the block is as any other memory.
    madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
}

void FreeLargeBlock(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    if (size == 0) size = 1;
    munmap(block, RoundedUp(size, kLargePage));
}

}  // namespace kestrin
