// Stored forms of the serializers: scalars, strings, identifiers, records, containers and object
// references, and the two buffer serializers.
#include "PersistTestSupport.h"

#include "AssertCapture.h"
#include "common/include/Serializer/Bufferizer.h"
#include "common/include/Serializer/CommonSerializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

using namespace persist_test;

namespace
{
// Runs the body against a fresh growing Bufferizer and returns every byte it wrote as one string,
// so each case can compare its whole stored form with a single expected value.
std::string written(const std::function<void(Serializer&)>& body)
{
    platform::ComPtr<Bufferizer> out(new Bufferizer);
    body(*out);
    const void* bytes = nullptr;
    uint32_t size = 0;
    // The bytes are copied into the returned string here, while `out` still holds them.
    out->getBuffer(bytes, size);
    return std::string(static_cast<const char*>(bytes), size);
}

// Gives a Bufferizer that loads from the given bytes; the size is narrowed to 32 bits, which these
// short test inputs never exceed.
platform::ComPtr<Bufferizer> reader(const std::string& bytes)
{
    return platform::ComPtr<Bufferizer>(new Bufferizer(bytes.data(), static_cast<uint32_t>(bytes.size())));
}
} // namespace

// Each case writes one value and lists the exact bytes expected: integers low byte first, long and
// unsigned long in 4 bytes, long double in the same 8 bytes as a double, strings as a 4-byte
// length and then their bytes.
TEST(SerializerForms, ScalarsMoveTheirLittleEndianBytes)
{
    struct Case
    {
        const char* name;
        std::function<void(Serializer&)> write;
        std::string bytes;
    };
    // Worked examples: int 0x01020304 is expected as 04 03 02 01; short -2, that is 0xFFFE, as FE
    // FF; the string "ab\0c" as 04 00 00 00 and then its four bytes, the embedded zero included.
    const std::vector<Case> cases = {
        {"bool", [](Serializer& s) { bool v = true; s << v; }, "\x01"},
        {"char", [](Serializer& s) { char v = 'A'; s << v; }, "A"},
        {"unsigned char", [](Serializer& s) { unsigned char v = 0xFE; s << v; }, "\xFE"},
        {"short", [](Serializer& s) { short v = -2; s << v; }, "\xFE\xFF"},
        {"unsigned short", [](Serializer& s) { unsigned short v = 0xBEEF; s << v; }, "\xEF\xBE"},
        {"int", [](Serializer& s) { int v = 0x01020304; s << v; }, "\x04\x03\x02\x01"},
        {"unsigned int", [](Serializer& s) { unsigned v = 0xA0B0C0D0u; s << v; }, "\xD0\xC0\xB0\xA0"},
        {"long", [](Serializer& s) { long v = -3; s << v; }, "\xFD\xFF\xFF\xFF"},
        {"unsigned long", [](Serializer& s) { unsigned long v = 0xFFFFFFFFul; s << v; }, "\xFF\xFF\xFF\xFF"},
        {"float", [](Serializer& s) { float v = 1.0f; s << v; }, std::string("\x00\x00\x80\x3F", 4)},
        {"double", [](Serializer& s) { double v = -2.0; s << v; }, std::string("\x00\x00\x00\x00\x00\x00\x00\xC0", 8)},
        {"long double", [](Serializer& s) { long double v = 0.5L; s << v; }, std::string("\x00\x00\x00\x00\x00\x00\xE0\x3F", 8)},
        {"empty string", [](Serializer& s) { std::string v; serializeString(s, v); }, std::string(4, '\0')},
        {"string", [](Serializer& s) { std::string v("ab\0c", 4); serializeString(s, v); }, std::string("\x04\0\0\0ab\0c", 8)},
        {"identifier by name", [](Serializer& s) { Identifier v("class X"); serializeIdentifier(s, v); },
         Bytes().str("class X").byte(1).s},
        {"identifier with GUID",
         [](Serializer& s) {
             // Data1 0x04030201, Data2 0x0605 and Data3 0x0807, each stored low byte first, come
             // out as bytes 01 to 08 in order, then the eight Data4 bytes unchanged; the flag byte
             // after the name is 0 here and 1 in the by-name case.
             Identifier v("N", GUID{0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 16}});
             serializeIdentifier(s, v);
         },
         Bytes().str("N").byte(0).raw(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16)).s},
        {"record", [](Serializer& s) { Record r(Identifier("C"), "P", "n"); serializeRecord(s, r); },
         Bytes().record("C", "P", "n").s},
        {"vector of ints", [](Serializer& s) { std::vector<int> v{1, -1}; serializeVector(s, v); },
         Bytes().u32(2).u32(1).u32(0xFFFFFFFF).s},
        {"vector of strings", [](Serializer& s) { std::vector<std::string> v{"x", ""}; serializeVector(s, v); },
         Bytes().u32(2).str("x").str("").s},
    };
    // SCOPED_TRACE puts the case name on any failure in the loop, since the lambdas themselves
    // carry no name.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.write), c.bytes);
    }
}

