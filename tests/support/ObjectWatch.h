#pragma once

#include <QList>

class QObject;

// Follows every QObject the process creates and destroys, through the hooks Qt keeps for
// debugging tools, so that a test can ask what is still alive after the code under test is done.
namespace vxtest {

// Starts following; objects created before the call are not seen. False when this Qt offers no
// hooks. Once per process.
bool watchObjects();

// The objects alive now whose class is `className` (exactly, as the meta-object names it).
// Call while the threads that create objects of that class are quiet.
QList<QObject*> liveObjects(const char* className);

} // namespace vxtest
