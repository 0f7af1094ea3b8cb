// A free list of blocks of one size for a node-based container whose nodes are made on one
// thread and freed on another.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace mendora {

// Blocks of one size, kept for reuse: the nodes of the sink's parsed messages are made by
// one parser and freed by whichever thread commits them, which through the heap would take the
// other thread's arena lock each time. Not thread-safe: the sink uses it under its mutex.
class CNodeRecycler {
public:
    static constexpr std::size_t kKeep = 4096;
    CNodeRecycler() { m_blocks.reserve(kKeep); }
    ~CNodeRecycler()
    {
        for (void* p : m_blocks)
            ::operator delete(p);
    }
    CNodeRecycler(const CNodeRecycler&) = delete;
    CNodeRecycler& operator=(const CNodeRecycler&) = delete;

    void* Take(std::size_t size)
    {
        if (size == m_size && !m_blocks.empty()) {
            void* p = m_blocks.back();
            m_blocks.pop_back();
            return p;
        }
        return ::operator new(size);
    }
    void Give(void* p, std::size_t size) noexcept
    {
        if (m_size == 0)
            m_size = size;
        if (size == m_size && m_blocks.size() < kKeep)
            m_blocks.push_back(p); // within the reserved capacity: does not throw
        else
            ::operator delete(p);
    }

private:
    std::vector<void*> m_blocks;
    std::size_t m_size = 0;
};

template <class T>
class CRecyclingAllocator {
public:
    using value_type = T;
    explicit CRecyclingAllocator(CNodeRecycler* recycler) noexcept : m_recycler(recycler) {}
    template <class U>
    CRecyclingAllocator(const CRecyclingAllocator<U>& other) noexcept : m_recycler(other.m_recycler)
    {
    }
    T* allocate(std::size_t n)
    {
        return static_cast<T*>(n == 1 ? m_recycler->Take(sizeof(T)) : ::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n == 1)
            m_recycler->Give(p, sizeof(T));
        else
            ::operator delete(p);
    }
    friend bool operator==(const CRecyclingAllocator& a, const CRecyclingAllocator& b) noexcept
    {
        return a.m_recycler == b.m_recycler;
    }

private:
    template <class U>
    friend class CRecyclingAllocator;
    CNodeRecycler* m_recycler;
};

} // namespace mendora