TEST(SerializerForms, LoadsWidenAndRoundTrip)
{
    // Input: two all-ones words, the byte 7, "hello" with its length word, and the eight bytes of
    // the double 1.0, so the reads below use up the buffer exactly.
    auto in = reader(Bytes().u32(0xFFFFFFFF).u32(0xFFFFFFFF).byte(7).str("hello").raw(std::string("\0\0\0\0\0\0\xF0\x3F", 8)).s);
    long l = 0;
    unsigned long ul = 0;
    bool b = false;
    std::string text = "old";
    long double ld = 0;
    *in << l << ul << b;
    serializeString(*in, text);
    *in << ld;
    EXPECT_EQ(l, -1);            // sign-extended from 4 bytes
    EXPECT_EQ(ul, 0xFFFFFFFFul); // not sign-extended
    EXPECT_TRUE(b);              // any non-zero byte is true, never an invalid bool
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(ld, 1.0L);
    // The conversion to bool turns true only after a failed read (see the short-read test), so
    // false here means every value above found its bytes.
    EXPECT_FALSE(static_cast<bool>(*in));

    Identifier id("kept", GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}});
    // A by-name form: the stored name and the flag byte 1 overwrite what the identifier held
    // before.
    auto byName = reader(Bytes().str("other").byte(1).s);
    serializeIdentifier(*byName, id);
    EXPECT_EQ(id.getClassName(), "other");
    EXPECT_TRUE(id.getNoGuid());
    EXPECT_EQ(id.getGUID().Data1, 1u);  // a GUID not read keeps its value
}

TEST(SerializerForms, RecordOrder)
{
    // The identifier is compared first (a precedes b although its name "z" is larger), then the
    // persistor name, then the last name.
    Record a(Identifier("A"), "", "z");
    Record b(Identifier("B"), "", "a");
    Record withPersistor(Identifier("A"), "p", "a");
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a < withPersistor);  // empty persistor name first
    EXPECT_FALSE(withPersistor < a);
    EXPECT_TRUE(Record(Identifier("A"), "p", "a") < Record(Identifier("A"), "p", "b"));
}

TEST(SerializerForms, MapLoadKeepsPairsAlreadyPresent)
{
    // `kept` owns the node that the target map points to; the map holds raw pointers and does not
    // keep it alive.
    platform::ComPtr<TestNode> kept(new TestNode(1, "kept"));
    platform::ComPtr<FactoryManager> factory = nodeFactory();
    unsigned char block[256];
    platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
    out->Open(Persistor::Create, block, sizeof block);
    std::map<unsigned long, TestNode*> source{{5, nullptr}, {9, nullptr}};
    // A map is stored as its count, then each key followed by its pointer's record; null pointers
    // become the null record, as the expected bytes show.
    serializeMap(*out, source);
    uint32_t used = 0;
    out->Close(used);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), used),
              Bytes().u32(2).u32(5).nullRecord().u32(9).nullRecord().s);

    platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
    in->setFactory(factory);
    in->Open(Persistor::Read, block, used);
    // Loading adds only keys not yet present: 9 comes in as null, while 5 and 7 keep the pointer
    // they had, giving three pairs.
    std::map<unsigned long, TestNode*> target{{5, kept.get()}, {7, kept.get()}};
    serializeMap(*in, target);
    EXPECT_EQ(target.size(), 3u);
    EXPECT_EQ(target[5], kept.get());  // the pair read for key 5 is dropped
    EXPECT_EQ(target[7], kept.get());
    EXPECT_EQ(target[9], nullptr);
}

