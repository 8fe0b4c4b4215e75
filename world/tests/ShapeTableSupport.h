// Shape-table fixtures written in code (CR LF line ends) and a database loaded from them, with
// the diagnostics and message boxes of the load captured.
#pragma once

#include "common/include/dprintf.h"
#include "platform/win32/user.h"
#include "tools/testing/TempDir.h"
#include "world/Source/LandObjects/lTypeObjectManager.h"

#include <string>

namespace worldtest
{
inline std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Collects dprintf output and message boxes for its lifetime.
class OutputCapture
{
public:
    OutputCapture() : oldPrint_(pDPrintOutputProc), oldBox_(platform::setMessageBoxHook(&OutputCapture::box))
    {
        pDPrintOutputProc = &OutputCapture::print;
        text().clear();
        boxes().clear();
    }
    ~OutputCapture()
    {
        pDPrintOutputProc = oldPrint_;
        platform::setMessageBoxHook(oldBox_);
    }
    static std::string& text()
    {
        static std::string t;
        return t;
    }
    static std::string& boxes()
    {
        static std::string b;
        return b;
    }
    bool printed(const std::string& s) const { return text().find(s) != std::string::npos; }

private:
    static void print(const char* t) { text() += t; }
    static void box(const char* t, const char* caption, UINT) { boxes() += std::string(caption) + ": " + t + "\n"; }
    DPrintOutputProc oldPrint_;
    platform::MessageBoxHook oldBox_;
};

// A "Vudur" folder of shape tables and the database loaded from it.
class ShapeTableFolder
{
public:
    ShapeTableFolder() { dir.mkdir("Vudur"); }
    ~ShapeTableFolder() { unload(); }

    void write(const std::string& name, const std::string& lfText) { dir.write("Vudur/" + name, crlf(lfText)); }
    std::string folder() const { return dir.path() + "/Vudur"; }
    std::string binary() const { return folder() + "/Shapes.bin"; }

    // A new global database loaded from the folder; the binary cache only when asked for.
    bool load(bool withBinary = false)
    {
        unload();
        createTypeObjectManager();
        const std::string bin = binary();
        return globalTypeObjectManager->load(folder().c_str(), "shadows.sht", withBinary ? bin.c_str() : nullptr);
    }
    void unload()
    {
        if (globalTypeObjectManager) destroyTypeObjectManager(globalTypeObjectManager);
    }
    lTypeObjectManager& db() { return *globalTypeObjectManager; }

    testing_support::TempDir dir;
};
} // namespace worldtest
