// Walks over the parts of a registry (plug-ins, type managers, resources, listeners) whose own calls
// may add parts, remove any part (themselves too) or throw.
#pragma once

#include "common/include/StartedParts.h"
#include "common/include/dprintf.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <utility>
#include <vector>

// The bookkeeping beside one registry: the walks over it in progress and the parts it has started.
// The registry tells it of every entry it files (`joined`) and drops (`left`). An entry is a part in
// a slot (a type, an event bit; 0 where the registry has one kind of entry); a part filed twice in a
// slot is two entries, started and stopped once each. A part whose last entry in a slot leaves is
// forgotten there by every walk at once, so that a part made later at its address is a newcomer.
template <class Part>
class RegisteredParts
{
public:
    struct Entry
    {
        Part* part;
        int slot;
    };

    // The entries of a map to parts, or of a list of parts, in its order.
    template <class Range>
    static std::vector<Entry> entriesOf(const Range& range, int slot = 0)
    {
        std::vector<Entry> entries;
        entries.reserve(range.size());
        for (const auto& item : range) entries.push_back(Entry{partOf(item), slot});
        return entries;
    }

    enum Newcomers
    {
        skipNewcomers,   // a part that joins after the walk began is not called
        takeNewcomers,   // it is called after those there at the start, in the order they joined
    };

    // One walk over the entries a registry held when it began; it skips entries that left since.
    class Walk
    {
    public:
        Walk(RegisteredParts& parts, std::vector<Entry> entries, Newcomers newcomers = skipNewcomers)
            : parts_(parts), newcomers_(newcomers)
        {
            visits_.reserve(entries.size());
            for (const Entry& entry : entries) visits_.push_back(Visit{entry, false});
            parts_.walks_.push_back(this);
        }
        ~Walk() { parts_.walks_.erase(std::find(parts_.walks_.begin(), parts_.walks_.end(), this)); }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

        // Whether an entry still registered waits for its turn.
        bool pending() const
        {
            for (size_t i = next_; i < visits_.size(); ++i)
                if (!visits_[i].gone) return true;
            return false;
        }

        // Calls call(part) on each entry still registered when its turn comes. A call that throws is
        // reported through dprintf as "<what>: <text>" and the walk goes on.
        template <class Call>
        void forEach(const char* what, Call call)
        {
            while (const Entry* entry = next())
            {
                Part* const part = entry->part;
                try
                {
                    call(part);
                }
                catch (...)
                {
                    dprintfCaught(what);
                }
            }
        }

    private:
        friend class RegisteredParts;
        struct Visit
        {
            Entry entry;
            bool gone;
        };

        // The next entry still registered, null when none is left; it becomes the current one.
        const Entry* next()
        {
            while (next_ < visits_.size())
            {
                current_ = next_++;
                if (!visits_[current_].gone) return &visits_[current_].entry;
            }
            return nullptr;
        }
        bool currentGone() const { return visits_[current_].gone; }

        RegisteredParts& parts_;
        Newcomers newcomers_;
        std::vector<Visit> visits_;
        size_t next_ = 0;
        size_t current_ = 0;
    };

    RegisteredParts() = default;
    RegisteredParts(const RegisteredParts&) = delete;
    RegisteredParts& operator=(const RegisteredParts&) = delete;

    // The registry filed the part in the slot.
    void joined(Part* part, int slot = 0)
    {
        ++held_[{part, slot}];
        for (Walk* walk : walks_)
            if (walk->newcomers_ == takeNewcomers)
                walk->visits_.push_back(typename Walk::Visit{Entry{part, slot}, false});
    }
    // The registry dropped an entry of the part from the slot. It counts as started there at most
    // as often as it is still filed there; when it is filed there no more, no walk calls it there.
    void left(Part* part, int slot = 0)
    {
        auto it = held_.find({part, slot});
        const size_t remaining = it == held_.end() ? 0 : it->second - 1;
        if (remaining > 0) it->second = remaining;
        else
        {
            if (it != held_.end()) held_.erase(it);
            for (Walk* walk : walks_)
                for (typename Walk::Visit& visit : walk->visits_)
                    if (same(visit.entry, part, slot)) visit.gone = true;
        }
        size_t kept = 0;
        auto past = [&](const Entry& entry) { return same(entry, part, slot) && kept++ >= remaining; };
        started_.erase(std::remove_if(started_.begin(), started_.end(), past), started_.end());
    }

