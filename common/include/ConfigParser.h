// ConfigParser: reads, walks, edits and writes the nested text configuration files
// (named blocks, named values, lists).
#pragma once

#include "common/include/ConfigTree.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace config
{
class Token;
class LexicalAnalyser;
class SyntacticAnalyser;
} // namespace config

class ConfigParser
{
public:
    using TokenTree = config::tree<config::Token*>;

    // Where and why the last parse failed; also thrown (default-constructed) by the iterator.
    class Error
    {
    public:
        Error() = default;
        void reset()
        {
            message.clear();
            row = -1;
            column = -1;
        }

        std::string message;
        int32_t row = -1;    // line of the offending token, from 1
        int32_t column = -1; // byte offset of the offending token from the start of the text
    };

    // Stands on one item of one level of the parsed configuration. A named level holds blocks and
    // assignments (the top level, a block's items); a bare-value level holds list elements.
    class iterator
    {
    public:
        enum Type
        {
            None = 0,
            Block = 1,
            Integer = 2,
            Real = 3,
            String = 4,
            List = 5,
        };

        iterator() = default;
        iterator(TokenTree* tree, TokenTree::iterator position, bool named);

        iterator& operator++();
        iterator operator++(int);
        bool operator==(const iterator& other) const;
        bool operator!=(const iterator& other) const { return !(*this == other); }
        bool isEnd() const;
        bool isLast() const;
        config::Token* operator*() const;

        // Children of a block, elements of a list (also through an assignment of a list). Throw
        // Error at an end position.
        iterator begin() const;
        iterator end() const;
        iterator find(std::string name) const;
        Type getType() const;
        // Throws Error at an end position; "" for anything but a block or an assignment.
        std::string name() const;
        // Throws Error at an end position or for an empty name; false for a list element.
        bool setName(const std::string& name);

        // False (out-argument untouched) when the item has no value of that type. An integer reads
        // as a real; a real never reads as an integer; numbers never read as strings.
        bool getInt(int32_t& value) const;
        bool getDouble(double& value) const;
        bool getString(std::string& value) const;
        bool getBool(bool& value) const;
        // The same, throwing Error when the value does not convert.
        int32_t getInt() const;
        double getDouble() const;
        float getFloat() const;
        std::string getString() const;
        bool getBool() const;
        bool get(int32_t& value) const { return getInt(value); }
        bool get(double& value) const { return getDouble(value); }
        bool get(std::string& value) const { return getString(value); }
        bool get(bool& value) const { return getBool(value); }
        bool get(float& value) const;
        // The elements of a list, or the values of a block's assignments; false on an empty list or
        // at the first element that does not convert (the elements read so far stay).
        bool getList(std::list<std::string>& values) const;
        bool getList(std::vector<int32_t>& values) const;

        // The value keeps its class: false when the item holds no value of a fitting class.
        bool setInt(int32_t value);
        bool setDouble(double value);
        bool setFloat(float value);
        bool setString(const std::string& value);
        bool setBool(bool value);
        bool set(int32_t value) { return setInt(value); }
        bool set(float value) { return setFloat(value); }
        bool set(double value) { return setDouble(value); }
        bool set(const std::string& value) { return setString(value); }
        bool set(const char* value) { return setString(value); }
        bool set(bool value) { return setBool(value); }

        // Inserts before this position in its level (at an end, as the last item of the level).
        // The unnamed value forms name a new assignment "default"; the named forms throw Error for
        // an empty name, before anything is inserted.
        iterator insertBlock(const std::string& name);
        iterator insertInt(int32_t value);
        iterator insertDouble(double value);
        iterator insertFloat(float value);
        iterator insertString(const std::string& value);
        iterator insertBool(bool value);
        iterator insertInt(const std::string& name, int32_t value);
        iterator insertDouble(const std::string& name, double value);
        iterator insertFloat(const std::string& name, float value);
        iterator insertString(const std::string& name, const std::string& value);
        iterator insertBool(const std::string& name, bool value);
        iterator insert(const std::string& name, int32_t value) { return insertInt(name, value); }
        iterator insert(const std::string& name, double value) { return insertDouble(name, value); }
        iterator insert(const std::string& name, float value) { return insertFloat(name, value); }
        iterator insert(const std::string& name, const std::string& value) { return insertString(name, value); }
        iterator insert(const std::string& name, const char* value) { return insertString(name, value); }
        iterator insert(const std::string& name, bool value) { return insertBool(name, value); }
        // Removes the item with everything below it; returns the next item. Throws a constant
        // text at an end position.
        iterator erase();

    private:
        friend class ConfigParser;
        config::Token* value() const;
        iterator insertValue(config::Token* value);
        template <class F>
        iterator insertNamed(const std::string& name, F insertUnnamed);

        bool named_ = true;
        TokenTree::iterator position_;
        TokenTree* tree_ = nullptr;
    };

    ConfigParser();
    virtual ~ConfigParser();
    ConfigParser(const ConfigParser&) = delete;
    ConfigParser& operator=(const ConfigParser&) = delete;

    // Parses a file (through the path resolver); false on failure, see getLastError.
    bool parse(const std::string& path);
    // Parses a text in memory: exactly `length` bytes, or up to the terminating zero when length
    // is 0 or less. An error keeps only its column (the byte offset).
    bool parse(const char* text, int32_t length);
    // Empties the configuration.
    void reset();
    // Writes the file of the last successful parse from a file; false when there is none.
    bool save();
    // Writes the file with CR LF line ends through a temporary file, so a failed save leaves the
    // earlier file intact. False when an item cannot be written or the file cannot be written.
    bool save(const std::string& path);
    // The text with LF line ends in a new array (free with delete[]); length counts the final zero.
    bool save(char** text, int32_t& length);

    iterator begin();
    iterator end();
    iterator find(std::string name);

    bool isInitialized() const { return initialized_; }
    bool getLastError(Error& error) const;
    int32_t getErrorLine() const { return lastError_.row; }
    int32_t getErrorColumn() const { return lastError_.column; }

private:
    bool getRowAndTextFromOffset(std::string path, uint32_t offset, uint32_t length, uint32_t* row, std::string* text);
    void dump(std::string path);
    bool saveItem(std::string& text, iterator item, int32_t& depth);
    bool saveValue(std::string& text, iterator item, int32_t& depth);
    void appendBuffer(std::string& text, const std::string& piece, int32_t count);

    bool initialized_ = false;
    std::string path_;
    TokenTree* tree_ = nullptr;
    config::LexicalAnalyser* lexer_ = nullptr;
    config::SyntacticAnalyser* syntax_ = nullptr;
    Error lastError_;
};

namespace config
{
// Rewrites the text in place with the backslash escapes that a quoted string decodes; always true.
bool escapeText(std::string& text);
// The line (from 1) of a byte offset: a CR LF pair, a lone CR and a lone LF each end one line.
uint32_t rowOfOffset(const std::string& text, size_t offset);
// Why the last parse of the file at `path` failed, in words: the analyser's reason (a line end that
// is not CR LF is named as such), the row, the column within the row (from 1) and the byte offset;
// for a text that ends inside an item, those of the end of the file.
std::string describeParseError(const ConfigParser& parser, const std::string& path);
} // namespace config
