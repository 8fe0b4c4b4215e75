// The storages over shape quad trees: the in-memory one, and its read-only twin over the tree of
// a loaded scene image or a .csf file.
#pragma once

#include "image/include/MappedFile.h"
#include "math/Box3.h"
#include "world/Source/ShapeQuadTree/QuadFileTree.h"
#include "world/Source/ShapeQuadTree/ShapeQuadTree.h"
#include "world/Source/viObjectManager.h"

#include <cstdint>
#include <memory>

class ShapeQuadStorage : public viObjectStorage
{
public:
    ShapeQuadStorage(const Box3& world, int32_t mask);

    const char* GetName() const override { return "ShapeQuadStorage"; }
    bool AddObject(viObject* object) override;
    // False when the object is not found in the cells its current box touches.
    bool RemoveObject(viObject* object) override;
    // Only the storage's exact mask empties it.
    void RemoveObjects(int32_t mask) override;
    void GetObjects(viSearch* search) override;
    int32_t GetCount() override { return root_->count() + static_cast<int32_t>(pending_.size()); }
    void Report(char* buffer) override;
    // Writes the tree as indented text; 0 when the file cannot be written.
    virtual int Dump(const char* path);

    // The tree with every object added so far.
    ShapeQuadTree* getRoot() const;
    float minX() const { return xMin_; }
    float maxX() const { return xMax_; }
    float minZ() const { return zMin_; }
    float maxZ() const { return zMax_; }

private:
    float xMin_, xMax_, zMin_, zMax_;
    std::unique_ptr<ShapeQuadTree> root_;
    // Objects added and not yet in the tree: a scene is built faster a level at a time than an
    // object at a time. Everything that reads or changes the tree puts them in first.
    mutable std::vector<ShapeQuadTree::Arrival> pending_;
};

class ShapeQuadFileStorage : public viObjectStorage
{
public:
    ShapeQuadFileStorage() : viObjectStorage(0) {}

    const char* GetName() const override { return "ShapeQuadFileStorage"; }
    // Read-only: a debug assertion, and the write is refused (false).
    bool AddObject(viObject* object) override;
    bool RemoveObject(viObject* object) override;
    void RemoveObjects(int32_t) override {}
    // The .csf tree when there is one, else the image tree.
    void GetObjects(viSearch* search) override;
    int32_t GetCount() override;
    void Report(char* buffer) override;
    // The ids in the volume that the filter accepts; 0 without a tree. No object is made.
    virtual int32_t GetObjectsFiltered(ClipVolume* volume, QuadIdFilter filter, void* user);
    // The .csf tree, then the image tree, as indented text; 0 when the file cannot be written.
    virtual int Dump(const char* path);

    // The tree of a scene image held in memory by its owner: the header at `image`, `size` bytes
    // in all. Raises misc::error naming the file when the header or the tree lies outside them.
    bool attachSceneImage(const void* image, uint32_t size, const char* name = "");
    // Forgets the scene image's tree (its owner is about to unmap it).
    void detachSceneImage();
    // Maps a .csf file; false when it cannot be mapped. A file shorter than its header or with a
    // tree outside it raises misc::error. The stamp is not compared.
    bool openCsf(const char* path, const uint32_t stamp[2]);

    const QuadFileTree& csfTree() const { return csfTree_; }
    const QuadFileTree& imageTree() const { return imageTree_; }

private:
    const QuadFileTree* activeTree() const;

    misc::MappedFile csfFile_;
    const CsfHeader* csfHeader_ = nullptr;
    QuadFileTree csfTree_;
    QuadFileTree imageTree_;
};
