#include "VxTest.h"

#include "Global.h"

#include <QDir>
#include <cstdio>
#include <cstdlib>

namespace vxtest {

void prepare()
{
    const QByteArray sandbox = qgetenv("VX_TEST_TMP");
    const QByteArray home = qgetenv("HOME");
    if (sandbox.isEmpty() || !home.startsWith(sandbox)) {
        std::fprintf(stderr, "This test must run through tests/support/run-test.sh "
                             "(it keeps the real settings out of reach).\n");
        std::exit(2);
    }
    registerVexorinMetaTypes();
    initVexorinResources();
}

QByteArray fromHex(const char* hex)
{
    QByteArray compact(hex);
    compact.replace(' ', QByteArray());
    compact.replace('\n', QByteArray());
    return QByteArray::fromHex(compact);
}

QString toHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

} // namespace vxtest
