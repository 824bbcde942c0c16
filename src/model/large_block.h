#pragma once

#include <cstddef>
#include <new>

// Memory for the program's few large blocks - the frame store's records, a text log's bytes -
// taken from the system directly and offered its 2 MiB pages where it has them. Every fresh
// 4 KiB page costs a fault when it is first touched, and on a virtual machine a fault costs
// microseconds: a full store alone would take some 1800 of them, more than its decoding.
namespace kestrin {

// Zeroed memory of at least `size` bytes, aligned to 2 MiB; throws std::bad_alloc when the
// system has none. The memory is only reserved until it is touched.
void* AllocateLargeBlock(std::size_t size);
// Returns a block AllocateLargeBlock gave for the same size.
void FreeLargeBlock(void* block, std::size_t size) noexcept;

// One block that frees itself; empty until given a size.
class LargeBlock {
  public:
    LargeBlock() = default;
    explicit LargeBlock(std::size_t size)
        : data_(static_cast<char*>(AllocateLargeBlock(size))), size_(size) {}
    ~LargeBlock() { Free(); }
    LargeBlock(LargeBlock&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    LargeBlock& operator=(LargeBlock&& other) noexcept {
        if (this != &other) {
            Free();
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    void Free() noexcept {
        if (data_ != nullptr) FreeLargeBlock(data_, size_);
    }
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The same for a standard container that holds one large block (it asks once, for all of it).
template <typename T>
struct LargeBlockAllocator {
    using value_type = T;
    LargeBlockAllocator() = default;
    template <typename U>
    explicit LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(AllocateLargeBlock(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept {
        FreeLargeBlock(block, count * sizeof(T));
    }
    template <typename U>
    bool operator==(const LargeBlockAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace kestrin
