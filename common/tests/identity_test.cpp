// Identifiers, reference counting and the COM-style smart pointer.
#include "AssertCapture.h"

#include "common/include/Identifiable.h"
#include "common/include/Unknown.h"
#include "platform/win32/comptr.h"

#include <gtest/gtest.h>

using namespace Brastel::Common;

namespace
{
// A full GUID used wherever a test needs a nonzero class id.
constexpr GUID kGuidA = {0x41D1CFF0, 0x1696, 0x4FD0, {0x9A, 0x4B, 0xDA, 0x0C, 0x5C, 0x8E, 0x87, 0x71}};
// These two GUIDs differ only in the lowest byte of Data1, which is the first stored byte, so that
// byte alone decides their order.
constexpr GUID kGuid8F = {0x0000008F, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID kGuid10 = {0x00000010, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// Its stored byte layout is checked byte by byte in StoredGuidBytes.
constexpr GUID kGuidNullObject = {0xFECCC68F, 0x2FA5, 0x485F, {0xBC, 0xD6, 0x09, 0xF2, 0x84, 0xCE, 0xB7, 0x44}};

// Counted uses Unknown's reference counting and increments *deaths in its destructor, so tests can
// see exactly when a Release deletes it.
class Counted : public Unknown<Identifiable>
{
public:
    explicit Counted(int* deaths = nullptr) : deaths_(deaths) {}
    ~Counted() override
    {
        if (deaths_) ++*deaths_;
    }

private:
    int* deaths_;
};

// FakeUnknown is shown below to return fixed counts and never delete, so Owned can live on the
// stack.
class Owned : public FakeUnknown<Identifiable>
{
};
} // namespace

TEST(Identifier, Equality)
{
    struct Case
    {
        const char* name;
        Identifier a, b;
        bool equal;
    };
    // A default Identifier matches an empty or null name with a zero GUID, a zero GUID adds
    // nothing to a name, and names are compared case-sensitively.
    const Case cases[] = {
        {"default and empty name", Identifier(), Identifier(""), true},
        {"default and a GUID alone", Identifier(), Identifier(kGuidA), false},
        {"name and name with zero GUID", Identifier("X"), Identifier(std::string("X"), GUID_NULL), true},
        {"same name, different GUID", Identifier(std::string("X"), kGuidA), Identifier("X"), false},
        {"names differ in case", Identifier("class A"), Identifier("class a"), false},
        {"same name and GUID", Identifier(std::string("X"), kGuidA), Identifier(std::string("X"), kGuidA), true},
        {"null name is empty", Identifier(static_cast<const char*>(nullptr)), Identifier(), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        // Equal identifiers must also be unordered both ways, so < agrees with ==.
        if (c.equal) { EXPECT_FALSE(c.a < c.b || c.b < c.a); }
    }
}

TEST(Identifier, OrdersByNameThenSignedGuidBytes)
{
    EXPECT_TRUE(Identifier(std::string("A"), kGuid10) < Identifier(std::string("B"), kGuid8F));
    EXPECT_FALSE(Identifier(std::string("B"), kGuid8F) < Identifier(std::string("A"), kGuid10));
    // 0x8F is negative as a signed byte, so it comes first.
    EXPECT_TRUE(Identifier(std::string("A"), kGuid8F) < Identifier(std::string("A"), kGuid10));
    EXPECT_FALSE(Identifier(std::string("A"), kGuid10) < Identifier(std::string("A"), kGuid8F));
    // Data1 is compared in its stored (little-endian) byte order: the low byte first.
    GUID low = {0x01000000, 0, 0, {}};
    GUID high = {0x00000002, 0, 0, {}};
    EXPECT_TRUE(Identifier(low) < Identifier(high));
    // A value is never less than itself, so the ordering stays strict.
    EXPECT_FALSE(Identifier(std::string("A"), kGuidA) < Identifier(std::string("A"), kGuidA));
}

TEST(Identifier, StoredGuidBytes)
{
    unsigned char bytes[16];
    // guidBytes writes Data1, Data2 and Data3 each lowest byte first, then Data4 as given: Data1
    // 0xFECCC68F becomes 8F C6 CC FE.
    guidBytes(kGuidNullObject, bytes);
    const unsigned char expected[16] = {0x8F, 0xC6, 0xCC, 0xFE, 0xA5, 0x2F, 0x5F, 0x48,
                                        0xBC, 0xD6, 0x09, 0xF2, 0x84, 0xCE, 0xB7, 0x44};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
}

TEST(Identifier, SettersAndFlag)
{
    Identifier id("class lLandObject");
    // A name alone sets the no-GUID flag, renaming keeps it, and only setGUID clears it.
    EXPECT_TRUE(id.getNoGuid());
    id.setClassName("class Other");
    EXPECT_TRUE(id.getNoGuid());
    EXPECT_TRUE(IsEqualGUID(id.getGUID(), GUID_NULL));
    id.setGUID(kGuidA);
    EXPECT_FALSE(id.getNoGuid());
    EXPECT_EQ(id.getClassName(), "class Other");
    id.setClassName("class Third");
    // Once cleared, the flag stays cleared through later renames.
    EXPECT_FALSE(id.getNoGuid());
    EXPECT_TRUE(IsEqualGUID(id.getGUID(), kGuidA));
    EXPECT_FALSE(Identifier(kGuidA).getNoGuid());
    EXPECT_EQ(Identifier(kGuidA).getClassName(), "");
}

TEST(Unknown, CountsAndDeletesAtZero)
{
    int deaths = 0;
    auto* object = new Counted(&deaths);
    // The count starts at 0, so the first AddRef returns 1, and the Release that returns 0 runs
    // the destructor once.
    EXPECT_EQ(object->AddRef(), 1u);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(deaths, 1);
}

// A copy, or an object assigned from another, is deleted when its own references are released.
TEST(Unknown, ACopyCountsItsOwnReferences)
{
    int deaths = 0;
    auto* source = new Counted(&deaths);
    source->AddRef();
    source->AddRef();
    // The copy starts its own count at zero rather than taking the source's 2, so one AddRef and
    // one Release delete it.
    auto* copy = new Counted(*source);
    EXPECT_EQ(copy->AddRef(), 1u);
    EXPECT_EQ(copy->Release(), 0u);
    EXPECT_EQ(deaths, 1);
    auto* target = new Counted(&deaths);
    target->AddRef();
    *target = *source;
    // The assignment kept target's own count of 1 rather than the source's 2, so a single Release
    // deletes it.
    EXPECT_EQ(target->Release(), 0u);
    EXPECT_EQ(deaths, 2);
    // source still holds both of its references after being copied and assigned from.
    EXPECT_EQ(source->Release(), 1u);
    EXPECT_EQ(source->Release(), 0u);
    EXPECT_EQ(deaths, 3);
}

TEST(Unknown, ReleaseBelowZeroReportsAndDeletes)
{
    AssertCapture asserts;
    int deaths = 0;
    auto* object = new Counted(&deaths);
    // Releasing an object that was never AddRef'd gives -1 when read as signed; the object is
    // still deleted and one assertion is reported.
    EXPECT_EQ(static_cast<int32_t>(object->Release()), -1);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(asserts.count(), 1u);
}

TEST(Unknown, QueryInterfaceAnswersNoInterface)
{
    Counted counted;
    Owned owned;
    void* out = &counted;
    // The out pointer is preset to a non-null value so the test can show that QueryInterface
    // clears it, even for IID_IUnknown.
    EXPECT_EQ(counted.QueryInterface(IID_IUnknown, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    out = &owned;
    EXPECT_EQ(owned.QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(FakeUnknown, NeverCountsNorDeletes)
{
    Owned owned;
    for (int i = 0; i < 3; ++i)
    {
        // AddRef always returns 2 and Release always 1, however often they are called.
        EXPECT_EQ(owned.AddRef(), 2u);
        EXPECT_EQ(owned.Release(), 1u);
        EXPECT_EQ(owned.Release(), 1u);
    }
}

TEST(ComPtr, HoldsOneReference)
{
    int deaths = 0;
    {
        // a takes the first reference and the copy b a second, so the manual AddRef returns 3.
        platform::ComPtr<Counted> a(new Counted(&deaths));
        platform::ComPtr<Counted> b = a;
        EXPECT_EQ(a->AddRef(), 3u);
        a->Release();
        a = a.get();   // self-assignment keeps the object
        b.reset();
        EXPECT_EQ(deaths, 0);
        Counted* raw = nullptr;
        // After b.reset() the count is 1; copyTo adds one, so raw->Release returns 1, and a's
        // destructor then drops the last reference, giving deaths 1.
        a.copyTo(&raw);
        EXPECT_EQ(raw->Release(), 1u);
    }
    EXPECT_EQ(deaths, 1);
}
