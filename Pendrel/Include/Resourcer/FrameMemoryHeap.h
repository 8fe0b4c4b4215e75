// The per-frame scratch heap: one block handed out by bumping a pointer and emptied as a whole.
#pragma once

#include <cstddef>
#include <cstdint>

class FrameMemoryHeap
{
public:
    // A heap without a block: every allocation fails until Init.
    FrameMemoryHeap() = default;
    // Init(size, nodeCount).
    FrameMemoryHeap(int size, int nodeCount);
    ~FrameMemoryHeap();
    FrameMemoryHeap(const FrameMemoryHeap&) = delete;
    FrameMemoryHeap& operator=(const FrameMemoryHeap&) = delete;

    // Drops everything and allocates a block of `size` bytes (16-byte aligned) with room for
    // `nodeCount` free-list nodes. A block that cannot be had leaves the heap without one.
    void Init(int size, int nodeCount);
    // Frees the block and the nodes; size and node capacity return to what Init was given.
    void Release();

    // `bytes` rounded up to a multiple of 16 from the top of the block, valid until the next
    // Reset. Null, after the debug assertion "Frame heap overflow", when the block is used up or
    // missing; the heap then stays full until the next Reset. Not thread-safe.
    void* Allocate(size_t bytes);
    // Empties the heap. A block used to three quarters or more is replaced by one of twice the
    // size, and a node array used past three quarters by one of twice the capacity, so that the
    // next frame after a heavy one has room.
    void Reset();

    // Best-fit allocation from the free list, else from the top (making the block when there is
    // none); 4 to 19 bytes more than asked are taken. Null when nothing fits.
    void* AllocateFromList(size_t bytes);
    // Gives back what AllocateFromList(bytes) handed out at `address`; a range outside the used
    // part of the block is ignored.
    void ReleaseToList(void* address, size_t bytes);
    // The largest request AllocateFromList can serve without growing: the free space at the top
    // or the largest free node.
    size_t LargestBlock() const;

    int GetSize() const { return size_; }
    int GetNodeCapacity() const { return nodeCapacity_; }
    // Bytes handed out from the top since the last Reset (past the size after an overflow).
    size_t GetUsed() const { return top_; }

private:
    struct Node
    {
        char* address;
        int size;
        Node* next;
        Node* previous;
    };

    static size_t listAmount(size_t bytes) { return (bytes + 19) & ~static_cast<size_t>(15); }
    bool allocateBlock(int size);
    void freeBlock();
    Node* newNode();
    void unlink(Node* node);
    void linkAfter(Node* node, Node* after);
    void moveTowardHead(Node* node);
    void moveTowardTail(Node* node);
    void insertBySize(Node* node);

    char* raw_ = nullptr;
    char* start_ = nullptr;
    size_t top_ = 0;   // offset of the next free byte from start_
    char* end_ = nullptr;
    int size_ = 0;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    Node* nodes_ = nullptr;
    int nodesUsed_ = 0;
    int nodeCapacity_ = 0;
    int minFragment_ = 32;
    int initialSize_ = 0;
    int initialNodeCapacity_ = 0;
};

// The one frame heap: 64 MiB and 4096 nodes from the start of the process to its end.
extern FrameMemoryHeap globalFrameHeap;

// Places an object in the frame heap. Null when the heap is used up: the new-expression then
// yields null without running the constructor, so callers test the result.
void* operator new(size_t size, FrameMemoryHeap* heap) noexcept;
void* operator new[](size_t size, FrameMemoryHeap* heap) noexcept;
// Runs only when a constructor throws; frame memory is given back at the next Reset.
void operator delete(void* p, FrameMemoryHeap* heap) noexcept;
void operator delete[](void* p, FrameMemoryHeap* heap) noexcept;
