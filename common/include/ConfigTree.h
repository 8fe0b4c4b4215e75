// The ordered tree of the configuration parser: parse results, match outputs and chain contents.
#pragma once

#include "common/include/SmallBlockPool.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace config
{
// Each level is a circular doubly linked ring closed by a link of its own: the root for the top
// level, a node's children link for its children. Positions are links, so a position stays valid
// while its node lives. The tree never deletes the values it holds.
template <class T>
class tree
{
    struct Link
    {
        Link* next;
        Link* previous;
        uint8_t kind; // 0 sibling link of a node, 1 children link of a node, 2 root
    };
    struct Node
    {
        Link sibling;
        Link children;
        T value;

        static void* operator new(std::size_t size) { return misc::smallblocks::allocate(size); }
        static void operator delete(void* block, std::size_t size) noexcept { misc::smallblocks::release(block, size); }
    };

    static Node* ownerOf(Link* link)
    {
        if (link->kind == 0) return reinterpret_cast<Node*>(link);
        if (link->kind == 1) return reinterpret_cast<Node*>(reinterpret_cast<char*>(link) - offsetof(Node, children));
        return nullptr;
    }
    static void closeRing(Link* l)
    {
        l->next = l;
        l->previous = l;
    }
    static bool unlink(Link* l)
    {
        if (l->next == l || l->previous == l) return false;
        l->previous->next = l->next;
        l->next->previous = l->previous;
        closeRing(l);
        return true;
    }
    static void linkBefore(Link* l, Link* at)
    {
        l->next = at;
        l->previous = at->previous;
        at->previous->next = l;
        at->previous = l;
    }

public:
    class iterator
    {
    public:
        iterator() = default;
        explicit iterator(Link* link) : link_(link) {}

        bool operator==(const iterator& o) const { return link_ == o.link_; }
        bool operator!=(const iterator& o) const { return link_ != o.link_; }
        bool valid() const { return link_ != nullptr; }

        bool isEnd() const { return link_->kind != 0; }
        bool isRoot() const { return link_->kind == 2; }
        // The value of the node that owns the link; a default value at the root.
        T operator*() const
        {
            Node* n = ownerOf(link_);
            return n ? n->value : T();
        }
        T& value() const { return ownerOf(link_)->value; }

        iterator nextSibling() const { return iterator(link_->next); }
        iterator childrenBegin() const { return link_->kind == 0 ? iterator(ownerOf(link_)->children.next) : *this; }
        iterator childrenEnd() const { return link_->kind == 0 ? iterator(&ownerOf(link_)->children) : *this; }
        // The closing link of this position's level.
        iterator levelEnd() const
        {
            Link* l = link_;
            while (l->kind == 0) l = l->next;
            return iterator(l);
        }
        iterator parent() const
        {
            Link* l = levelEnd().link_;
            if (l->kind == 2) return iterator(l);
            return iterator(&ownerOf(l)->sibling);
        }
        int depth() const
        {
            int d = -1;
            iterator p = *this;
            while (!p.isRoot())
            {
                p = p.parent();
                ++d;
            }
            return d;
        }
        iterator preorderNext() const
        {
            Link* l = link_;
            if (l->kind == 0)
            {
                Node* n = ownerOf(l);
                if (n->children.next != &n->children) return iterator(n->children.next);
            }
            l = l->next;
            while (l->kind != 0)
            {
                if (l->kind == 2) return iterator(l);
                l = ownerOf(l)->sibling.next;
            }
            return iterator(l);
        }

    private:
        friend class tree;
        Link* link_ = nullptr;
    };

    tree() { closeRing(&root_); root_.kind = 2; }
    ~tree() { clear(); }
    tree(const tree&) = delete;
    tree& operator=(const tree&) = delete;

    iterator begin() { return iterator(root_.next); }
    iterator end() { return iterator(&root_); }
    bool empty() const { return root_.next == &root_; }

    iterator insert(iterator position, T value)
    {
        Node* n = new Node{{nullptr, nullptr, 0}, {nullptr, nullptr, 1}, value};
        closeRing(&n->children);
        linkBefore(&n->sibling, position.link_);
        return iterator(&n->sibling);
    }

    // Removes the node with its subtree. Throws a constant text at an end position.
    iterator erase(iterator position)
    {
        if (position.isEnd()) throw cannotRemoveText;
        Link* following = position.link_->next;
        Node* self = ownerOf(position.link_);
        std::vector<Node*> below; // the subtree in pre-order
        for (Link* l = self->children.next; l != &self->children;)
        {
            if (l->kind == 0)
            {
                Node* n = ownerOf(l);
                below.push_back(n);
                l = n->children.next;
            }
            else
            {
                l = ownerOf(l)->sibling.next;
            }
        }
        // Children first, so that every node is a leaf when its turn comes.
        for (auto it = below.rbegin(); it != below.rend(); ++it)
        {
            Node* n = *it;
            if (n->children.next != &n->children || !unlink(&n->sibling)) throw removalFailedText;
            delete n;
        }
        if (!unlink(&self->sibling)) throw removalFailedText;
        delete self;
        return iterator(following);
    }

    void clear()
    {
        clearWith([](T&) {});
    }

    // Empties the tree in one walk, handing each value to `dispose` after its children's.
    template <class F>
    void clearWith(F&& dispose)
    {
        Link* l = root_.next;
        while (l != &root_)
        {
            Node* n = ownerOf(l);
            if (n->children.next != &n->children)
            {
                l = n->children.next;
                continue;
            }
            Link* following = n->sibling.next;
            n->sibling.previous->next = following;
            following->previous = n->sibling.previous;
            dispose(n->value);
            delete n;
            // after a level's last node its parent is a leaf, and is removed next
            l = following->kind == 1 ? &ownerOf(following)->sibling : following;
        }
    }

    // Moves the sibling run [first, last) with its subtrees before the destination, possibly from
    // another tree; a node whose subtree holds the destination stays where it is.
    static void moveNodes(iterator destination, iterator first, iterator last)
    {
        for (iterator p = first; p != last;)
        {
            iterator next = p.nextSibling();
            if (!holds(p, destination))
            {
                Link* l = p.link_;
                l->previous->next = l->next;
                l->next->previous = l->previous;
                linkBefore(l, destination.link_);
            }
            p = next;
        }
    }

    // Links in before the destination a copy of the source node and its subtree (same values).
    iterator copySubtree(iterator destination, iterator source)
    {
        iterator copy = insert(destination, source.value());
        for (iterator c = source.childrenBegin(); !c.isEnd(); c = c.nextSibling()) copySubtree(copy.childrenEnd(), c);
        return copy;
    }

    static constexpr const char* cannotRemoveText = "\xCD\xE5\xEB\xFC\xE7\xFF \xF3\xE4\xE0\xEB\xE8\xF2\xFC \xF2\xE0\xEA\xEE\xE9 \xFD\xEB\xE5\xEC\xE5\xED\xF2";
    static constexpr const char* removalFailedText = "\xCE\xF8\xE8\xE1\xEA\xE0 \xEF\xF0\xE8 \xF3\xE4\xE0\xEB\xE5\xED\xE8\xE8";

private:
    // True when the destination lies in the subtree of node p (p itself included).
    static bool holds(iterator p, iterator destination)
    {
        Node* n = ownerOf(p.link_);
        for (Link* l = destination.link_; l;)
        {
            Node* owner = ownerOf(l);
            if (!owner) return false;
            if (owner == n) return true;
            Link* close = l;
            while (close->kind == 0) close = close->next;
            if (close->kind == 2) return false;
            l = &ownerOf(close)->sibling;
        }
        return false;
    }

    Link root_;
};
} // namespace config
