// SPDX-License-Identifier: MIT
#include "latebridge.h"

#include <QMetaObject>
#include <QObject>
#include <cstring>
#include <mutex>
#include <unordered_set>

// The toolkit's hook table (exported by QtCore for debugging tools; its
// layout is versioned in its first entries and only ever grows).
extern "C++" Q_DECL_IMPORT quintptr qtHookData[];

namespace {

enum Hook { kHookDataVersion = 0, kHookDataSize = 1, kAddQObject = 3, kRemoveQObject = 4 };
using ObjectHook = void (*)(QObject*);

// Objects are made on any thread (the bus library's among them).
std::mutex recordMutex;
std::unordered_set<QObject*>* recorded = nullptr;
quintptr chainedAdd = 0;
quintptr chainedRemove = 0;

void added(QObject* object) {
    quintptr chained = 0;
    {
        const std::lock_guard lock(recordMutex);
        if (recorded) recorded->insert(object);
        chained = chainedAdd;
    }
    if (chained) reinterpret_cast<ObjectHook>(chained)(object);
}

void removed(QObject* object) {
    quintptr chained = 0;
    {
        const std::lock_guard lock(recordMutex);
        if (recorded) recorded->erase(object);
        chained = chainedRemove;
    }
    if (chained) reinterpret_cast<ObjectHook>(chained)(object);
}

// The bridge's connection to the accessibility bus, under either name it
// has had, with what wake() calls on it.
bool isBridgeConnection(const QObject* object) {
    const QMetaObject* meta = object->metaObject();
    const char* name = meta->className();
    if (std::strcmp(name, "DBusConnection") != 0 && std::strcmp(name, "QAtSpiDBusConnection") != 0) return false;
    return meta->indexOfSlot("connectA11yBus(QString)") >= 0 && meta->indexOfSignal("enabledChanged(bool)") >= 0;
}

}  // namespace

LateBridge::LateBridge() {
    if (qtHookData[kHookDataVersion] < 1 || qtHookData[kHookDataSize] <= kRemoveQObject) return;
    const std::lock_guard lock(recordMutex);
    if (recorded) return;
    recorded = new std::unordered_set<QObject*>();
    chainedAdd = qtHookData[kAddQObject];
    chainedRemove = qtHookData[kRemoveQObject];
    qtHookData[kAddQObject] = reinterpret_cast<quintptr>(&added);
    qtHookData[kRemoveQObject] = reinterpret_cast<quintptr>(&removed);
    recording_ = true;
}

LateBridge::~LateBridge() { stopRecording(); }

void LateBridge::stopRecording() {
    if (!recording_) return;
    recording_ = false;
    const std::lock_guard lock(recordMutex);
    qtHookData[kAddQObject] = chainedAdd;
    qtHookData[kRemoveQObject] = chainedRemove;
    for (QObject* object : *recorded)
        if (isBridgeConnection(object)) connection_ = object;
    delete recorded;
    recorded = nullptr;
}

bool LateBridge::wake(const QString& address) {
    stopRecording();
    if (!connection_) return false;
    // The slot takes the connection made under its name; the signal is what
    // the slot raises only when the bridge already counted itself enabled,
    // and what has the bridge publish the tree.
    return QMetaObject::invokeMethod(connection_, "connectA11yBus", Qt::DirectConnection, Q_ARG(QString, address))
           && QMetaObject::invokeMethod(connection_, "enabledChanged", Qt::DirectConnection, Q_ARG(bool, true));
}
