// The landscape surface: heights, triangles, surface types and segment hits over the squares file.
#pragma once

#include "image/include/MappedFile.h"
#include "landscape/include/lSquareCells.h"
#include "landscape/include/lSquaresFile.h"
#include "platform/win32/types.h"

#include <map>
#include <vector>

namespace misc
{
// Intrusive reference count of cached landscape objects; the object deletes itself when a
// release takes the count below 1.
class IRefCounter
{
public:
    IRefCounter() = default;
    IRefCounter(const IRefCounter&) = delete;
    IRefCounter& operator=(const IRefCounter&) = delete;
    virtual ~IRefCounter() = default;
    virtual IRefCounter* addRef()
    {
        ++count_;
        return this;
    }
    virtual void release()
    {
        if (--count_ < 1) delete this;
    }
    virtual void decRef() { --count_; }
    int32_t refCount() const { return count_; }

private:
    int32_t count_ = 0;
};

// Holds one reference to a counted object.
template <class T> class RefHolder
{
public:
    RefHolder() = default;
    explicit RefHolder(T* p) { set(p); }
    RefHolder(const RefHolder& o) { set(o.p_); }
    RefHolder& operator=(const RefHolder& o)
    {
        set(o.p_);
        return *this;
    }
    ~RefHolder()
    {
        if (p_) p_->release();
    }
    // The new object is referenced before the old one is released, so storing the held object
    // again never deletes it.
    void set(T* p)
    {
        if (p) p->addRef();
        T* old = p_;
        p_ = p;
        if (old) old->release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};
} // namespace misc

namespace landscape
{
class lSurfaceDataManager;

// The terrain service over one squares file. Objects handed out by the caches point into the
// file's mapping and must not be used after the surface is closed. One thread.
class lSurface
{
public:
    // One square record of the file, shared by every layer that points to it.
    class lShape : public misc::IRefCounter
    {
    public:
        virtual void onCreate() {}
        // Surface-type id of the face's material; 33 outside the triangle-to-part table.
        virtual int getFaceType(int face) const;
        const Square* square = nullptr;
    };

    // One level-0 square with its layer-0 and layer-1 shapes.
    class lSquare : public misc::IRefCounter
    {
    public:
        virtual void onCreate() {}
        virtual void reservedHook() {}
        virtual bool reservedQuery(int, int, int) { return false; }
        SquareKey key;
        misc::RefHolder<lShape> layer0;
        misc::RefHolder<lShape> layer1;
    };

    // One block with its layer-2 and layer-3 shapes and its four squares, (2x + i, 2z + j) at i * 2 + j.
    class lRegion : public misc::IRefCounter
    {
    public:
        virtual void onCreate() {}
        SquareKey key;
        misc::RefHolder<lShape> layer2;
        misc::RefHolder<lShape> layer3;
        misc::RefHolder<lSquare> children[4];
    };

    // Closes first; maps the file (null manager: the default one). Raises misc::error
    // "can't open SURFACE file %s, cause: %s" when it cannot be opened, or the file's error.
    virtual void open(lSurfaceDataManager* manager, const char* path) = 0;
    // Releases the caches' references and the mapping.
    virtual void close() = 0;
    // Deletes the surface.
    virtual void release() = 0;
    virtual FILETIME getFileTime() const = 0;
    virtual void getSquareRange(SquareKey& min, SquareKey& max) const = 0;
    // The square range shifted right by one: the blocks the range starts and ends in.
    virtual void getBlockRange(SquareKey& min, SquareKey& max) const = 0;
    // Cached objects, built on a miss; the cache keeps the reference, the caller borrows it.
    virtual lSquare* getSquare(SquareKey key) = 0;
    virtual lRegion* getRegion(SquareKey blockKey) = 0;
    virtual const Square* findSquare(SquareKey key, unsigned layer) const = 0;
    virtual float getMaxHeightAround(float x, float z, float r) = 0;
    virtual float getMaxHeight(SquareKey key, unsigned layer) const = 0;
    virtual const lSquaresFile* getSquaresFile() const = 0;
    // Height of the level-0 face under (x, z), read from the file directly; 0.0 without one.
    virtual float getHeight(float x, float z) const = 0;
    virtual void getTriangle(SquareKey key, int face, Vector3& a, Vector3& b, Vector3& c, Vector3& normal) const = 0;
    virtual void getTriangleAt(float x, float z, Vector3& a, Vector3& b, Vector3& c, Vector3& normal) = 0;
    virtual int findFace(float x, float z, int& face, SquareKey& key) = 0;
    virtual int getSurfaceType(float x, float z) = 0;
    // First contact of the segment with the terrain (a start below ground is its own hit).
    virtual bool intersect(const Vector3& from, const Vector3& to, Vector3* hit) = 0;
    // Terrain points where the segment's ground track crosses triangle edges, in order.
    virtual int intersectAll(const Vector3& from, const Vector3& to, Vector3* points, int maxCount) = 0;
    virtual bool findNearestSeaOrLand(const Vector3& from, Vector3& point, bool wantSea, float maxRadius) = 0;
    virtual bool findFlatPlace(const Vector3& from, Vector3& point, float angle, float maxRadius) = 0;

protected:
    ~lSurface() = default;
};

// Factory of the cached objects, so that an embedding program can attach its own data to them.
class lSurfaceDataManager
{
public:
    virtual lSurface::lShape* createShape() = 0;
    virtual lSurface::lSquare* createSquare() = 0;
    virtual lSurface::lRegion* createRegion() = 0;

protected:
    ~lSurfaceDataManager() = default;
};

// Plain allocation of the three classes.
class lSurfaceDataManagerStub : public lSurfaceDataManager
{
public:
    lSurface::lShape* createShape() override { return new lSurface::lShape(); }
    lSurface::lSquare* createSquare() override { return new lSurface::lSquare(); }
    lSurface::lRegion* createRegion() override { return new lSurface::lRegion(); }
};

// The manager of surfaces opened without one.
lSurfaceDataManager& defaultSurfaceDataManager();

class lSurfaceImpl : public lSurface
{
public:
    lSurfaceImpl() = default;
    virtual ~lSurfaceImpl();
    lSurfaceImpl(const lSurfaceImpl&) = delete;
    lSurfaceImpl& operator=(const lSurfaceImpl&) = delete;

