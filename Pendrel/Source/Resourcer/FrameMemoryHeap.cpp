// The frame heap's block, its bump allocation and reset, and the free list beside them.
#include "Pendrel/Include/Resourcer/FrameMemoryHeap.h"

#include "platform/win32/debug.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

// 64 MiB of bump space and 4096 free-list nodes; Reset doubles either one when it runs high.
FrameMemoryHeap globalFrameHeap(0x4000000, 4096);

namespace
{
void reportOverflow()
{
    platform::reportAssertion(__FILE__, __LINE__, "Frame heap overflow");
}
} // namespace

FrameMemoryHeap::FrameMemoryHeap(int size, int nodeCount)
{
    Init(size, nodeCount);
}

FrameMemoryHeap::~FrameMemoryHeap()
{
    Release();
}

// Drops any block and node array, turns negative sizes into zero, and remembers the sizes for
// Release to return to.
void FrameMemoryHeap::Init(int size, int nodeCount)
{
    freeBlock();
    std::free(nodes_);
    nodes_ = nullptr;
    head_ = tail_ = nullptr;
    nodesUsed_ = 0;
    minFragment_ = 32;
    initialSize_ = size_ = size > 0 ? size : 0;
    initialNodeCapacity_ = nodeCapacity_ = nodeCount > 0 ? nodeCount : 0;
    allocateBlock(size_);
}

// Leaves no block behind: Allocate then fails, while AllocateFromList makes a new block at the
// restored size.
void FrameMemoryHeap::Release()
{
    freeBlock();
    std::free(nodes_);
    nodes_ = nullptr;
    head_ = tail_ = nullptr;
    nodesUsed_ = 0;
    size_ = initialSize_;
    nodeCapacity_ = initialNodeCapacity_;
}

bool FrameMemoryHeap::allocateBlock(int size)
{
    // The new block comes first: when it cannot be had, the old one stays in use.
    char* raw = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 256));
    if (!raw) return false;
    freeBlock();
    raw_ = raw;
    // Rounds up to a 16-byte boundary inside the 256 spare bytes: raw 0x1008 gives 0x1010.
    start_ = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + 15) & ~static_cast<uintptr_t>(15));
    end_ = start_ + size;
    top_ = 0;
    size_ = size;
    // The free-list nodes pointed into the old block, so they are dropped with it.
    head_ = tail_ = nullptr;
    nodesUsed_ = 0;
    return true;
}

void FrameMemoryHeap::freeBlock()
{
    std::free(raw_);
    raw_ = start_ = end_ = nullptr;
    top_ = 0;
}

void* FrameMemoryHeap::Allocate(size_t bytes)
{
    const size_t limit = SIZE_MAX / 4;
    // Requests round up to 16 bytes, so 20 becomes 32. Anything above a quarter of SIZE_MAX is
    // held at that limit, so top_ cannot wrap.
    const size_t amount = bytes > limit ? limit : (bytes + 15) & ~static_cast<size_t>(15);
    const size_t room = start_ && top_ < static_cast<size_t>(size_) ? static_cast<size_t>(size_) - top_ : 0;
    if (!start_ || amount > room)
    {
        // Full until the next reset, which then sees the heap as used up and grows it.
        top_ = top_ + amount > limit ? limit : top_ + amount;
        reportOverflow();
        return nullptr;
    }
    void* p = start_ + top_;
    top_ += amount;
    return p;
}

void FrameMemoryHeap::Reset()
{
    // The block doubles when three quarters or more was used, for example 48 MiB of 64. The new
    // block replaces the old one, whose contents are gone. The INT_MAX / 2 check keeps the doubled
    // size within an int.
    if (start_ && top_ >= static_cast<size_t>(static_cast<int64_t>(size_) * 3 / 4) && size_ <= INT_MAX / 2)
        allocateBlock(size_ * 2);
    // Using more than three quarters of the nodes doubles the capacity: 3073 of 4096 gives 8192.
    if (nodesUsed_ > static_cast<int64_t>(nodeCapacity_) * 3 / 4 && nodeCapacity_ <= INT_MAX / 2)
    {
        nodeCapacity_ *= 2;
        std::free(nodes_);
        nodes_ = nullptr;   // made again at first need, with the new capacity
    }
    top_ = 0;
    head_ = tail_ = nullptr;
    nodesUsed_ = 0;
}

FrameMemoryHeap::Node* FrameMemoryHeap::newNode()
{
    // The array is made lazily and handed out in order; nodes are only reused after Reset sets the
    // count back to zero.
    if (!nodes_ && nodeCapacity_ > 0)
        nodes_ = static_cast<Node*>(std::calloc(static_cast<size_t>(nodeCapacity_), sizeof(Node)));
    if (!nodes_ || nodesUsed_ >= nodeCapacity_) return nullptr;
    Node* n = &nodes_[nodesUsed_++];
    *n = Node{nullptr, 0, nullptr, nullptr};
    return n;
}

