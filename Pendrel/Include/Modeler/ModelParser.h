// Visitors of model node trees: render, intersection and segment parsers.
#pragma once

#include "Pendrel/Include/Modeler/ModelInstance.h"

#include <cstdint>
#include <string>

namespace Graphics
{
class Geometry;
struct RenderItem;

enum ParserKind : int32_t
{
    parserRender = 1,
    parserIntersection = 2,
    parserSegment = 4,
};

// A parse enters a child when the child's subtree mask has the parser's kind bit.
class ModelParser
{
public:
    explicit ModelParser(int32_t kind) : kind_(kind) {}
    virtual ~ModelParser() = default;
    int32_t GetKind() const { return kind_; }

protected:
    int32_t kind_;
};

// Receives the render items of the geometry nodes a parse enters.
class RenderParser : public ModelParser
{
public:
    RenderParser() : ModelParser(parserRender) {}
    // Never called by the model library.
    virtual void Reserved1(void* first, void* second) = 0;
    virtual void Reserved2(void* argument) = 0;
    // An item for a geometry node to fill; null stops the whole parse.
    virtual RenderItem* NewItem(int32_t reserved) = 0;
    // The filled item: geometry, material, world transform and effect list are set.
    virtual void AddItem(RenderItem* item) = 0;
};

class IntersectionParser : public ModelParser
{
public:
    explicit IntersectionParser(int32_t kind = parserIntersection) : ModelParser(kind) {}
    // Every geometry node entered, with an empty argument array, its world matrix and its name;
    // false stops the whole parse.
    virtual bool TestGeometry(Geometry* geometry, ArgumentArray& arguments, const Matrix4* world,
                              const std::string& part) = 0;
};

class SegmentParser : public IntersectionParser
{
public:
    SegmentParser() : IntersectionParser(parserSegment) {}
    // Every segment node entered, its ends in world space; false stops the whole parse.
    virtual bool TestSegment(const std::string& name, const Vector3& from, const Vector3& to) = 0;
};
} // namespace Graphics