    void open(lSurfaceDataManager* manager, const char* path) override;
    void close() override;
    void release() override;
    FILETIME getFileTime() const override { return fileTime_; }
    void getSquareRange(SquareKey& min, SquareKey& max) const override;
    void getBlockRange(SquareKey& min, SquareKey& max) const override;
    lSquare* getSquare(SquareKey key) override;
    lRegion* getRegion(SquareKey blockKey) override;
    const Square* findSquare(SquareKey key, unsigned layer) const override;
    float getMaxHeightAround(float x, float z, float r) override;
    float getMaxHeight(SquareKey key, unsigned layer) const override;
    const lSquaresFile* getSquaresFile() const override { return root_; }
    float getHeight(float x, float z) const override;
    void getTriangle(SquareKey key, int face, Vector3& a, Vector3& b, Vector3& c, Vector3& normal) const override;
    void getTriangleAt(float x, float z, Vector3& a, Vector3& b, Vector3& c, Vector3& normal) override;
    int findFace(float x, float z, int& face, SquareKey& key) override;
    int getSurfaceType(float x, float z) override;
    bool intersect(const Vector3& from, const Vector3& to, Vector3* hit) override;
    int intersectAll(const Vector3& from, const Vector3& to, Vector3* points, int maxCount) override;
    bool findNearestSeaOrLand(const Vector3& from, Vector3& point, bool wantSea, float maxRadius) override;
    bool findFlatPlace(const Vector3& from, Vector3& point, float angle, float maxRadius) override;

    // One turn of the search spiral; false once the radius reaches the maximum.
    static bool spiralStep(Vector3& offset, float& radius, float& step, float maxRadius);

    // Cache sizes, for tests and diagnostics.
    size_t cachedShapes() const { return shapes_.size(); }
    size_t cachedSquares() const { return squareCount_; }
    size_t cachedRegions() const { return regions_.size(); }

private:
    struct SquareSlot
    {
        misc::RefHolder<lSquare> square;
        // Made once the square has been walked often enough to repay it; until then, and where
        // it cannot be made, the walk answers.
        SquareCellTable cells;
        uint32_t walks = 0;
    };

    lShape* shapeOf(const Square* square);
    // The slot of a key: in the dense array inside the square range, else in the map; null when
    // the key has no slot yet (or, with `make`, a new empty one).
    SquareSlot* slotOf(SquareKey key, bool make);
    // The layer-0 square of a key through the cache, or null.
    const Square* cachedSquare(SquareKey key);
    // The layer-0 square holding a spot or the current square of a track: through the cache where
    // a key names it, else (beyond every key) the file's level-0 default square; null without one,
    // and for a spot that is not finite.
    const Square* layer0Square(const SquareSpot& spot);
    const Square* layer0Square(const SquareTrack& track);
    // Square::findTrg(-1, x, z, centre) of the layer-0 square of a key, through its cell table
    // when that proves the answer; `found` receives the table's copy of the face (else null).
    int walkFace(SquareKey key, const Square* s, float x, float z, const Vector3& centre,
                 const SquareCellTable::Face** found = nullptr);

    lSurfaceDataManager* manager_ = nullptr;
    misc::MappedFile file_;
    const lSquaresFile* root_ = nullptr;
    std::map<const Square*, misc::RefHolder<lShape>> shapes_;
    // The square cache: x-major over [min_, max_) when that range is small enough, else (and for
    // keys outside it) the map.
    std::vector<SquareSlot> denseSquares_;
    std::map<SquareKey, SquareSlot> otherSquares_;
    size_t squareCount_ = 0;
    // Cell tables made; heights look for one only when there are some.
    size_t cellTables_ = 0;
    SquareKey min_;
    SquareKey max_;
    std::map<SquareKey, misc::RefHolder<lRegion>> regions_;
    FILETIME fileTime_ = {0, 0};
};

// A new closed surface.
lSurface* createSurface();
} // namespace landscape

// The surface published for the world objects' ground queries.
void setLandSurface(landscape::lSurface* surface);
landscape::lSurface* getLandSurface();