void FrameMemoryHeap::unlink(Node* node)
{
    if (node->previous) node->previous->next = node->next;
    else head_ = node->next;
    if (node->next) node->next->previous = node->previous;
    else tail_ = node->previous;
    node->next = node->previous = nullptr;
}

void FrameMemoryHeap::linkAfter(Node* node, Node* after)
{
    node->previous = after;
    node->next = after ? after->next : head_;
    if (node->next) node->next->previous = node;
    else tail_ = node;
    if (after) after->next = node;
    else head_ = node;
}

// The list is sorted by size with the smallest at the head. With sizes 32, 64, 128 and a 48 node
// at the tail, the walk passes 128 and 64 and links the node after 32.
void FrameMemoryHeap::moveTowardHead(Node* node)
{
    Node* before = node->previous;
    while (before && before->size > node->size) before = before->previous;
    if (before == node->previous) return;
    unlink(node);
    linkAfter(node, before);
}

void FrameMemoryHeap::moveTowardTail(Node* node)
{
    Node* after = node->next;
    // Runs after a node has grown; it slides the node past later nodes that are smaller than it.
    if (!after || after->size >= node->size) return;
    while (after->next && after->next->size < node->size) after = after->next;
    unlink(node);
    linkAfter(node, after);
}

void FrameMemoryHeap::insertBySize(Node* node)
{
    // A node no larger than the head goes first; any other is appended and slid back into order.
    if (!head_ || node->size <= head_->size)
    {
        linkAfter(node, nullptr);
        return;
    }
    linkAfter(node, tail_);
    moveTowardHead(node);
}

void* FrameMemoryHeap::AllocateFromList(size_t bytes)
{
    // Keeps the rounded amount and the node sizes within an int.
    if (bytes > static_cast<size_t>(INT_MAX) - 32) return nullptr;
    const size_t amount = listAmount(bytes);
    // The tail is the largest node, so when it is too small no node fits and the bump area is used
    // instead. A failure there leaves top_ as it was and reports nothing.
    if (!head_ || static_cast<size_t>(tail_->size) < amount)
    {
        if (!start_ && !allocateBlock(size_)) return nullptr;
        if (top_ > static_cast<size_t>(size_) || amount > static_cast<size_t>(size_) - top_) return nullptr;
        void* p = start_ + top_;
        top_ += amount;
        return p;
    }
    // The list runs from the smallest node, so the first that is large enough fits best.
    Node* node = head_;
    while (static_cast<size_t>(node->size) < amount) node = node->next;
    // The request is cut from the front of the node, which then shrinks and moves toward the head.
    void* p = node->address;
    node->address += amount;
    node->size -= static_cast<int>(amount);
    if (node->size < minFragment_) unlink(node);   // too small to be worth keeping
    else moveTowardHead(node);
    return p;
}

void FrameMemoryHeap::ReleaseToList(void* address, size_t bytes)
{
    if (!start_ || !address || bytes > static_cast<size_t>(INT_MAX) - 32) return;
    const size_t amount = listAmount(bytes);
    char* a = static_cast<char*>(address);
    const size_t used = top_ < static_cast<size_t>(size_) ? top_ : static_cast<size_t>(size_);
    // Only a range inside the used part of the block is taken back.
    if (a < start_ || a > start_ + used || amount > static_cast<size_t>(start_ + used - a)) return;

    // A range that starts where a node ends extends that node: a 64-byte node at A takes 32 bytes
    // released at A + 64 and becomes 96. Nodes too small to keep are dropped along the way.
    for (Node* node = head_; node;)
    {
        Node* next = node->next;
        if (node->size < minFragment_)
            unlink(node);
        else if (node->address + node->size == a)
        {
            node->size += static_cast<int>(amount);
            moveTowardTail(node);
            return;
        }
        node = next;
    }
    if (amount < static_cast<size_t>(minFragment_)) return;
    Node* n = newNode();
    if (!n) return;   // the node array is full: the range is lost until the next reset
    n->address = a;
    n->size = static_cast<int>(amount);
    insertBySize(n);
}

// Returns the larger of the room left at the top and the tail node, which is the largest in the
// list.
size_t FrameMemoryHeap::LargestBlock() const
{
    const size_t atTop = start_ && top_ < static_cast<size_t>(size_) ? static_cast<size_t>(size_) - top_ : 0;
    const size_t inList = tail_ ? static_cast<size_t>(tail_->size) : 0;
    return atTop > inList ? atTop : inList;
}

void* operator new(size_t size, FrameMemoryHeap* heap) noexcept
{
    // These are non-throwing, so a null result makes the new-expression yield null without running
    // a constructor.
    return heap ? heap->Allocate(size) : nullptr;
}

void* operator new[](size_t size, FrameMemoryHeap* heap) noexcept
{
    return heap ? heap->Allocate(size) : nullptr;
}

// Called only if a constructor throws; frame memory is not given back one object at a time.
void operator delete(void*, FrameMemoryHeap*) noexcept {}

void operator delete[](void*, FrameMemoryHeap*) noexcept {}
