// ConfigParser::iterator: walking, typed reads, changes and inserts.
#include "common/include/ConfigParser.h"

#include "common/Config/Prototypes.h"
#include "common/include/ConfigToken.h"

#include <cfloat>
#include <cmath>
#include <typeinfo>

using namespace config;
using Iterator = ConfigParser::iterator;

namespace
{
bool isExactly(const Token* t, const std::type_info& type)
{
    // Only the exact dynamic class counts, so a subclass of the given type gives false, as does
    // null.
    return t && typeid(*t) == type;
}

Iterator::Type classify(const Token* t)
{
    // The list shape is tested before the value classes; any other token is None.
    if (isList(t)) return Iterator::List;
    if (isExactly(t, typeid(IntegerNumberToken))) return Iterator::Integer;
    if (isExactly(t, typeid(RealNumberToken))) return Iterator::Real;
    if (isExactly(t, typeid(StringToken))) return Iterator::String;
    return Iterator::None;
}

// The identifier that names a block or an assignment.
IdentifierToken* nameToken(Token* t)
{
    if (!isItem(t)) return nullptr;
    // The static cast relies on isItem. An item's name is the identifier that leads the ChainToken
    // opening it, as built by the named prototypes.
    auto* chain = dynamic_cast<ChainToken*>(static_cast<BlockToken*>(t)->open());
    if (!chain || chain->matched().empty()) return nullptr;
    return dynamic_cast<IdentifierToken*>(*chain->matched().begin());
}

// Deletes the tokens of a node and of everything below it.
void deleteSubtreeTokens(ConfigParser::TokenTree::iterator node)
{
    // An explicit stack is used instead of recursion. The nodes stay in the tree with null values,
    // so the caller must still erase the node.
    std::vector<ConfigParser::TokenTree::iterator> pending{node};
    while (!pending.empty())
    {
        auto n = pending.back();
        pending.pop_back();
        for (auto c = n.childrenBegin(); !c.isEnd(); c = c.nextSibling()) pending.push_back(c);
        delete n.value();
        n.value() = nullptr;
    }
}

// Narrows like the FPU does: out-of-range values become infinities instead of undefined behaviour.
float narrow(double v)
{
    // For example, narrow(1e39) gives INFINITY. A NaN fails both comparisons and is cast as it is.
    if (v > FLT_MAX) return INFINITY;
    if (v < -FLT_MAX) return -INFINITY;
    return static_cast<float>(v);
}
} // namespace

// A named iterator visits only items (blocks and assignments) and skips other siblings. An unnamed
// one visits every child and is used for list elements.
Iterator::iterator(TokenTree* tree, TokenTree::iterator position, bool named) : named_(named), position_(position), tree_(tree) {}

bool Iterator::operator==(const iterator& other) const
{
    // named_ takes no part in equality.
    return tree_ == other.tree_ && position_ == other.position_;
}

bool Iterator::isEnd() const
{
    // A default-constructed iterator has no tree and is therefore an end iterator.
    return !tree_ || !position_.valid() || position_.isEnd();
}

Iterator& Iterator::operator++()
{
    // Advancing an end iterator leaves it unchanged.
    if (isEnd()) return *this;
    position_ = position_.nextSibling();
    if (named_)
        while (!position_.isEnd() && !isItem(*position_)) position_ = position_.nextSibling();
    return *this;
}

Iterator Iterator::operator++(int)
{
    iterator before = *this;
    ++*this;
    return before;
}

bool Iterator::isLast() const
{
    iterator next = *this;
    // In named mode, this means last among the items, not among all siblings.
    ++next;
    return next.isEnd();
}

Token* Iterator::operator*() const
{
    if (!tree_ || !position_.valid()) return nullptr;
    return *position_;
}

Iterator Iterator::begin() const
{
    if (isEnd()) throw ConfigParser::Error();
    Token* t = *position_;
    TokenTree::iterator first = position_.childrenBegin();
    // An assignment whose value is a list is entered straight into that list's elements, unnamed.
    // A list reached through an unnamed iterator is entered the same way.
    if (isAssignment(t) && !first.isEnd() && isList(*first)) return iterator(tree_, first.childrenBegin(), false);
    if (!named_ && isList(t)) return iterator(tree_, first, false);
    while (!first.isEnd() && !isItem(*first)) first = first.nextSibling();
    return iterator(tree_, first, true);
}

Iterator Iterator::end() const
{
    if (isEnd()) throw ConfigParser::Error();
    Token* t = *position_;
    TokenTree::iterator first = position_.childrenBegin();
    // Each case here gives the end matching the corresponding case in begin.
    if (isAssignment(t) && !first.isEnd() && isList(*first)) return iterator(tree_, first.childrenEnd(), false);
    if (!named_ && isList(t)) return iterator(tree_, position_.childrenEnd(), false);
    return iterator(tree_, position_.childrenEnd(), true);
}

