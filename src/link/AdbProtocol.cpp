/*
 * Turns a host request into its length-prefixed wire form and judges what comes back: the text
 * before the first NUL, whether that is an acceptance, and whether a path may enter a shell
 * command.
 */
#include "link/AdbProtocol.h"

#include <QRegularExpression>
#include <QTcpSocket>

namespace Adb {

EncodedRequest encodeRequest(const QString& request)
{
    EncodedRequest out;
    out.body = request.toLocal8Bit();
    // The length digits count bytes: that is what the server reads.
    if (out.body.size() > kMaxRequestLength)
        out.body.truncate(kMaxRequestLength);
    // "host:version" has 12 bytes, hex "c", padded to "000c"; a body of kMaxRequestLength bytes
    // gives "ffff", the most four digits hold.
    out.length = QByteArray::number(out.body.size(), 16).rightJustified(4, '0');
    return out;
}

void writeRequest(QTcpSocket* socket, const QString& request)
{
    const EncodedRequest encoded = encodeRequest(request);
    qDebug("send length %s", encoded.length.constData());
    socket->write(encoded.length);
    socket->write(encoded.body);
}

QString replyText(const QByteArray& data)
{
    const int nul = data.indexOf('\0');
    return QString::fromLocal8Bit(nul < 0 ? data : data.left(nul));
}

bool replyAccepted(const QString& reply)
{
    return reply.startsWith(QLatin1String(kOkay))
        && !reply.midRef(kOkay.size()).startsWith(QLatin1String(kFail));
}

bool isPlainPath(const QString& path)
{
    static const QRegularExpression plain(QStringLiteral("^/[A-Za-z0-9._/+=@,~-]+$"));
    return plain.match(path).hasMatch();
}

} // namespace Adb