TEST(SerializerForms, NullReferenceIsTheTwentyNineByteNullRecord)
{
    unsigned char block[64];
    platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
    out->Open(Persistor::Create, block, sizeof block);
    TestNode* none = nullptr;
    serializePointer(*out, none);
    uint32_t used = 0;
    out->Close(used);
    // The size is asserted before the byte comparison, so a changed null-record length stops the
    // test at once.
    ASSERT_EQ(used, 29u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), used), Bytes().nullRecord().s);

    platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
    in->Open(Persistor::Read, block, used);
    // Starts from a non-null value, never dereferenced, so the test can tell that loading the null
    // record writes nullptr instead of leaving the pointer alone.
    TestNode* loaded = reinterpret_cast<TestNode*>(1);
    serializePointer(*in, loaded);
    EXPECT_EQ(loaded, nullptr);
}

TEST(CommonBufferizer, CapacityIsExact)
{
    // Eight bytes hold exactly two ints; the third write is expected to throw and leave the used
    // count at 8.
    unsigned char block[8];
    platform::ComPtr<CommonBufferizer> out(CommonBufferizer::Create());
    out->Open(Persistor::Create, block, sizeof block);
    int a = 1, b = 2, c = 3;
    *out << a << b;
    EXPECT_EQ(thrownText([&] { *out << c; }), "Buffer overload");
    uint32_t used = 0;
    out->Close(used);
    EXPECT_EQ(used, 8u);
    // Two calls with the same identifier are expected to get "0" and then "1".
    EXPECT_EQ(out->allocate(Identifier("X")), "0");
    EXPECT_EQ(out->allocate(Identifier("X")), "1");
}