Iterator Iterator::find(std::string name) const
{
    if (isEnd()) throw ConfigParser::Error();
    // List elements have no names, so a find inside a list always gives the end of the children.
    if (!named_) return iterator(tree_, position_.childrenEnd(), false);
    iterator last = end();
    for (iterator it = begin(); it != last; ++it)
        if (it.name() == name) return it;
    return last;
}

Iterator::Type Iterator::getType() const
{
    if (isEnd()) return None;
    Token* t = *position_;
    if (isNamedBlock(t)) return Block;
    TokenTree::iterator first = position_.childrenBegin();
    // An assignment reports the type of its first child, which is its value. A list element
    // reports its own type.
    if (isAssignment(t) && !first.isEnd()) return classify(*first);
    return classify(t);
}

std::string Iterator::name() const
{
    if (isEnd()) throw ConfigParser::Error();
    IdentifierToken* id = nameToken(*position_);
    // An item without an identifier gives an empty name instead of throwing.
    return id ? id->name() : std::string();
}

bool Iterator::setName(const std::string& name)
{
    if (isEnd() || name.empty()) throw ConfigParser::Error();
    IdentifierToken* id = nameToken(*position_);
    if (!id) return false;
    return id->setName(name);
}

Token* Iterator::value() const
{
    if (isEnd()) return nullptr;
    // In a list, the element itself is the value; for a named item, only an assignment has one
    // (its first child), and a block gives null.
    if (!named_) return *position_;
    if (!isAssignment(*position_)) return nullptr;
    TokenTree::iterator first = position_.childrenBegin();
    return first.isEnd() ? nullptr : *first;
}

// ---- reads ----

bool Iterator::getInt(int32_t& v) const
{
    Token* t = value();
    if (!isExactly(t, typeid(IntegerNumberToken))) return false;
    auto& stored = static_cast<IntegerNumberToken*>(t)->value();
    // An integer token that holds no value counts as unreadable.
    if (!stored) return false;
    v = *stored;
    return true;
}

bool Iterator::getDouble(double& v) const
{
    Token* t = value();
    if (isExactly(t, typeid(RealNumberToken)))
    {
        auto& stored = static_cast<RealNumberToken*>(t)->value();
        if (!stored) return false;
        v = *stored;
        return true;
    }
    // An integer also reads as a double: 3 gives 3.0. A real is never read as an integer.
    int32_t i;
    if (!getInt(i)) return false;
    v = i;
    return true;
}

bool Iterator::getString(std::string& v) const
{
    Token* t = value();
    if (!isExactly(t, typeid(StringToken))) return false;
    v = static_cast<StringToken*>(t)->value();
    return true;
}

bool Iterator::getBool(bool& v) const
{
    int32_t i;
    if (!getInt(i)) return false;
    // Only integer tokens convert: 0 gives false and any other number gives true.
    v = i != 0;
    return true;
}

int32_t Iterator::getInt() const
{
    int32_t v;
    if (!getInt(v)) throw ConfigParser::Error();
    return v;
}

double Iterator::getDouble() const
{
    double v;
    if (!getDouble(v)) throw ConfigParser::Error();
    return v;
}

float Iterator::getFloat() const
{
    // The double is read first, so integers are accepted here as well.
    return narrow(getDouble());
}

std::string Iterator::getString() const
{
    std::string v;
    if (!getString(v)) throw ConfigParser::Error();
    return v;
}

bool Iterator::getBool() const
{
    bool v;
    if (!getBool(v)) throw ConfigParser::Error();
    return v;
}

bool Iterator::get(float& v) const
{
    try
    {
        // Any Error thrown by the read becomes a false result.
        v = getFloat();
        return true;
    }
    catch (const ConfigParser::Error&)
    {
        return false;
    }
}

namespace
{
template <class Container>
bool readList(const Iterator& item, Container& values)
{
    // The container is emptied first. An empty list gives false, and a failing element stops the
    // read, leaving the values read so far.
    if (!values.empty()) values.clear();
    Iterator first = item.begin();
    Iterator last = item.end();
    if (first == last) return false;
    for (Iterator it = first; it != last; ++it)
    {
        typename Container::value_type v{};
        if (!it.get(v)) return false;
        values.push_back(v);
    }
    return true;
}
} // namespace

bool Iterator::getList(std::list<std::string>& values) const
{
    return readList(*this, values);
}

bool Iterator::getList(std::vector<int32_t>& values) const
{
    return readList(*this, values);
}

