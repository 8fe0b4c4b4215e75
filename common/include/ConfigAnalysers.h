// The lexical analyser (text to token list) and the syntactic analyser (token list to tree).
#pragma once

#include "common/include/ConfigToken.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config
{
class LexicalAnalyser
{
public:
    struct Error
    {
        std::string message;
        uint32_t offset;
        uint32_t length;
        int systemError = 0;   // errno of a file that cannot be read
    };

    LexicalAnalyser() = default;
    LexicalAnalyser(const LexicalAnalyser&) = delete;
    LexicalAnalyser& operator=(const LexicalAnalyser&) = delete;
    virtual ~LexicalAnalyser();

    // Registers a kind, tried after those registered before it; the analyser owns it.
    bool addToken(Token* kind);
    bool isReady() const { return ready_; }
    void clearTokens();
    // The whole file as raw bytes; false when it cannot be opened or read.
    bool readFile(const std::string& path, std::string& text);
    // Appends the tokens of the text; throws Error "Unknown symbol" where no kind accepts a byte.
    bool tokenize(const std::string& text) { return tokenize(std::string_view(text)); }
    bool tokenize(std::string_view text);
    // Throws Error "Error opening file", with the read's errno, when the file cannot be read.
    bool parse(const std::string& path);
    // A length of 0 or less means the text ends at its terminating zero.
    bool parse(const char* text, int32_t length);
    const TokenList& tokens() const { return tokens_; }

private:
    // For each first byte, the kinds that may accept text starting with it, in registration order.
    const std::vector<Token*>& candidates(unsigned char first);

    bool ready_ = false;
    std::vector<Token*> kinds_;
    TokenList tokens_;
    std::array<std::vector<Token*>, 256> candidates_;
    bool candidatesStale_ = true;
};

class SyntacticAnalyser
{
public:
    struct Error
    {
        std::string message;
        uint32_t offset;
        uint32_t length;
    };

    SyntacticAnalyser() = default;
    SyntacticAnalyser(const SyntacticAnalyser&) = delete;
    SyntacticAnalyser& operator=(const SyntacticAnalyser&) = delete;
    virtual ~SyntacticAnalyser();

    void setTree(TokenTree* tree);
    bool isReady() const { return ready_; }
    // Releases the old grammar and takes the new root rule.
    bool setRule(const Rule& rule);
    // Fills the tree from the token list; throws Error "End Of File" or "Error" when it does not parse.
    bool analyse(const TokenList& tokens);

private:
    bool ready_ = false;
    TokenTree* tree_ = nullptr;
    Rule root_;
};
} // namespace config
