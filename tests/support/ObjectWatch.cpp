#include "ObjectWatch.h"

#include <QObject>
#include <QtGlobal>
#include <cstring>
#include <mutex>
#include <unordered_set>

// Qt's hook table for debugging tools (qhooks_p.h): the version and size of the table, then the
// callbacks run as a QObject is constructed and destroyed.
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace vxtest {

namespace {

enum HookIndex { HookDataVersion = 0, HookDataSize = 1, AddQObject = 3, RemoveQObject = 4 };
using ObjectCallback = void (*)(QObject*);

std::mutex gMutex;
std::unordered_set<QObject*>* gAlive = nullptr;
ObjectCallback gNextAdd = nullptr;
ObjectCallback gNextRemove = nullptr;

void added(QObject* object)
{
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gAlive->insert(object);
    }
    if (gNextAdd)
        gNextAdd(object);
}

void removed(QObject* object)
{
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gAlive->erase(object);
    }
    if (gNextRemove)
        gNextRemove(object);
}

} // namespace

bool watchObjects()
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (gAlive)
        return true;
    if (qtHookData[HookDataVersion] < 1 || qtHookData[HookDataSize] <= RemoveQObject)
        return false;
    // Never freed: objects may still be destroyed while the process ends.
    gAlive = new std::unordered_set<QObject*>;
    gNextAdd = reinterpret_cast<ObjectCallback>(qtHookData[AddQObject]);
    gNextRemove = reinterpret_cast<ObjectCallback>(qtHookData[RemoveQObject]);
    qtHookData[AddQObject] = reinterpret_cast<quintptr>(&added);
    qtHookData[RemoveQObject] = reinterpret_cast<quintptr>(&removed);
    return true;
}

QList<QObject*> liveObjects(const char* className)
{
    QList<QObject*> found;
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gAlive)
        return found;
    for (QObject* object : *gAlive) {
        if (std::strcmp(object->metaObject()->className(), className) == 0)
            found << object;
    }
    return found;
}

} // namespace vxtest