// ---- changes ----

bool Iterator::setInt(int32_t v)
{
    Token* t = value();
    // Only an exact integer token is changed, so setInt never turns a real or string into an
    // integer.
    if (!isExactly(t, typeid(IntegerNumberToken))) return false;
    return static_cast<IntegerNumberToken*>(t)->setValue(v);
}

bool Iterator::setDouble(double v)
{
    Token* t = value();
    if (isExactly(t, typeid(RealNumberToken))) return static_cast<RealNumberToken*>(t)->setValue(v);
    if (isExactly(t, typeid(IntegerNumberToken)))
    {
        // an integer keeps its class: the value truncated, refused when it has no 32-bit form
        double whole = std::trunc(v);
        // For example, 3.9 on an integer stores 3, while 3e9 is refused. NaN fails both
        // comparisons and is refused too.
        if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) return false;
        return static_cast<IntegerNumberToken*>(t)->setValue(static_cast<int32_t>(whole));
    }
    return false;
}

bool Iterator::setFloat(float v)
{
    return setDouble(v);
}

bool Iterator::setString(const std::string& v)
{
    Token* t = value();
    if (!isExactly(t, typeid(StringToken))) return false;
    return static_cast<StringToken*>(t)->setValue(v);
}

bool Iterator::setBool(bool v)
{
    // A bool is stored as the integer 1 or 0, so it only succeeds on an integer value.
    return setInt(v ? 1 : 0);
}

// ---- inserts ----

Iterator Iterator::insertBlock(const std::string& name)
{
    if (!tree_ || name.empty()) return iterator();
    // Inside a list, nothing is inserted; the iterator returned points at the end of the level.
    if (!named_) return iterator(tree_, position_.levelEnd(), false);
    // A copy of the named-block prototype is placed before the current position and then named.
    TokenTree::iterator node = tree_->insert(position_, namedBlockPrototype().clone());
    iterator it(tree_, node, true);
    it.setName(name);
    return it;
}

Iterator Iterator::insertValue(Token* v)
{
    if (!tree_)
    {
        // insertValue owns v from the call on, so v is deleted when there is no tree to put it in.
        delete v;
        return iterator();
    }
    if (!named_) return iterator(tree_, tree_->insert(position_, v), false);
    // A named value becomes a fresh assignment with v as its only child. Its placeholder name
    // "default" is replaced by insertNamed when a name is given.
    TokenTree::iterator node = tree_->insert(position_, assignmentPrototype().clone());
    tree_->insert(node.childrenEnd(), v);
    iterator it(tree_, node, true);
    it.setName("default");
    return it;
}

Iterator Iterator::insertInt(int32_t v)
{
    return insertValue(new IntegerNumberToken(true, v));
}

Iterator Iterator::insertDouble(double v)
{
    return insertValue(new RealNumberToken(true, v));
}

Iterator Iterator::insertFloat(float v)
{
    return insertDouble(v);
}

Iterator Iterator::insertString(const std::string& v)
{
    return insertValue(new StringToken(true, v));
}

Iterator Iterator::insertBool(bool v)
{
    return insertInt(v ? 1 : 0);
}

template <class F>
Iterator Iterator::insertNamed(const std::string& name, F insertUnnamed)
{
    // refused before anything is inserted, so no item named "default" is left behind
    if (name.empty()) throw ConfigParser::Error();
    iterator it = insertUnnamed();
    // An end iterator (nothing inserted) is not renamed.
    if (!it.isEnd()) it.setName(name);
    return it;
}

Iterator Iterator::insertInt(const std::string& name, int32_t v)
{
    return insertNamed(name, [&] { return insertInt(v); });
}

Iterator Iterator::insertDouble(const std::string& name, double v)
{
    return insertNamed(name, [&] { return insertDouble(v); });
}

Iterator Iterator::insertFloat(const std::string& name, float v)
{
    return insertNamed(name, [&] { return insertFloat(v); });
}

Iterator Iterator::insertString(const std::string& name, const std::string& v)
{
    return insertNamed(name, [&] { return insertString(v); });
}

Iterator Iterator::insertBool(const std::string& name, bool v)
{
    return insertNamed(name, [&] { return insertBool(v); });
}

Iterator Iterator::erase()
{
    if (!tree_ || !position_.valid()) throw TokenTree::cannotRemoveText;
    if (position_.isEnd()) tree_->erase(position_); // refuses with its text
    // The following item is found before the node goes away, so a loop can continue from the
    // returned iterator.
    iterator next = *this;
    ++next;
    deleteSubtreeTokens(position_);
    tree_->erase(position_);
    return next;
}
