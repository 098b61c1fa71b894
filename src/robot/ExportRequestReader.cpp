/*
 * Alternates between collecting a four-byte header and consuming the body it announces; the
 * position lives in the members, so a chunk may end at any byte and the next call resumes there.
 */
#include "robot/ExportRequestReader.h"

#include <QtEndian>
#include <cstring>

ExportRequestReader::ExportRequestReader(quint32 maxLength)
    : mMaxLength(maxLength)
{ }

QList<ExportRequestReader::Request> ExportRequestReader::feed(const char* data, qint64 size)
{
    QList<Request> out;
    qint64 at = 0;
    while (at < size) {
        if (!mInBody) {
            const int take
                = int(qMin<qint64>(ExportProtocol::kLengthSize - mHeaderFill, size - at));
            memcpy(mHeader + mHeaderFill, data + at, size_t(take));
            mHeaderFill += take;
            at += take;
            if (mHeaderFill < ExportProtocol::kLengthSize)
                break;
            // Cleared before the zero check, so the bytes after an empty request start a new
            // header.
            mHeaderFill = 0;
            mLength = qFromBigEndian<quint32>(mHeader);
            if (mLength == 0)
                continue;
            mInBody = true;
            mRemaining = mLength;
            // With the default limit, 65536 bytes are still buffered and 65537 are skipped.
            mSkipping = mLength > mMaxLength;
            mPayload.clear();
            if (mSkipping)
                out.append({mLength, QByteArray(), true});
            else
                mPayload.reserve(int(mLength));
            continue;
        }
        // With 10 bytes owed and 25 left in the chunk, 10 are taken and the other 15 start the
        // next header.
        const qint64 take = qMin<qint64>(mRemaining, size - at);
        if (!mSkipping)
            mPayload.append(data + at, int(take));
        at += take;
        mRemaining -= quint32(take);
        if (mRemaining > 0)
            break;
        mInBody = false;
        if (!mSkipping)
            out.append({mLength, mPayload, false});
        mPayload = QByteArray();
    }
    return out;
}
