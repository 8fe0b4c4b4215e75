// Rule handles: shared grammar elements that may be used before they are defined.
#include "common/include/ConfigToken.h"

#include <vector>

namespace config
{
Rule::Rule() = default;

// A non-null token makes the handle defined at once and takes one use of the token; a null token
// leaves the handle undefined.
Rule::Rule(Token* token) : defined_(token != nullptr), token_(token)
{
    if (token_) token_->increment();
}

Rule::Rule(const Rule& other)
{
    *this = other;
}

Rule& Rule::operator=(const Rule& other)
{
    if (this == &other) return *this;
    // The old token is dropped first; release leaves releasing_ set, so it is cleared here for
    // this handle to release again later.
    release(false);
    releasing_ = false;
    // A handle waits for one source at a time; an earlier one must not pass its definition on later.
    leaveSource();
    token_ = other.token_;
    defined_ = other.defined_;
    // Copying an undefined handle makes this one wait on it: once the source gets a definition,
    // takeDefinition hands the token on, so a rule can be used before it is written.
    if (!other.defined_)
    {
        source_ = const_cast<Rule*>(&other);
        source_->waiting_.insert(this);
    }
    else
    {
        if (token_) token_->increment();
        // Waiters are walked from a copy and rechecked, because a release during the walk can
        // destroy handles, which take themselves out of the set.
        std::vector<Rule*> waiting(waiting_.begin(), waiting_.end());
        for (Rule* w : waiting)
            if (waiting_.count(w)) w->takeDefinition(token_);
    }
    return *this;
}

Rule::~Rule()
{
    release(false);
    for (Rule* w : waiting_) w->source_ = nullptr;
    waiting_.clear();
    leaveSource();
}

void Rule::release(bool recursive)
{
    // releasing_ stops a second entry while the count drops, since a recursive decrement in a
    // cyclic grammar can lead back to this handle.
    if (!token_ || releasing_) return;
    releasing_ = true;
    Token* t = token_;
    int32_t count = t->decrement(recursive);
    token_ = nullptr;
    defined_ = false;
    if (count < 1) delete t;
}

void Rule::takeDefinition(Token* token)
{
    release(false);
    releasing_ = false;
    token_ = token;
    defined_ = token != nullptr;
    if (token_) token_->increment();
    std::vector<Rule*> waiting(waiting_.begin(), waiting_.end());
    for (Rule* w : waiting)
        if (waiting_.count(w)) w->takeDefinition(token);
}

void Rule::leaveSource()
{
    if (source_)
    {
        source_->waiting_.erase(this);
        source_ = nullptr;
    }
}

Rule blockRule(Token* open, Token* close, const Rule& inner)
{
    return Rule(new BlockToken(true, open, close, inner));
}

Rule andRule(const Rule& first, const Rule& second)
{
    return Rule(new AndRuleToken(first, second));
}

Rule orRule(const Rule& first, const Rule& second)
{
    return Rule(new OrRuleToken(first, second));
}

Rule countRule(const Rule& rule, int32_t min, int32_t max)
{
    return Rule(new CountRuleToken(rule, min, max));
}

Rule optionalRule(const Rule& rule)
{
    return countRule(rule, 0, 1);
}
} // namespace config