    // Calls call(part) on each entry still registered when its turn comes; newcomers are not called.
    // A call that throws is reported through dprintf as "<what>: <text>" and the walk goes on.
    template <class Call>
    void forEach(std::vector<Entry> entries, const char* what, Call call)
    {
        Walk walk(*this, std::move(entries));
        walk.forEach(what, call);
    }

    // Starts (initialize) the walk's parts in turn, newcomers too when the walk takes them, until
    // none is left (true) or one answers false (false); a part that throws ends the start with its
    // exception. Each part started, and still registered after its start, is counted as started and
    // its stop is entered in `started`, to run if the whole start fails. A part already started as
    // often as it is filed is not started again.
    bool start(Walk& walk, StartedParts& started)
    {
        Busy busy(*this);
        while (const Entry* next = walk.next())
        {
            const Entry entry = *next;
            if (startedAll(entry)) continue;
            if (!entry.part->initialize()) return false;
            if (walk.currentGone() || startedAll(entry)) continue;   // it left while it started
            started_.push_back(entry);
            started.add([this, entry] {
                Busy stopping(*this);
                if (takeStarted(entry)) entry.part->finalize();
            });
        }
        return true;
    }

    // Stops (finalize) each part of the entries, still registered when its turn comes and counted as
    // started, once. A stop that throws is reported through dprintf as "<what>: <text>"; the part
    // counts as stopped and the others still stop.
    void stop(std::vector<Entry> entries, const char* what)
    {
        Busy busy(*this);
        Walk walk(*this, std::move(entries));
        walk.forEach(what, [this, &walk](Part* part) {
            if (takeStarted(walk.visits_[walk.current_].entry)) part->finalize();
        });
    }

    // While it lives, a start or a stop runs: a registry holds one over all that its start or stop
    // calls (the undoing of a start that failed, deletions before a stop).
    class Busy
    {
    public:
        explicit Busy(RegisteredParts& parts) : parts_(parts) { ++parts_.busy_; }
        ~Busy() { --parts_.busy_; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        RegisteredParts& parts_;
    };

    // Whether a start or a stop is running; a registry asked to start then refuses.
    bool busy() const { return busy_ > 0; }
    // Whether any walk over the registry is running.
    bool walking() const { return !walks_.empty(); }

private:
    static Part* partOf(Part* part) { return part; }
    template <class Key>
    static Part* partOf(const std::pair<const Key, Part*>& item)
    {
        return item.second;
    }
    static bool same(const Entry& entry, const Part* part, int slot)
    {
        return entry.part == part && entry.slot == slot;
    }

    // Whether the entry's part counts as started as often as it is filed in the entry's slot.
    bool startedAll(const Entry& entry) const
    {
        auto it = held_.find({entry.part, entry.slot});
        const size_t filed = it == held_.end() ? 0 : it->second;
        return static_cast<size_t>(std::count_if(started_.begin(), started_.end(), [&](const Entry& e) {
                   return same(e, entry.part, entry.slot);
               })) >= filed;
    }

    bool takeStarted(const Entry& entry)
    {
        auto it = std::find_if(started_.begin(), started_.end(),
                               [&](const Entry& e) { return same(e, entry.part, entry.slot); });
        if (it == started_.end()) return false;
        started_.erase(it);
        return true;
    }

    std::vector<Walk*> walks_;
    std::map<std::pair<const Part*, int>, size_t> held_;   // entries filed, by part and slot
    std::vector<Entry> started_;
    int busy_ = 0;
};
