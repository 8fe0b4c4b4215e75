// Test support of the persistence tests: a stored node class, its factory, byte builders and a
// scoped persistors manager.
#pragma once

#include "common/include/CommonModule.h"
#include "common/include/FactoryManager.h"
#include "common/include/PersistorsManager.h"
#include "common/include/Serializer/Serializer.h"
#include "common/include/Unknown.h"
#include "common/include/dprintf.h"
#include "platform/win32/comptr.h"

#include <cstdint>
#include <string>

namespace persist_test
{
using namespace Brastel::Common;

// A node of a test graph: two scalars and two references it does not own (the serializer that
// loaded it keeps it alive).
class TestNode : public Unknown<Serializable>
{
public:
    TestNode();
    TestNode(int32_t value, const std::string& label) : TestNode()
    {
        this->value = value;
        this->label = label;
    }
    // Given its persistor and name from the start.
    TestNode(Persistor* persistor, const std::string& name);
    void serialize(Serializer& s) override
    {
        s << value;
        serializeString(s, label);
        serializePointer(s, left);
        serializePointer(s, right);
    }

    int32_t value = 0;
    std::string label;
    TestNode* left = nullptr;
    TestNode* right = nullptr;
};
} // namespace persist_test

BRASTEL_CLASS_NAME(persist_test::TestNode, "class TestNode");

namespace persist_test
{
inline TestNode::TestNode()
{
    setIdentifier(classIdentifier<TestNode>());
}

inline TestNode::TestNode(Persistor* persistor, const std::string& name) : Unknown<Serializable>(persistor, name)
{
    setIdentifier(classIdentifier<TestNode>());
}

// A factory manager that makes TestNode.
inline platform::ComPtr<FactoryManager> nodeFactory()
{
    platform::ComPtr<FactoryManager> manager(new FactoryManager);
    manager->addFactory(new StandardFactory<TestNode>());
    return manager;
}

// Little-endian byte strings of the stored forms.
struct Bytes
{
    std::string s;
    Bytes& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
        return *this;
    }
    Bytes& str(const std::string& v)
    {
        u32(static_cast<uint32_t>(v.size()));
        s += v;
        return *this;
    }
    Bytes& byte(unsigned v)
    {
        s.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes& raw(const std::string& v)
    {
        s += v;
        return *this;
    }
    // A record of a class named without GUID.
    Bytes& record(const std::string& className, const std::string& persistor, const std::string& name)
    {
        return str(className).byte(1).str(persistor).str(name);
    }
    Bytes& nullRecord()
    {
        return u32(0).byte(0).raw(std::string("\x8F\xC6\xCC\xFE\xA5\x2F\x5F\x48\xBC\xD6\x09\xF2\x84\xCE\xB7\x44", 16)).u32(0).u32(0);
    }
};

// Installs a manager as globalPersistorsManager for the life of the object.
class ScopedPersistors
{
public:
    ScopedPersistors() : manager(quietManager()), previous(globalPersistorsManager)
    {
        globalPersistorsManager = manager.get();
    }
    ~ScopedPersistors() { globalPersistorsManager = previous; }
    ScopedPersistors(const ScopedPersistors&) = delete;
    ScopedPersistors& operator=(const ScopedPersistors&) = delete;
    PersistorsManager* operator->() const { return manager.get(); }

    // Lists the name with the storage serializer's class and the path, and opens it for creating.
    platform::ComPtr<Persistor> listedWriter(const std::string& name, const std::string& path)
    {
        manager->add(name, defaultPersistorIdentifier(), path, false);
        platform::ComPtr<Persistor> writer;
        manager->query(&writer, name, Persistor::Create);
        return writer;
    }

    // Made without the "Failed to parse " lines of a folder without lists.
    static PersistorsManager* quietManager()
    {
        DPrintOutputProc output = pDPrintOutputProc;
        pDPrintOutputProc = nullptr;
        PersistorsManager* made = new PersistorsManager;
        pDPrintOutputProc = output;
        return made;
    }

    platform::ComPtr<PersistorsManager> manager;
    PersistorsManager* previous;
};

// Collects the dprintf output for the life of the object.
class DPrintCapture
{
public:
    DPrintCapture() : previous(pDPrintOutputProc)
    {
        collected().clear();
        pDPrintOutputProc = [](const char* text) { collected() += text; };
    }
    ~DPrintCapture() { pDPrintOutputProc = previous; }
    DPrintCapture(const DPrintCapture&) = delete;
    DPrintCapture& operator=(const DPrintCapture&) = delete;
    const std::string& text() const { return collected(); }
    void clear() { collected().clear(); }

private:
    static std::string& collected()
    {
        static std::string text;
        return text;
    }
    DPrintOutputProc previous;
};

// The text of an exception thrown in either form; "" for none.
template <class F>
std::string thrownText(F f)
{
    try
    {
        f();
    }
    catch (const char* text)
    {
        return text;
    }
    catch (const std::string& text)
    {
        return "string:" + text;
    }
    return "";
}
} // namespace persist_test
