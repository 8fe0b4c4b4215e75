// Arithmetic expressions: matched by their own grammar, evaluated at once into one number token.
#include "common/include/ConfigToken.h"

#include <cmath>
#include <typeinfo>

namespace config
{
namespace
{
struct OwnedTree : TokenTree
{
    ~OwnedTree() { deleteTokens(*this); }
};

Rule separator(const char* s)
{
    return Rule(new SeparatorToken(true, s));
}

// The operator of a node, or 0.
char operatorOf(Token* t)
{
    const SeparatorToken* sep = t ? t->asSeparator() : nullptr;
    if (!sep || sep->separator().size() != 1) return 0;
    char c = sep->separator()[0];
    return (c == '*' || c == '/' || c == '+' || c == '-') ? c : 0;
}

// False when no expression can start with the token: every element of the expression grammar
// then fails on it, and all they leave is the token noted as the error candidate.
bool mayStartExpression(const Token& t)
{
    if (t.asDigits()) return true;
    if (const IdentifierToken* id = t.asIdentifier()) return id->name() == "true" || id->name() == "false";
    if (const SeparatorToken* sep = t.asSeparator())
    {
        const std::string& s = sep->separator();
        return s == "+" || s == "-" || s == "." || s == "(";
    }
    return false;
}

int priorityOf(char op)
{
    return op == '*' || op == '/' ? 3 : 2;
}
} // namespace

MathCalculatorToken::MathCalculatorToken(bool keep) : Token(keep)
{
    Rule number = orRule(Rule(new RealNumberToken(true, std::nullopt)), Rule(new IntegerNumberToken(true, std::nullopt)));
    Rule group;
    Rule operand = orRule(number, group);
    Rule op = orRule(orRule(orRule(separator("+"), separator("-")), separator("*")), separator("/"));
    Rule tail = countRule(andRule(op, operand), 0, -1);
    expression_ = andRule(andRule(optionalRule(orRule(separator("+"), separator("-"))), operand), tail);
    group = blockRule(new SeparatorToken(true, "("), new SeparatorToken(true, ")"), orRule(expression_, group));
}

MathCalculatorToken::~MathCalculatorToken()
{
    // the grammar is cyclic (a group holds expressions that hold groups)
    expression_.release(true);
}

bool MathCalculatorToken::match(const TokenList& tokens, size_t& position, TokenTree& out, MatchState& state)
{
    size_t start = position;
    integerResult_ = true;
    // Strings, characters and lists stand where numbers may: refuse them without the grammar.
    if (position >= tokens.size())
    {
        state.error.noteEndOfInput();
        return false;
    }
    if (!mayStartExpression(*tokens[position]))
    {
        state.error.note(tokens[position]);
        return false;
    }
    OwnedTree local;
    if (!expression_.token() || !expression_.token()->match(tokens, position, local, state))
    {
        position = start;
        return false;
    }
    deleteTokens(out);
    // A lone number is its own value: the token is handed on rather than rebuilt from its value.
    TokenTree::iterator only = local.begin();
    if (!only.isEnd() && only.nextSibling().isEnd() && *only)
    {
        const auto& token = **only;
        const std::type_info& type = typeid(token);
        const bool integer = type == typeid(IntegerNumberToken) && static_cast<IntegerNumberToken*>(*only)->value();
        const bool real = type == typeid(RealNumberToken) && static_cast<RealNumberToken*>(*only)->value();
        if (integer || real)
        {
            integerResult_ = integer;
            TokenTree::moveNodes(out.end(), only, local.end());
            return true;
        }
    }
    postfix_.clear();
    operators_.clear();
    double result = 0;
    if (!toPostfix(local.begin(), local.end(), postfix_) || !evaluatePostfix(postfix_, integerResult_, result))
    {
        position = start;
        return false;
    }
    // An integer result outside 32 bits has no value and is refused. A real is IEEE arithmetic,
    // infinities and NaN included: refusing one would fail the whole file over one setting.
    if (integerResult_)
    {
        double whole = std::trunc(result);
        if (!std::isfinite(whole) || whole < -2147483648.0 || whole > 2147483647.0)
        {
            position = start;
            return false;
        }
        out.insert(out.end(), new IntegerNumberToken(true, static_cast<int32_t>(whole)));
    }
    else
    {
        out.insert(out.end(), new RealNumberToken(true, result));
    }
    return true;
}

bool MathCalculatorToken::toPostfix(TokenTree::iterator first, TokenTree::iterator last, std::vector<PostfixEntry>& out)
{
    // this level's operators sit above `base` on the shared stack
    std::vector<char>& stack = operators_;
    const size_t base = stack.size();
    TokenTree::iterator p = first;
    if (p != last)
    {
        char sign = operatorOf(*p);
        if (sign == '+' || sign == '-') out.push_back({0, 0.0});
    }
    for (; p != last; p = p.nextSibling())
    {
        Token* t = *p;
        if (!t) continue;
        const std::type_info& type = typeid(*t);
        if (type == typeid(IntegerNumberToken))
        {
            auto& v = static_cast<IntegerNumberToken*>(t)->value();
            if (!v) return false;
            out.push_back({0, static_cast<double>(*v)});
        }
        else if (type == typeid(RealNumberToken))
        {
            auto& v = static_cast<RealNumberToken*>(t)->value();
            if (!v) return false;
            out.push_back({0, *v});
            integerResult_ = false;
        }
        else if (type == typeid(BlockToken))
        {
            if (!toPostfix(p.childrenBegin(), p.childrenEnd(), out)) return false;
        }
        else if (char op = operatorOf(t))
        {
            int priority = priorityOf(op);
            while (stack.size() > base && priorityOf(stack.back()) >= priority)
            {
                out.push_back({stack.back(), 0.0});
                stack.pop_back();
            }
            stack.push_back(op);
        }
    }
    while (stack.size() > base)
    {
        out.push_back({stack.back(), 0.0});
        stack.pop_back();
    }
    return true;
}

// Each operator takes the two values before it, leftmost operator first. An operator without two
// values (an empty group as an operand, "1+()") fails, and so does a division by zero among
// integers, which have no infinity; among reals it gives an infinity or a NaN.
bool MathCalculatorToken::evaluatePostfix(const std::vector<PostfixEntry>& list, bool integers, double& result)
{
    if (list.empty()) return false;
    std::vector<double> values;
    values.reserve(list.size());
    for (const PostfixEntry& e : list)
    {
        if (!e.op)
        {
            values.push_back(e.value);
            continue;
        }
        if (values.size() < 2) return false;
        double right = values.back();
        values.pop_back();
        double left = values.back();
        double v;
        switch (e.op)
        {
        case '*': v = left * right; break;
        case '/':
            if (right == 0.0 && integers) return false;
            v = left / right;
            break;
        case '+': v = left + right; break;
        case '-': v = left - right; break;
        default: return false;
        }
        values.back() = v;
    }
    if (values.size() != 1) return false;
    result = values[0];
    return true;
}
} // namespace config
