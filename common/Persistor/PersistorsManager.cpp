// The persistors manager and the reading of the persistor lists.
#include "common/include/PersistorsManager.h"

#include "common/include/CommonModule.h"
#include "common/include/ConfigParser.h"
#include "common/include/Locks.h"
#include "common/include/Serializer/StorageSerializer.h"
#include "common/include/dprintf.h"
#include "platform/win32/codepage.h"
#include "platform/win32/files.h"
#include "platform/win32/paths.h"

#include <cerrno>
#include <vector>

Brastel::Common::PersistorsManager* globalPersistorsManager = nullptr;

namespace Brastel::Common
{
namespace
{
// Made on first use, so a manager built during static initialisation finds it.
ThreadLocker& persistorsLock()
{
    static ThreadLocker lock;
    return lock;
}

// Four integers laid one after the other, each lowest byte first.
GUID guidFromIntegers(const std::vector<int32_t>& values)
{
    unsigned char bytes[16];
    for (int i = 0; i < 4; ++i)
    {
        uint32_t v = static_cast<uint32_t>(values[i]);
        for (int k = 0; k < 4; ++k) bytes[i * 4 + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    GUID guid;
    guid.Data1 = static_cast<uint32_t>(values[0]);
    guid.Data2 = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
    guid.Data3 = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
    for (int k = 0; k < 8; ++k) guid.Data4[k] = bytes[8 + k];
    return guid;
}
} // namespace

Identifier defaultPersistorIdentifier()
{
    return Identifier(std::string(), GUID{0x41D1CFF0, 0x1696, 0x4FD0, {0x9A, 0x4B, 0xDA, 0x0C, 0x5C, 0x8E, 0x87, 0x71}});
}

PersistorsManager::PersistorsManager()
{
    addFactory(new StandardFactory<StorageSerializer>(defaultPersistorIdentifier()));
    readList("Config\\Persistors.cfg");
    readList("Config\\Localizer.cfg");
}

PersistorsManager::~PersistorsManager() = default;

void PersistorsManager::readList(const std::string& path)
{
    ObjectLock hold(persistorsLock());
    ConfigParser parser;
    if (!parser.parse(path))
    {
        // A pipe or a device in the list's place, a list another process changed while it was
        // read, or a stream whose read would wait, is named with why, as the other inputs are.
        ConfigParser::Error error;
        parser.getLastError(error);
        std::string notAFile = platform::notAFileReason(path);
        for (const int code : {ESTALE, EAGAIN})
            if (error.message.ends_with(platform::fileErrorText(code))) notAFile = platform::fileErrorText(code);
        if (!notAFile.empty())
            dprintf("Failed to parse %s: %s\n", path.c_str(), notAFile.c_str());
        else
            dprintf("Failed to parse ");
        return;
    }
    Identifier current;
    std::string currentPath;
    for (ConfigParser::iterator item = parser.begin(); item != parser.end(); ++item)
    {
        std::string itemName = item.name();
        if (itemName == "uuid")
        {
            std::vector<int32_t> values;
            bool complete = item.getList(values);
            if (!DEBUG_CHECK(complete && values.size() == 4) && (!complete || values.size() < 4))
            {
                // no class can be told from it: the names that follow get none, so they serve nobody
                dprintf("Persistors: uuid without four integers in %s\n", path.c_str());
                current = Identifier();
                continue;
            }
            current = Identifier(std::string(), guidFromIntegers(values));
            continue;
        }
        std::string value;
        if (!item.getString(value))
        {
            // another item's path would make two names share one file
            dprintf("Persistors: no path for %s in %s\n", itemName.c_str(), path.c_str());
            continue;
        }
        currentPath = value;
        add(itemName, current, currentPath, false);
    }
}

void PersistorsManager::add(const std::string& persistorName, const Identifier& id, const std::string& path, bool)
{
    ObjectLock hold(persistorsLock());
    table[persistorName] = Entry{id, path};
}

void PersistorsManager::remove(const std::string& persistorName)
{
    ObjectLock hold(persistorsLock());
    table.erase(persistorName);
}

std::string PersistorsManager::getPath(const std::string& persistorName)
{
    ObjectLock hold(persistorsLock());
    auto found = table.find(persistorName);
    return found == table.end() ? persistorName : found->second.path;
}

bool PersistorsManager::isListed(const std::string& persistorName)
{
    ObjectLock hold(persistorsLock());
    return table.count(persistorName) != 0;
}

void PersistorsManager::query(Persistor** persistor, const std::string& persistorName, Persistor::Mode mode)
{
    ObjectLock hold(persistorsLock());
    if (!persistor) return;
    *persistor = nullptr;
    auto found = table.find(persistorName);
    Identifier id = found == table.end() ? defaultPersistorIdentifier() : found->second.identifier;
    Identifiable* made = nullptr;
    create(id, &made);
    if (!made) return;
    platform::ComPtr<Persistor> opened;
    Persistor* asPersistor = dynamic_cast<Persistor*>(made);
    if (!DEBUG_CHECK(asPersistor))
    {
        made->Release();
        return;
    }
    opened.attach(asPersistor);
    if (mode != Persistor::Read) opened->setFactory(globalFactoryManager);
    opened->open(persistorName, mode);
    *persistor = opened.detach();
}

void PersistorsManager::clear(const std::string& persistorName)
{
    ObjectLock hold(persistorsLock());
    // the name the storage layer gives the file (see platform::ansiToWide)
    DeleteFileA(platform::ansiToFileName(getPath(persistorName)).c_str());
}
} // namespace Brastel::Common