TEST(CommonBufferizer, DamagedLengthsFailWithoutAllocating)
{
    // a string and a vector that claim four thousand million elements in an 8-byte buffer
    const std::string bytes = Bytes().u32(0xFFFFFFFF).u32(0).s;
    platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
    in->Open(Persistor::Read, const_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    std::string text;
    EXPECT_EQ(thrownText([&] { serializeString(*in, text); }), "Buffer overload");
    // Reopened so the vector read starts again at offset 0 after the string read threw.
    in->Open(Persistor::Read, const_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    std::vector<int> values;
    EXPECT_EQ(thrownText([&] { serializeVector(*in, values); }), "Buffer overload");
    // One element is expected: the count word claims 0xFFFFFFFF, the second word is loaded as the
    // first int, and the next read finds no bytes and throws.
    EXPECT_EQ(values.size(), 1u);
}

TEST(CommonBufferizer, UnknownPersistorInARecordIsRefused)
{
    // a stored record that names a persistor by a file name: never opened as a path
    ScopedPersistors persistors;
    // The stored persistor name is a file path; loading is expected to throw instead of using it.
    const std::string bytes = Bytes().record("class TestNode", "/etc/passwd", "x").s;
    platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
    in->setFactory(nodeFactory());
    in->Open(Persistor::Read, const_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    TestNode* node = nullptr;
    EXPECT_EQ(thrownText([&] { serializePointer(*in, node); }), "Serializer: unknown persistor");
}

TEST(CommonBufferizer, WithoutFactoryOrWithUnknownClassLoadFails)
{
    // A record naming TestNode with an empty persistor: without a factory set, loading it throws.
    const std::string known = Bytes().record("class TestNode", "", "0").s;
    platform::ComPtr<CommonBufferizer> in(CommonBufferizer::Create());
    in->Open(Persistor::Read, const_cast<char*>(known.data()), static_cast<uint32_t>(known.size()));
    TestNode* node = nullptr;
    EXPECT_EQ(thrownText([&] { serializePointer(*in, node); }), "Serializer: no factory");

    // With a factory set but a class name it does not know, loading throws a different text.
    const std::string unknown = Bytes().record("class Other", "", "0").s;
    in->setFactory(nodeFactory());
    in->Open(Persistor::Read, const_cast<char*>(unknown.data()), static_cast<uint32_t>(unknown.size()));
    EXPECT_EQ(thrownText([&] { serializePointer(*in, node); }), "Serializer: unrecognized persistable");
}

TEST(Bufferizer, ShortReadSetsTheFlagAndStopsEveryTransfer)
{
    // Three bytes cannot hold the 4-byte int: that read fails and raises the flag, and the char
    // read after it is skipped too, so both keep their old values.
    auto in = reader("abc");
    int value = 42;
    char c = 'z';
    *in << value << c;
    EXPECT_TRUE(static_cast<bool>(*in));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(c, 'z');

    // The growing bufferizer stores a short in 2 bytes and a char in 1, giving size 3.
    platform::ComPtr<Bufferizer> out(new Bufferizer);
    short s = 1;
    char ch = 2;
    *out << s << ch;
    const void* bytes = nullptr;
    uint32_t size = 0;
    out->getBuffer(bytes, size);
    EXPECT_EQ(size, 3u);

    // object references do not go through it
    Persistable* none = nullptr;
    EXPECT_EQ(thrownText([&] { out->persist(none); }), "Not implemented");

    // a damaged count stops at the failed read instead of running on
    auto counted = reader(Bytes().u32(0xFFFFFFFF).u32(1).s);
    std::vector<std::string> strings;
    serializeVector(*counted, strings);
    EXPECT_TRUE(static_cast<bool>(*counted));
    EXPECT_LE(strings.size(), 2u);

    // Copied while `in` carries its failed flag; `in` then loads 5 from its new buffer, while the
    // copy still reports failure.
    Bufferizer copy(*in);
    in->setBuffer("\x05\0\0\0", 4);
    int five = 0;
    *in << five;
    EXPECT_EQ(five, 5);
    EXPECT_TRUE(static_cast<bool>(copy));  // a copy keeps its own state

    // A null pointer with a non-zero size is expected to raise exactly one assertion, caught here
    // so the test goes on.
    AssertCapture asserts;
    in->setBuffer(nullptr, 3);
    EXPECT_EQ(asserts.count(), 1u);
}

TEST(PersistorBase, UnimplementedOperationsThrowTheirText)
{
    // Plain adds nothing to Unknown<Serializer>, so each call below reaches the base: transfers,
    // close and save throw, open returns false, isLoading is true and allocate returns an empty
    // name.
    struct Plain : Unknown<Serializer>
    {
    };
    platform::ComPtr<Plain> p(new Plain);
    int i = 0;
    EXPECT_EQ(thrownText([&] { *p << i; }), "Not implemented");
    EXPECT_EQ(thrownText([&] { p->close(); }), "Not implemented");
    EXPECT_EQ(thrownText([&] { p->save(nullptr); }), "Not implemented");
    EXPECT_FALSE(p->open(std::string("x"), Persistor::Read));
    EXPECT_TRUE(p->isLoading());
    EXPECT_EQ(p->allocate(Identifier("X")), "");

    // load by identifier and name: made by the factory, named, attached; not kept by the base
    p->setFactory(nodeFactory());
    Persistable* loaded = nullptr;
    // Even with a factory set, load is expected to throw and leave the out pointer null.
    EXPECT_EQ(thrownText([&] { p->load(classIdentifier<TestNode>(), "n", &loaded); }), "Not implemented");
    EXPECT_EQ(loaded, nullptr);
}
