// The object-type database: shape records by table kind and index, and by name.
#pragma once

#include "world/Source/LandObjects/wShape.h"

#include <cstdint>
#include <list>
#include <string>

struct Position;
class lLandObject;

namespace Graphics
{
class Model;
}

class lTypeObjectManager
{
public:
    virtual ~lTypeObjectManager() = default;

    // Fills the database from the binary table when it is up to date, else from the text tables
    // of the folder (the shadow table excluded), after which the binary table is written again.
    // The binary path may be null. False when the text tables or their analysis failed; the
    // shapes this load made so far stay. Each load starts from an empty database, so a load run
    // again holds what a first load holds; shapes of an earlier load stay allocated for the
    // objects that point at them but are no longer found.
    virtual bool load(const char* folder, const char* shadowTableName, const char* binaryPath) = 0;
    // Lookups by table kind and index; "absent" is what getShape answers null for.
    virtual const char* typeName(int32_t table, int32_t index) = 0;
    virtual int32_t reserved(int32_t table, int32_t index) = 0;
    virtual int32_t life(int32_t table, int32_t index) = 0;
    virtual const char* valueA(int32_t table, int32_t index) = 0;
    virtual int32_t valueB(int32_t table, int32_t index) = 0;
    virtual int32_t destroyedIndex(int32_t table, int32_t index) = 0;
    // Null for an unknown kind, an index out of the table, an empty index or a shape without a
    // model file.
    virtual wShape* getShape(int32_t table, int32_t index) = 0;
    // By name without regard to case; shapes without a model file too.
    virtual wShape* findShape(const char* name) = 0;
    // Clears the list, then appends every shape in name order.
    virtual void listShapes(std::list<wShape*>& shapes) = 0;
    // The first shape in name order whose user name equals the text exactly.
    virtual wShape* scanShape(const char* userName) = 0;
    // A land object made through the factory registry and placed; null for a null shape or when
    // the registry makes none.
    virtual lLandObject* createObject(wShape* shape, const Position& placement, int32_t type) = 0;
    virtual Graphics::Model* getModel(wShape* shape) = 0;
};

// The one database, null before createTypeObjectManager.
extern lTypeObjectManager* globalTypeObjectManager;

// A new, empty database, stored in globalTypeObjectManager.
lTypeObjectManager* createTypeObjectManager();
// Deletes the database and clears globalTypeObjectManager when it is the global one.
void destroyTypeObjectManager(lTypeObjectManager* manager);

// Through the global database; null when there is none.
wShape* getShapeByName(const char* name);
wShape* getShapeAt(int32_t table, int32_t index);

// Start-up for hosts other than the scene builder: sets the texture folders; unless skipped, makes
// the global database and loads it from the paths the persistors manager gives "ShapeTablesFolder",
// "ShadowTable" and "ShapesTableBin" (the names themselves without a manager or an entry); with
// preload, loads the models of the shapes marked with the first load flag.
void startShapeTables(bool skip, bool preload);
// Loads the models of the shapes marked with the second load flag that are not loaded yet.
void preloadMarkedShapes();
// Lists the shapes and visits each (no effect).
void visitShapes();

// The texture folders of the library's start-up for other hosts.
extern std::string structuresFolder;
extern std::string surfaceTexturesFolder;

class CRingMessageBuffer;
// The ring message buffer "shapes" with the default size, opened at the first call (made by
// createTypeObjectManager) and kept open; closed when its section cannot be had.
CRingMessageBuffer& shapesMessageBuffer();
